// The video's notes on their way out of the audio block: to the host's MIDI buffer and, while
// "Play Video Notes" is on, to the granular engine. Whatever happens between a note-on and its
// note-off (the switch going off, a block of no samples, a second prepareToPlay), the host gets
// every note-off, never a second note-on for a sounding note, and no voice the video started keeps
// sounding.
//
// A white clip runs free, so bar 1 (16 segments, brightness above its threshold) gates every
// segment and the generator holds eight notes on channel 1. The analyser runs on the real clock;
// the blocks run on this thread and wait for it where a test needs a new analysis.

#include "CorvaluneProcessor.h"
#include "ProcessorTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <utility>

namespace
{

using crv::testing::setParameter;

constexpr double rate = 48000.0;
constexpr int blockSize = 512;

// What the host saw: per channel and note, whether it was told the note sounds.
struct HostMidiLog
{
    std::map<std::pair<int, int>, bool> sounding;
    int noteOns = 0;
    int noteOffs = 0;
    int secondNoteOns = 0; // a note-on for a note the host was told is sounding
    int strayNoteOffs = 0; // a note-off for a note the host was not told is sounding

    void read(const juce::MidiBuffer& midi)
    {
        for (const auto metadata : midi)
        {
            const auto message = metadata.getMessage();
            const std::pair<int, int> key{message.getChannel(), message.getNoteNumber()};
            if (message.isNoteOn())
            {
                ++noteOns;
                secondNoteOns += sounding[key] ? 1 : 0;
                sounding[key] = true;
            }
            else if (message.isNoteOff())
            {
                ++noteOffs;
                strayNoteOffs += sounding[key] ? 0 : 1;
                sounding[key] = false;
            }
        }
    }

    int stillSounding() const
    {
        int count = 0;
        for (const auto& entry : sounding)
            count += entry.second ? 1 : 0;
        return count;
    }
};

class VideoNotes : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        media = std::make_unique<crv::testing::TempFolder>("corvalune-video-notes");
        clipWritten = crv::testing::runFfmpeg({"-f", "lavfi", "-i", "color=c=white:s=160x90:r=25:d=2", "-c:v",
                                               "libx264", "-g", "1", "-pix_fmt", "yuv420p", clip().getFullPathName()});
        ASSERT_TRUE(crv::testing::writeWav((*media)["tone.wav"], rate, 2, 24000,
                                           [](int, juce::int64 i)
                                           { return 0.5f * std::sin(0.03f * static_cast<float>(i)); }));
    }
    static void TearDownTestSuite() { media.reset(); }
    static juce::File clip() { return (*media)["white.mp4"]; }

    void SetUp() override
    {
        if (!clipWritten)
            GTEST_SKIP() << "FFmpeg with libx264 is needed to write the clip";
        start();
    }

    // A new processor playing the clip, with a new log.
    void start()
    {
        processor = std::make_unique<CorvaluneProcessor>();
        log = {};
        for (const auto& [id, value] : std::initializer_list<std::pair<const char*, float>>{
                 {"video_sync", 1.0f}, // free run: the clock runs without a host
                 {"bar1_sweep", 0.0f},
                 {"midi_on", 1.0f},
                 {"midi_thru", 0.0f},
                 {"gr_mode", 1.0f}, // notes only: no drone sounds beside them
                 {"gr_follow", 1.0f},
                 {"gr_release", 100.0f},
                 {"flt_on", 0.0f},
                 {"dly_on", 0.0f},
                 {"rev_on", 0.0f}})
            setParameter(*processor, id, value);
        processor->setPlayConfigDetails(2, 2, rate, blockSize);
        processor->prepareToPlay(rate, blockSize);
        juce::String error;
        ASSERT_TRUE(processor->loadSample((*media)["tone.wav"], error)) << error;
        ASSERT_TRUE(processor->loadVideo(clip(), error)) << error;
    }

    // One block of n samples; returns its output peak.
    float block(int n = blockSize)
    {
        juce::AudioBuffer<float> buffer(2, n);
        buffer.clear();
        juce::MidiBuffer midi;
        processor->processBlock(buffer, midi);
        log.read(midi);
        return n > 0 ? std::max(buffer.getMagnitude(0, 0, n), buffer.getMagnitude(1, 0, n)) : 0.0f;
    }

    // Blocks, paced by the real clock, until the condition holds (generous: decoding under the
    // sanitizers is slow).
    bool blocksUntil(const std::function<bool()>& condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline)
        {
            block();
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    bool engineVoiceSounds() const
    {
        for (int v = 0; v < crv::GranularEngine::numNoteVoices; ++v)
            if (processor->getGranularEngine().getVoice(v).active)
                return true;
        return false;
    }

    bool notesSound()
    {
        return blocksUntil([this] { return log.stillSounding() >= 4 && engineVoiceSounds(); });
    }

    // Waits for an analysis in which bar 1 has no readout, then runs the block that reads it.
    bool barOneGone()
    {
        return blocksUntil(
            [this]
            {
                processor->getVideoAnalyzer().copyLatestSnapshot(*snapshot);
                return !snapshot->bars[0].readoutValid;
            });
    }

    // The loudest output of the given seconds of audio.
    float peakOver(double seconds)
    {
        float peak = 0.0f;
        for (int b = 0; b < static_cast<int>(seconds * rate / blockSize); ++b)
            peak = std::max(peak, block());
        return peak;
    }

    inline static std::unique_ptr<crv::testing::TempFolder> media;
    inline static bool clipWritten = false;
    std::unique_ptr<CorvaluneProcessor> processor;
    HostMidiLog log;
    std::unique_ptr<crv::AnalysisSnapshot> snapshot = std::make_unique<crv::AnalysisSnapshot>();
};

