// Clips of a few frames through the decoder and the analyser, both on their own threads as in the
// plug-in: whatever the clip's length, frame rate, size and soundtrack, and whether it loops, its
// picture reaches the analysis and stays there. The clips are red (make_test_media.sh, short_*),
// most with a soundtrack that outlasts the picture.

#include "AnalyserTestSupport.h"
#include "VideoAnalyzer.h"
#include "VideoDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace
{

using crv::AnalysisSnapshot;
using crv::testing::TestParameters;

// Generous: decoding is slow under the sanitizers, and on a machine whose cores are all busy a
// test at the lowest priority gets well under a percent of one, so that a first picture can take
// minutes. Nothing measures how long it took; only a failing wait lasts this long.
constexpr auto patience = std::chrono::seconds(300);
// Watched after the first analysed picture: many loops of every clip.
constexpr auto watch = std::chrono::milliseconds(600);

enum class Clock
{
    FreeFromZero, // the clock starts with the clip
    HostFarPast   // a host stopped at 38 s, far past the clip's end
};

struct ShortClipCase
{
    const char* file;
    bool loop;
    Clock clock;
};

std::string caseName(const ::testing::TestParamInfo<ShortClipCase>& tested)
{
    std::string name = juce::File(tested.param.file).getFileNameWithoutExtension().toStdString();
    name += tested.param.loop ? "_loop" : "_once";
    name += tested.param.clock == Clock::FreeFromZero ? "_fromZero" : "_hostAt38s";
    return name;
}

class ShortClip : public ::testing::TestWithParam<ShortClipCase>
{
protected:
    void SetUp() override
    {
        const auto& c = GetParam();
        TestParameters::set(params.refs.videoLoop, c.loop ? 1.0f : 0.0f);
        if (c.clock == Clock::HostFarPast)
        {
            TestParameters::set(params.refs.videoSync, 0.0f); // Host Timeline
            transport.playing = false;
            transport.timeSeconds = 38.0;
            transport.stampMs = juce::Time::getMillisecondCounterHiRes();
            transport.valid = true;
        }
        // One bar across the middle of the picture.
        TestParameters::set(params.bar(0).on, 1.0f);
    }

    void TearDown() override
    {
        analyser.stop();
        decoder.close();
    }

    // The picture is analysed: a frame, and a bar that reads red.
    static ::testing::AssertionResult analysedRed(const AnalysisSnapshot& s)
    {
        if (!s.hasFrame)
            return ::testing::AssertionFailure() << "no frame (video time " << s.videoTime << ")";
        const auto& bar = s.bars[0];
        if (!bar.readoutValid)
            return ::testing::AssertionFailure() << "no readout of the frame at " << s.frameTime;
        if (bar.features[crv::Red] < 0.9f || bar.features[crv::Green] > 0.1f || bar.features[crv::Blue] > 0.1f)
            return ::testing::AssertionFailure()
                   << "the bar reads " << bar.features[crv::Red] << ", " << bar.features[crv::Green] << ", "
                   << bar.features[crv::Blue] << " for red";
        return ::testing::AssertionSuccess();
    }

    TestParameters params;
    crv::TransportInfo transport;
    crv::VideoDecoder decoder;
    crv::VideoAnalyzer analyser{decoder, params.refs, transport};
};

TEST_P(ShortClip, ItsPictureReachesTheAnalysisAndStaysThere)
{
    const auto clip = juce::File(CORVALUNE_TEST_MEDIA_DIR).getChildFile(GetParam().file);
    ASSERT_TRUE(clip.existsAsFile()) << clip.getFullPathName();
    // As the processor loads a video: the analyser already runs, the clock restarts after the open.
    analyser.start();
    juce::String error;
    ASSERT_TRUE(decoder.open(clip, error)) << error;
    analyser.requestClockReset();

    AnalysisSnapshot s;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    do
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        analyser.copyLatestSnapshot(s);
    } while (!analysedRed(s) && std::chrono::steady_clock::now() < deadline);
    ASSERT_TRUE(analysedRed(s)) << "decoder error: \"" << decoder.getLastError() << "\"";

    // Every later analysis still has it, however often the clock wraps.
    const auto end = std::chrono::steady_clock::now() + watch;
    int analyses = 0;
    std::uint64_t lastSerial = s.serial;
    while (std::chrono::steady_clock::now() < end)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        analyser.copyLatestSnapshot(s);
        if (s.serial == lastSerial)
            continue;
        lastSerial = s.serial;
        ++analyses;
        ASSERT_TRUE(analysedRed(s)) << "analysis " << s.serial << " at video time " << s.videoTime;
    }
    EXPECT_GT(analyses, 0);
}

// 1, 2 and 5 frames at 25 fps, 10 at 60 fps and 2 at 4K60, each under a longer soundtrack, and
// one frame without sound.
const char* const clips[] = {"short_1f_640x360_25_a400.mp4",  "short_2f_640x360_25_a400.mp4",
                             "short_5f_640x360_25_a400.mp4",  "short_10f_640x360_60_a500.mp4",
                             "short_2f_3840x2160_60_a300.mp4", "short_1f_640x360_25_noaudio.mp4"};

std::vector<ShortClipCase> allCases()
{
    std::vector<ShortClipCase> cases;
    for (const char* file : clips)
        for (const bool loop : {true, false})
            for (const auto clock : {Clock::FreeFromZero, Clock::HostFarPast})
                cases.push_back({file, loop, clock});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Clips, ShortClip, ::testing::ValuesIn(allCases()), caseName);

// The names the system shows for the threads of the process (Linux).
std::vector<std::string> threadNames()
{
    std::vector<std::string> names;
    for (const auto& task : juce::File("/proc/self/task").findChildFiles(juce::File::findDirectories, false))
        names.push_back(task.getChildFile("comm").loadFileAsString().trim().toStdString());
    return names;
}

TEST(VideoThreads, TheDecoderAndTheAnalyserCarryTheirNames)
{
    if (!juce::File("/proc/self/task").isDirectory())
        GTEST_SKIP() << "no /proc here to read thread names from";
    TestParameters params;
    crv::TransportInfo transport;
    crv::VideoDecoder decoder;
    crv::VideoAnalyzer analyser{decoder, params.refs, transport};
    analyser.start();
    juce::String error;
    ASSERT_TRUE(decoder.open(juce::File(CORVALUNE_TEST_MEDIA_DIR).getChildFile("short_2f_640x360_25_a400.mp4"), error))
        << error;
    // Each thread names itself when it starts, which on a starved machine can come well after the
    // other thread's first frame: wait for the frame and for both names.
    std::vector<std::string> names;
    const auto has = [&names](const char* name)
    { return std::find(names.begin(), names.end(), name) != names.end(); };
    const auto bothNamed = [&]
    { return has(crv::VideoDecoder::systemThreadName) && has(crv::VideoAnalyzer::systemThreadName); };
    const auto deadline = std::chrono::steady_clock::now() + patience;
    do
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        names = threadNames();
    } while (!(bothNamed() && decoder.getLatestFrame() != nullptr) &&
             std::chrono::steady_clock::now() < deadline);
    ASSERT_NE(decoder.getLatestFrame(), nullptr);
    EXPECT_TRUE(has(crv::VideoDecoder::systemThreadName)) << ::testing::PrintToString(names);
    EXPECT_TRUE(has(crv::VideoAnalyzer::systemThreadName)) << ::testing::PrintToString(names);
    EXPECT_EQ(analyser.getThreadName(), "Corvalune Video Analyzer");
    analyser.stop();
    decoder.close();
}

} // namespace
