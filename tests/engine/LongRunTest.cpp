// Ten minutes of audio rendered offline with everything on: a looping video scanned by the
// analyser, a loaded sample played as a drone and by the video's notes, filter, delay and reverb
// with shimmer. Every block must stay finite and audible, and memory must stay flat once the
// first minute has settled.
//
// The analyser and the decoder run on the real clock while the render runs faster than real time.
// So that the picture keeps changing under the whole render, the render waits for one new
// analysis per second of audio (about ten seconds of wall time in all, more than three loops of
// the clip).

#include "CorvaluneProcessor.h"
#include "ProcessorTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace
{

using crv::testing::setParameter;

constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int minutes = 10;
constexpr int blocksPerMinute = static_cast<int>(60 * rate) / blockSize; // 5,625
constexpr int blocksPerSecond = static_cast<int>(rate) / blockSize;      // 93, just under a second

using crv::testing::MemoryInUse;
using crv::testing::memoryInUse;

struct MinuteMark
{
    bool hasFrame = false;
    double frameTime = 0.0;
    MemoryInUse memory;
};

TEST(LongRun, TenMinutesWithEverythingOnStayFiniteAudibleAndFlat)
{
    crv::testing::TempFolder folder("corvalune-longrun");
    const juce::File video = folder["stripes.mp4"];
    const juce::File sample = folder["tone.wav"];
    // Horizontal stripes that scroll down and flip between bright and dark twice a second: the
    // bars' gates keep changing, so the generator keeps playing notes.
    ASSERT_TRUE(crv::testing::runFfmpeg(
        {"-f", "lavfi", "-i",
         "color=c=black:s=160x90:r=25:d=3,format=yuv420p,"
         "geq=lum='if(lt(mod(T+0.5*Y/H\\,0.5)\\,0.25)\\,220\\,30)':cb=128:cr=128",
         "-c:v", "libx264", "-g", "1", "-pix_fmt", "yuv420p", video.getFullPathName()}));
    ASSERT_TRUE(crv::testing::writeWav(
        sample, rate, 2, 2 * static_cast<juce::int64>(rate),
        [](int channel, juce::int64 frame)
        { return 0.5f * std::sin(0.02f * static_cast<float>(frame) * static_cast<float>(channel + 1)); }));

    auto processor = std::make_unique<CorvaluneProcessor>();
    for (const auto& [id, value] : std::vector<std::pair<const char*, float>>{{"video_sync", 1.0f},
                                                                              {"video_loop", 1.0f},
                                                                              {"video_play", 1.0f},
                                                                              {"bar2_on", 1.0f},
                                                                              {"midi_on", 1.0f},
                                                                              {"midi_thru", 1.0f},
                                                                              {"gr_on", 1.0f},
                                                                              {"gr_source", 0.0f},
                                                                              {"gr_mode", 2.0f},
                                                                              {"gr_follow", 1.0f},
                                                                              {"flt_on", 1.0f},
                                                                              {"dly_on", 1.0f},
                                                                              {"dly_feedback", 0.8f},
                                                                              {"rev_on", 1.0f},
                                                                              {"rev_shimmer", 0.8f}})
        setParameter(*processor, id, value);
    processor->setPlayConfigDetails(2, 2, rate, blockSize);
    processor->prepareToPlay(rate, blockSize);
    juce::String error;
    ASSERT_TRUE(processor->loadSample(sample, error)) << error;
    ASSERT_TRUE(processor->loadVideo(video, error)) << error;

    auto snapshot = std::make_unique<crv::AnalysisSnapshot>();
    const auto latestAnalysis = [&]() -> const crv::AnalysisSnapshot&
    {
        processor->getVideoAnalyzer().copyLatestSnapshot(*snapshot);
        return *snapshot;
    };
    // Generous: decoding is slow under the sanitizers. Nothing measures how long it took.
    const auto waitForAnalysisAfter = [&](std::uint64_t serial)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (latestAnalysis().serial <= serial && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return snapshot->serial > serial;
    };

    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    long long nonFiniteBlocks = 0;
    int firstNonFiniteBlock = -1;
    std::vector<float> peakPerMinute(minutes, 0.0f);
    std::vector<int> notesPerMinute(minutes, 0);
    std::vector<MinuteMark> marks;
    std::uint64_t lastSerial = 0;
    const auto started = std::chrono::steady_clock::now();

    for (int b = 0; b < minutes * blocksPerMinute; ++b)
    {
        if (b % blocksPerSecond == 0)
        {
            ASSERT_TRUE(waitForAnalysisAfter(lastSerial)) << "the analyser stopped publishing at block " << b;
            lastSerial = snapshot->serial;
        }

        buffer.clear();
        midi.clear();
        processor->processBlock(buffer, midi);

        const int minute = b / blocksPerMinute;
        bool finite = true;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
            {
                const float v = buffer.getSample(c, i);
                finite = finite && std::isfinite(v);
                peakPerMinute[minute] = std::max(peakPerMinute[minute], std::abs(v));
            }
        if (!finite && nonFiniteBlocks++ == 0)
            firstNonFiniteBlock = b;
        for (const auto event : midi)
            if (event.getMessage().isNoteOn())
                ++notesPerMinute[minute];

        if ((b + 1) % blocksPerMinute == 0)
        {
            const auto& s = latestAnalysis();
            marks.push_back({s.hasFrame, s.frameTime, memoryInUse()});
        }
    }
    const double wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("rendered %d minutes in %.1f s of wall time\n", minutes, wallSeconds);

    EXPECT_EQ(nonFiniteBlocks, 0) << "first non-finite block: " << firstNonFiniteBlock;
    for (int m = 0; m < minutes; ++m)
        EXPECT_GT(peakPerMinute[m], 1e-3f) << "minute " << m + 1 << " is silent";

    // The picture kept arriving and changing: a frame at every mark, several frame times, and the
    // loop wrapping back to the start at least once between two marks.
    ASSERT_EQ(marks.size(), static_cast<size_t>(minutes));
    std::set<double> frameTimes;
    bool wrapped = false;
    for (size_t m = 0; m < marks.size(); ++m)
    {
        EXPECT_TRUE(marks[m].hasFrame) << "no frame at minute " << m + 1;
        frameTimes.insert(marks[m].frameTime);
        wrapped = wrapped || (m > 0 && marks[m].frameTime < marks[m - 1].frameTime);
    }
    EXPECT_GE(frameTimes.size(), 3u);
    EXPECT_TRUE(wrapped) << "the looping video never went back to its start";

    // Notes came from the picture in both halves of the run, not just while it settled.
    int firstHalfNotes = 0, secondHalfNotes = 0;
    for (int m = 0; m < minutes; ++m)
        (m < minutes / 2 ? firstHalfNotes : secondHalfNotes) += notesPerMinute[m];
    EXPECT_GT(firstHalfNotes, 0);
    EXPECT_GT(secondHalfNotes, 0);

    // Under a sanitizer the allocator is its own: leak detection at exit speaks for memory there.
    if (marks.front().memory.counted)
    {
        // From minute 1 to minute 10 the render runs 50,625 blocks. glibc's smallest chunk is 32 bytes,
        // so one allocation leaked per block would add at least 1.6 MB to the heap; 1 MiB is above
        // what the decoder's and the analyser's buffers wander by (about 0.1 MB here) and below any
        // per-block leak. The resident set moves in pages and a leak first fills memory that is already
        // resident, so it is only a coarse cross-check: 3 MiB is several times its drift (about 0.7 MB).
        constexpr long long heapGrowthLimit = 1ll << 20;
        constexpr long long residentGrowthLimit = 3ll << 20;
        const auto heapGrowth = marks.back().memory.heap - marks.front().memory.heap;
        const auto residentGrowth = marks.back().memory.resident - marks.front().memory.resident;
        for (size_t m = 0; m < marks.size(); ++m)
            std::printf("minute %zu: heap %lld bytes, resident %lld bytes, %d notes\n", m + 1,
                        marks[m].memory.heap, marks[m].memory.resident, notesPerMinute[m]);
        EXPECT_LT(heapGrowth, heapGrowthLimit);
        EXPECT_LT(residentGrowth, residentGrowthLimit);
    }

    processor.reset();
}

} // namespace