TEST_F(VideoNotes, VoicesEndWhenTheirNotesEndWhateverPlayVideoNotesDidMeanwhile)
{
    const struct
    {
        const char* what;
        bool followOff;
    } cases[] = {{"Play Video Notes stays on", false}, {"Play Video Notes switched off", true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (&c != cases)
            start();
        ASSERT_TRUE(notesSound());
        ASSERT_GT(peakOver(0.2), 1e-3f) << "the video's notes play grains";

        if (c.followOff)
            setParameter(*processor, "gr_follow", 0.0f);
        peakOver(0.5);
        setParameter(*processor, "bar1_on", 0.0f);
        ASSERT_TRUE(barOneGone());
        // The block that reads that analysis may come one or two blocks later.
        EXPECT_TRUE(blocksUntil([this] { return log.stillSounding() == 0; }))
            << "the host got every note-off";

        // Release 100 ms, grains of 120 ms: two seconds later nothing may sound.
        peakOver(2.0);
        EXPECT_FALSE(engineVoiceSounds());
        EXPECT_EQ(peakOver(0.5), 0.0f);
        EXPECT_EQ(processor->getActiveGrainCount(), 0);
    }
}

TEST_F(VideoNotes, WithPlayVideoNotesOffTheHostGetsTheNotesAndTheEngineNone)
{
    setParameter(*processor, "gr_follow", 0.0f);
    ASSERT_TRUE(blocksUntil([this] { return log.stillSounding() >= 4; }));
    EXPECT_FALSE(engineVoiceSounds());
    EXPECT_EQ(peakOver(0.5), 0.0f);
}

TEST_F(VideoNotes, ReleaseResourcesSilencesTheEngineButTheHostStillGetsItsNoteOffs)
{
    ASSERT_TRUE(notesSound());
    const int sounding = log.stillSounding();
    processor->releaseResources();
    EXPECT_FALSE(engineVoiceSounds());
    EXPECT_EQ(log.stillSounding(), sounding);

    setParameter(*processor, "midi_on", 0.0f);
    block();
    EXPECT_EQ(log.stillSounding(), 0) << "the generator still knew its notes";
    EXPECT_EQ(log.strayNoteOffs, 0);
}

TEST_F(VideoNotes, MidiMadeInABlockOfNoSamplesReachesTheHostAndTheEngine)
{
    ASSERT_TRUE(notesSound());
    const int sounding = log.stillSounding();

    // Switching MIDI Out off ends every note; the block that does it has no samples.
    setParameter(*processor, "midi_on", 0.0f);
    block(0);
    block(0);
    EXPECT_EQ(log.stillSounding(), sounding) << "nothing goes out in a block of no samples";
    block();
    EXPECT_EQ(log.stillSounding(), 0) << "the note-offs arrive with the next block";
    EXPECT_EQ(log.noteOffs, log.noteOns);
    EXPECT_EQ(log.strayNoteOffs, 0);

    peakOver(2.0);
    EXPECT_FALSE(engineVoiceSounds()) << "the engine got the note-offs too";
    EXPECT_EQ(peakOver(0.5), 0.0f);
}

TEST_F(VideoNotes, ASecondPrepareEndsTheNotesTheHostWasToldAreSounding)
{
    ASSERT_TRUE(notesSound());
    const int sounding = log.stillSounding();

    for (const double newRate : {rate, 44100.0})
    {
        processor->prepareToPlay(newRate, blockSize);
        block();
        EXPECT_EQ(log.secondNoteOns, 0) << newRate;
        // The gates are still on: the same notes start again, after their note-offs.
        ASSERT_TRUE(blocksUntil([&] { return log.stillSounding() == sounding; })) << newRate;
    }
    EXPECT_EQ(log.secondNoteOns, 0);
    EXPECT_EQ(log.strayNoteOffs, 0);

    setParameter(*processor, "midi_on", 0.0f);
    block();
    EXPECT_EQ(log.stillSounding(), 0);
    EXPECT_EQ(log.noteOffs, log.noteOns);
}

} // namespace
