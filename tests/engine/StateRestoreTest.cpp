// Saving and restoring the processor's state: parameters come back at once, the video and the
// sample at the next tick of the processor's 5 Hz timer, which runs only while these tests turn the
// message loop. Hostile states must never crash, and whatever is accepted must leave every
// parameter finite and inside its range.

#include "CorvaluneProcessor.h"
#include "ProcessorTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{

using crv::testing::parameterIds;
using crv::testing::rawValue;
using crv::testing::rawValues;
using crv::testing::runMessageLoop;
using crv::testing::runUntil;
using crv::testing::saveState;
using crv::testing::setParameter;
using crv::testing::TempFolder;

// Three timer periods: the restore has certainly been applied afterwards.
void runTimerTicks() { runMessageLoop(600); }

bool writeWav(const juce::File& file, int channels, int frames, float level)
{
    return crv::testing::writeWav(file, 44100.0, channels, frames,
                                  [level](int, juce::int64 i)
                                  { return level * std::sin(0.05f * static_cast<float>(i)); });
}

// A 160x120 clip with a stereo AAC soundtrack, written by FFmpeg.
bool makeClip(const juce::File& file, int seconds)
{
    const auto d = juce::String(seconds);
    return crv::testing::runFfmpeg({"-f", "lavfi", "-i", "color=c=0x808080:s=160x120:r=10:d=" + d, "-f",
                                    "lavfi", "-i", "sine=f=440:r=44100:d=" + d, "-ac", "2", "-c:v", "libx264",
                                    "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac",
                                    file.getFullPathName()});
}

void restore(CorvaluneProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
}

std::unique_ptr<juce::XmlElement> xmlOf(const juce::MemoryBlock& block)
{
    return juce::AudioProcessor::getXmlFromBinary(block.getData(), static_cast<int>(block.getSize()));
}

juce::MemoryBlock binaryOf(const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(xml, block);
    return block;
}

// The XML text of a saved state: behind the magic and the length, without the closing zero.
juce::String xmlTextOf(const juce::MemoryBlock& block)
{
    return juce::String::fromUTF8(static_cast<const char*>(block.getData()) + 8,
                                  static_cast<int>(block.getSize()) - 9);
}

// Every parameter somewhere else than its default, reproducibly; video_play stays on, because the
// video clock must keep running where a test watches it.
void scatterParameters(CorvaluneProcessor& processor, unsigned seed)
{
    crv::testing::scatterParameters(processor, seed);
    setParameter(processor, "video_play", 1.0f);
}

::testing::AssertionResult parametersAreSane(CorvaluneProcessor& processor)
{
    for (const auto& id : parameterIds(processor))
    {
        const auto range = processor.getParameterTree().getParameter(id)->getNormalisableRange();
        const float value = rawValue(processor, id);
        if (!std::isfinite(value) || value < range.start || value > range.end)
            return ::testing::AssertionFailure()
                   << id << " = " << value << ", range " << range.start << ".." << range.end;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult sameBytes(const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    if (a == b)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the saved states differ:\n"
                                         << xmlTextOf(a) << "\n-- versus --\n"
                                         << xmlTextOf(b);
}

juce::MemoryBlock bytesOf(std::initializer_list<juce::uint8> header, const juce::String& text = {})
{
    juce::MemoryBlock block;
    for (const auto byte : header)
        block.append(&byte, 1);
    block.append(text.toRawUTF8(), text.getNumBytesAsUTF8());
    return block;
}

juce::MemoryBlock randomBytes(size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    juce::MemoryBlock block(count);
    for (size_t i = 0; i < count; ++i)
        block[i] = static_cast<char>(random() & 0xff);
    return block;
}

class StateFixture : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        media = std::make_unique<TempFolder>();
        clipAvailable = makeClip(clip(), 3);
        ASSERT_TRUE(writeWav(tone(), 2, 4410, 0.5f));
        ASSERT_TRUE(writeWav(other(), 1, 2205, 0.25f));
    }
    static void TearDownTestSuite() { media.reset(); }

    static juce::File clip() { return (*media)["clip.mp4"]; }
    static juce::File tone() { return (*media)["tone.wav"]; }
    static juce::File other() { return (*media)["other.wav"]; }
    static juce::File missing(const std::string& name) { return (*media)[name.c_str()]; }

    static void prepare(CorvaluneProcessor& processor)
    {
        processor.setRateAndBufferSizeDetails(44100.0, 512);
        processor.prepareToPlay(44100.0, 512);
    }

    // One audio block; returns the sample the audio thread plays afterwards.
    static const crv::LoadedSample* runBlock(CorvaluneProcessor& processor)
    {
        juce::AudioBuffer<float> buffer(2, 512);
        buffer.clear();
        juce::MidiBuffer midi;
        processor.processBlock(buffer, midi);
        return processor.getGranularEngine().getSample();
    }

    // Loads the next of the two samples (`loads` counts them) and runs one block; true when the
    // block adopted it, which it does only while the queue of retired samples has room.
    static bool adoptNextSample(CorvaluneProcessor& processor, int& loads)
    {
        const auto file = loads++ % 2 == 0 ? tone() : other();
        juce::String error;
        if (!processor.loadSample(file, error))
            return false;
        const auto* before = processor.getGranularEngine().getSample();
        const auto* after = runBlock(processor);
        return after != before && after != nullptr && after->name == file.getFileName();
    }

    static double clockPosition(CorvaluneProcessor& processor)
    {
        crv::AnalysisSnapshot snapshot;
        processor.getVideoAnalyzer().copyLatestSnapshot(snapshot);
        return snapshot.clockPosition;
    }

    static bool hasVideo(CorvaluneProcessor& processor)
    {
        return processor.getVideoDecoder().getVideoInfo().hasVideo;
    }

    // The saved state with the root's path attributes replaced; nullptr removes one.
    static juce::MemoryBlock withPaths(const juce::MemoryBlock& state, const char* videoPath,
                                       const char* samplePath)
    {
        auto xml = xmlOf(state);
        for (const auto& [name, path] :
             {std::pair{"videoPath", videoPath}, std::pair{"samplePath", samplePath}})
        {
            if (path == nullptr)
                xml->removeAttribute(name);
            else
                xml->setAttribute(name, juce::String::fromUTF8(path));
        }
        return binaryOf(*xml);
    }

    inline static std::unique_ptr<TempFolder> media;
    inline static bool clipAvailable = false;
};

using StateRestore = StateFixture;

TEST_F(StateRestore, SameBytesNeitherReopenNorReload)
{
    if (!clipAvailable)
        GTEST_SKIP() << "FFmpeg with libx264 and aac is needed to write the clip";
    CorvaluneProcessor processor;
    prepare(processor);
    juce::String error;
    ASSERT_TRUE(processor.loadVideo(clip(), error)) << error;
    ASSERT_TRUE(processor.loadSample(tone(), error)) << error;
    const auto* playing = runBlock(processor);
    ASSERT_NE(playing, nullptr);
    scatterParameters(processor, 1);
    const auto saved = rawValues(processor);

    // Let the free-running clock get well away from 0, so that a reset would show.
    ASSERT_TRUE(runUntil([&] { return clockPosition(processor) > 1.5; }));
    ASSERT_NE(processor.getVideoDecoder().getLatestFrame(), nullptr);
    const auto state = saveState(processor);

    scatterParameters(processor, 2);
    restore(processor, state);
    for (const auto& [id, value] : saved)
        EXPECT_FLOAT_EQ(rawValue(processor, id), value) << id << " right after the restore";

    // A reopen would close the decoder first, and a closed decoder has no latest frame.
    const double clockBefore = clockPosition(processor);
    std::atomic<bool> watching{true}, frameWentAway{false};
    std::thread watcher(
        [&]
        {
            while (watching)
            {
                if (processor.getVideoDecoder().getLatestFrame() == nullptr)
                    frameWentAway = true;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    runTimerTicks();
    watching = false;
    watcher.join();

    EXPECT_FALSE(frameWentAway) << "the video was closed and opened again";
    EXPECT_GE(clockPosition(processor), clockBefore) << "the video clock was reset";
    EXPECT_TRUE(hasVideo(processor));
    EXPECT_EQ(processor.getVideoFile(), clip());
    EXPECT_EQ(processor.getSampleFile(), tone());
    EXPECT_EQ(runBlock(processor), playing) << "the sample was loaded again";
    EXPECT_TRUE(sameBytes(saveState(processor), state));
}

TEST_F(StateRestore, SaveBeforeTheTickWritesTheRestoredPaths)
{
    const auto restoredVideo = missing("restored.mp4");
    CorvaluneProcessor source;
    juce::String error;
    ASSERT_TRUE(source.loadSample(tone(), error)) << error;
    const auto restored = withPaths(saveState(source), restoredVideo.getFullPathName().toRawUTF8(),
                                    tone().getFullPathName().toRawUTF8());

    CorvaluneProcessor processor;
    ASSERT_TRUE(processor.loadSample(other(), error)) << error;
    restore(processor, restored);

    const auto xml = xmlOf(saveState(processor));
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getStringAttribute("videoPath"), restoredVideo.getFullPathName());
    EXPECT_EQ(xml->getStringAttribute("samplePath"), tone().getFullPathName());
    // Nothing is applied before the tick.
    EXPECT_EQ(processor.getVideoFile(), juce::File());
    EXPECT_EQ(processor.getSampleFile(), other());

    ASSERT_TRUE(runUntil([&] { return processor.getSampleFile() == tone(); }));
    EXPECT_EQ(processor.getVideoFile(), restoredVideo);
    EXPECT_EQ(processor.getSampleName(), "tone.wav");
}

TEST_F(StateRestore, VideoPathAtTheNextTick)
{
    if (!clipAvailable)
        GTEST_SKIP() << "FFmpeg with libx264 and aac is needed to write the clip";
    const auto gone = missing("gone.mp4").getFullPathName();
    const struct
    {
        const char* what;
        const char* videoPath; // nullptr: no attribute
        juce::File expectedFile;
    } cases[] = {
        {"a path that no longer exists", gone.toRawUTF8(), juce::File(gone)},
        {"an empty path", "", juce::File()},
        {"no videoPath at all", nullptr, juce::File()},
        {"a relative path, treated as absent", "clip.mp4", juce::File()},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        CorvaluneProcessor processor;
        juce::String error;
        ASSERT_TRUE(processor.loadVideo(clip(), error)) << error;
        ASSERT_TRUE(processor.loadSample(tone(), error)) << error;
        restore(processor,
                withPaths(saveState(processor), c.videoPath, tone().getFullPathName().toRawUTF8()));
        EXPECT_TRUE(hasVideo(processor)) << "closed before the tick";

        EXPECT_TRUE(runUntil([&] { return !hasVideo(processor); })) << "the open video did not close";
        runTimerTicks();
        EXPECT_FALSE(hasVideo(processor));
        EXPECT_EQ(processor.getVideoFile(), c.expectedFile);
        EXPECT_EQ(processor.getSampleFile(), tone());
    }
}

TEST_F(StateRestore, SamplePathAtTheNextTick)
{
    const auto gone = missing("gone.wav").getFullPathName();
    const auto tonePath = tone().getFullPathName();
    const auto otherPath = other().getFullPathName();
    const struct
    {
        const char* what;
        const char* samplePath; // nullptr: no attribute
        bool reloaded;
        juce::File expectedFile;
        const char* expectedName;
    } cases[] = {
        {"the sample already loaded", tonePath.toRawUTF8(), false, tone(), "tone.wav"},
        {"an empty path", "", false, tone(), "tone.wav"},
        {"no samplePath at all", nullptr, false, tone(), "tone.wav"},
        {"a relative path, treated as absent", "other.wav", false, tone(), "tone.wav"},
        {"a missing file", gone.toRawUTF8(), false, juce::File(gone), "tone.wav"},
        {"another sample", otherPath.toRawUTF8(), true, other(), "other.wav"},
    };

    int marker = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        CorvaluneProcessor processor;
        prepare(processor);
        juce::String error;
        ASSERT_TRUE(processor.loadSample(tone(), error)) << error;
        const auto* playing = runBlock(processor);
        ASSERT_NE(playing, nullptr);

        // The missing video this state names shows once the tick has applied the restore.
        const auto videoMarker = missing("marker" + std::to_string(++marker) + ".mp4");
        restore(processor,
                withPaths(saveState(processor), videoMarker.getFullPathName().toRawUTF8(), c.samplePath));
        ASSERT_TRUE(runUntil([&] { return processor.getVideoFile() == videoMarker; }));

        EXPECT_EQ(processor.getSampleFile(), c.expectedFile);
        EXPECT_EQ(processor.getSampleName(), c.expectedName);
        const auto* after = runBlock(processor);
        ASSERT_NE(after, nullptr);
        EXPECT_EQ(after != playing, c.reloaded);
        EXPECT_EQ(after->name, c.expectedName);
    }
}

// A host saves from its own thread whenever it likes (an autosave), also while the files that a
// restore named are still opening: every save must name them. A 4K clip takes a while to open, so
// many saves land inside the opening.
TEST_F(StateRestore, SavesFromAnotherThreadWhileTheRestoredFilesOpenNameThem)
{
    const auto big = (*media)["4k60.mp4"];
    if (!big.existsAsFile() &&
        !crv::testing::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=3840x2160:r=60:d=1", "-f", "lavfi", "-i",
                                  "sine=f=440:r=48000:d=1", "-c:v", "libx264", "-preset", "ultrafast",
                                  "-pix_fmt", "yuv420p", "-c:a", "aac", big.getFullPathName()}))
        GTEST_SKIP() << "FFmpeg with libx264 and aac is needed to write the clip";
    const auto bigPath = big.getFullPathName();

    const struct
    {
        const char* what;
        juce::String videoPath, samplePath;
    } cases[] = {
        {"the clip as video and as grain source", bigPath, bigPath},
        {"the clip as grain source only", {}, bigPath},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        CorvaluneProcessor processor;
        restore(processor,
                withPaths(saveState(processor), c.videoPath.toRawUTF8(), c.samplePath.toRawUTF8()));

        std::atomic<bool> stop{false};
        std::vector<std::pair<juce::String, juce::String>> saved; // the saver's own until it is joined
        std::thread host(
            [&]
            {
                while (!stop.load())
                {
                    const auto xml = xmlOf(saveState(processor));
                    saved.emplace_back(xml->getStringAttribute("videoPath"),
                                       xml->getStringAttribute("samplePath"));
                }
            });
        const bool loaded = runUntil(
            [&]
            {
                return hasVideo(processor) == c.videoPath.isNotEmpty() &&
                       processor.getSampleFile() == juce::File(c.samplePath);
            },
            60000);
        stop = true;
        host.join();
        ASSERT_TRUE(loaded);

        ASSERT_FALSE(saved.empty());
        size_t wrong = 0;
        for (const auto& [video, sample] : saved)
            if (video != c.videoPath || sample != c.samplePath)
                ++wrong;
        EXPECT_EQ(wrong, 0u) << "of " << saved.size() << " saves";
    }
}

TEST_F(StateRestore, NewProcessorGetsParametersAtOnceAndFilesAtTheTick)
{
    if (!clipAvailable)
        GTEST_SKIP() << "FFmpeg with libx264 and aac is needed to write the clip";
    juce::MemoryBlock state;
    std::map<juce::String, float> saved;
    {
        CorvaluneProcessor source;
        juce::String error;
        ASSERT_TRUE(source.loadVideo(clip(), error)) << error;
        ASSERT_TRUE(source.loadSample(tone(), error)) << error;
        scatterParameters(source, 3);
        saved = rawValues(source);
        state = saveState(source);
    }

    CorvaluneProcessor processor;
    prepare(processor);
    restore(processor, state);
    for (const auto& [id, value] : saved)
        EXPECT_FLOAT_EQ(rawValue(processor, id), value) << id;
    EXPECT_FALSE(hasVideo(processor));

    ASSERT_TRUE(runUntil([&] { return hasVideo(processor) && processor.getSampleFile() == tone(); }));
    EXPECT_EQ(processor.getVideoFile(), clip());
    EXPECT_EQ(processor.getSampleName(), "tone.wav");
    const auto* sample = runBlock(processor);
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(sample->name, "tone.wav");
    EXPECT_EQ(sample->buffer.getNumChannels(), 2);
    EXPECT_EQ(sample->buffer.getNumSamples(), 4410);
}

TEST_F(StateRestore, AnotherPluginsStateChangesNothing)
{
    CorvaluneProcessor processor;
    juce::String error;
    ASSERT_TRUE(processor.loadSample(tone(), error)) << error;
    scatterParameters(processor, 4);
    const auto before = saveState(processor);

    // Our own state under another root, naming other files and other values.
    auto foreign = xmlOf(withPaths(before, missing("foreign.mp4").getFullPathName().toRawUTF8(),
                                   other().getFullPathName().toRawUTF8()));
    foreign->setTagName("OtherSynth");
    for (auto* child : foreign->getChildIterator())
        child->setAttribute("value", 0.0);
    const auto bytes = binaryOf(*foreign);
    ASSERT_EQ(juce::String(static_cast<const char*>(bytes.getData()), 4), "VC2!");

    restore(processor, bytes);
    EXPECT_TRUE(sameBytes(saveState(processor), before));
    runTimerTicks();
    EXPECT_TRUE(sameBytes(saveState(processor), before));
    EXPECT_EQ(processor.getVideoFile(), juce::File());
    EXPECT_EQ(processor.getSampleFile(), tone());
}

// What a host reads from each parameter: its normalised value.
std::map<juce::String, float> hostValues(CorvaluneProcessor& processor)
{
    std::map<juce::String, float> values;
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter))
            values[ranged->getParameterID()] = ranged->getValue();
    return values;
}

// Every parameter set to a normalised value that is neither 0 nor 1 nor a step, as a host's
// automation may: switches and choices hold values between their steps.
void setInBetweenValues(CorvaluneProcessor& processor, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> normalised(0.05f, 0.95f);
    for (auto* parameter : processor.getParameters())
        parameter->setValueNotifyingHost(normalised(random));
}

TEST_F(StateRestore, EveryParameterReadsBackWhatTheHostReadAtTheSave)
{
    const struct
    {
        const char* what;
        bool inBetweenAtTheSave;
    } cases[] = {{"values on their steps at the save", false}, {"in-between values at the save", true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        CorvaluneProcessor processor;
        if (c.inBetweenAtTheSave)
            setInBetweenValues(processor, 11);
        else
            scatterParameters(processor, 11);
        const auto state = saveState(processor);
        const auto expected = hostValues(processor);

        // Other in-between values since the save: many of them round to the saved steps.
        setInBetweenValues(processor, 12);
        restore(processor, state);
        CorvaluneProcessor fresh;
        restore(fresh, state);

        for (auto* restored : {&processor, &fresh})
        {
            int stepped = 0;
            for (const auto& [id, value] : hostValues(*restored))
            {
                auto* parameter = restored->getParameterTree().getParameter(id);
                if (parameter->isBoolean() || parameter->getNumSteps() < 1000)
                {
                    ++stepped;
                    EXPECT_EQ(value, expected.at(id)) << id;
                }
                else
                    EXPECT_NEAR(value, expected.at(id), 1e-6f) << id;
                // What the engine reads agrees with what the host reads.
                EXPECT_EQ(rawValue(*restored, id), parameter->convertFrom0to1(value)) << id;
            }
            EXPECT_GT(stepped, 40) << "switches and choices were checked";
        }
    }
}

TEST_F(StateRestore, TwoRestoresBeforeOneTickApplyOnlyTheLater)
{
    CorvaluneProcessor processor;
    juce::String error;
    ASSERT_TRUE(processor.loadSample(tone(), error)) << error;
    const auto state = saveState(processor);

    // The first names another sample; the second keeps the loaded one and names a missing video.
    restore(processor, withPaths(state, "", other().getFullPathName().toRawUTF8()));
    const auto missingVideo = missing("gone.mp4");
    restore(processor, withPaths(state, missingVideo.getFullPathName().toRawUTF8(), ""));
    runTimerTicks();
    EXPECT_EQ(processor.getSampleFile(), tone()) << "the first restore's sample was never loaded";
    EXPECT_EQ(processor.getSampleName(), "tone.wav");
    EXPECT_EQ(processor.getVideoFile(), missingVideo);
    const auto xml = xmlOf(saveState(processor));
    EXPECT_EQ(xml->getStringAttribute("videoPath"), missingVideo.getFullPathName());
    EXPECT_EQ(xml->getStringAttribute("samplePath"), tone().getFullPathName());
}

TEST_F(StateRestore, RetiredSamplesAreAllDeletedAtTheNextTick)
{
    CorvaluneProcessor processor;
    prepare(processor);
    int loads = 0;
    const auto cycle = [&] { return adoptNextSample(processor, loads); };

    // The first sample replaces nothing; the next 31 are each adopted and retire one, which is as
    // many as the queue holds.
    for (int i = 0; i < 32; ++i)
        ASSERT_TRUE(cycle()) << "load " << loads;
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round == 0 ? "after the first tick" : "after the second tick");
        runTimerTicks();
        for (int i = 0; i < 31; ++i)
            ASSERT_TRUE(cycle()) << "load " << loads;
    }
}

// A host that restores a project right after it made the instance gets the files as soon as the
// message thread turns, not at the timer's next tick up to 200 ms later. The tick shows itself
// through the retired samples, which only it deletes: while their queue stays full, none ran.
TEST_F(StateRestore, TheRestoredFilesOpenWhenTheMessageThreadTurnsWithoutWaitingForTheTick)
{
    CorvaluneProcessor processor;
    prepare(processor);
    int loads = 0;
    const auto adopted = [&] { return adoptNextSample(processor, loads); };
    const auto state = saveState(processor);

    // A tick may still come first on a starved machine; it cannot come first every time.
    bool appliedBeforeATick = false;
    for (int attempt = 0; attempt < 5 && !appliedBeforeATick; ++attempt)
    {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        runTimerTicks();
        int filled = 0;
        while (filled < 40 && adopted())
            ++filled;
        ASSERT_LT(filled, 40) << "the retired samples' queue never filled";

        const auto video = missing("restored-" + std::to_string(attempt) + ".mp4");
        restore(processor, withPaths(state, video.getFullPathName().toRawUTF8(), ""));
        ASSERT_TRUE(runUntil([&] { return processor.getVideoFile() == video; }))
            << "the restore was never applied";
        appliedBeforeATick = !adopted();
    }
    EXPECT_TRUE(appliedBeforeATick) << "every restore waited for the timer's tick";
}

// --- Hostile input ---------------------------------------------------------------------------

using StateRestoreHostile = StateFixture;

TEST_F(StateRestoreHostile, RefusedInputsChangeNothing)
{
    CorvaluneProcessor processor;
    juce::String error;
    ASSERT_TRUE(processor.loadSample(tone(), error)) << error;
    scatterParameters(processor, 5);
    const auto before = saveState(processor);
    const auto text = xmlTextOf(before);
    ASSERT_TRUE(text.startsWith("<?xml")) << text;
    auto misnamed = xmlOf(before);
    misnamed->setTagName("corvalune"); // tags are case-sensitive

    juce::MemoryBlock broken(before);
    static_cast<char*>(broken.getData())[broken.getSize() / 2] = '\xf0'; // no continuation bytes

    const struct
    {
        const char* what;
        juce::MemoryBlock bytes;
    } cases[] = {
        {"a broken UTF-8 sequence", broken},
        {"seven random bytes", randomBytes(7, 1)},
        {"4 KiB of random bytes", randomBytes(4096, 2)},
        {"the magic alone", bytesOf({'V', 'C', '2', '!'})},
        {"the magic and a zero length", bytesOf({'V', 'C', '2', '!', 0, 0, 0, 0}, text)},
        {"a length of 4 GiB - 1", bytesOf({'V', 'C', '2', '!', 0xff, 0xff, 0xff, 0xff}, text)},
        {"a length of 2 GiB", bytesOf({'V', 'C', '2', '!', 0x00, 0x00, 0x00, 0x80}, text)},
        {"a huge length before another root",
         bytesOf({'V', 'C', '2', '!', 0xff, 0xff, 0xff, 0x7f},
                 "<Other><PARAM id=\"out_gain\" value=\"12\"/></Other>")},
        {"our XML without the binary header", bytesOf({}, text)},
        {"a wrong magic", bytesOf({'V', 'C', '3', '!', 0x00, 0x10, 0x00, 0x00}, text)},
        {"the root in lower case", binaryOf(*misnamed)},
        {"no XML behind the header",
         bytesOf({'V', 'C', '2', '!', 0x20, 0x00, 0x00, 0x00}, "{\"Corvalune\": 1}")},
        // JUCE's parser would never return on these.
        {"an instruction before text in the root",
         bytesOf({'V', 'C', '2', '!', 0x40, 0x00, 0x00, 0x00}, "<Corvalune><?x?>y</Corvalune>")},
        {"an instruction before text in a parameter",
         bytesOf({'V', 'C', '2', '!', 0x00, 0x01, 0x00, 0x00},
                 "<?xml version=\"1.0\"?><Corvalune><PARAM id=\"out_gain\" value=\"3\"><?pi "
                 "a?>text</PARAM></Corvalune>")},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        restore(processor, c.bytes);
        EXPECT_TRUE(sameBytes(saveState(processor), before));
        // Back to the start, so that one wrongly accepted input does not spoil the cases after it.
        if (saveState(processor) != before)
            restore(processor, before);
    }
    processor.setStateInformation(nullptr, 0);
    processor.setStateInformation(before.getData(), 0);
    processor.setStateInformation(before.getData(), -5);
    EXPECT_TRUE(sameBytes(saveState(processor), before));

    runTimerTicks();
    EXPECT_TRUE(sameBytes(saveState(processor), before));
    EXPECT_EQ(processor.getSampleFile(), tone());
}

TEST_F(StateRestoreHostile, GarbageValuesAreForcedIntoTheirRanges)
{
    CorvaluneProcessor processor;
    const auto ids = parameterIds(processor);
    auto& tree = processor.getParameterTree();
    const auto defaultOf = [&](const juce::String& id)
    {
        auto* parameter = tree.getParameter(id);
        return parameter->convertFrom0to1(parameter->getDefaultValue());
    };
    const auto rangeOf = [&](const juce::String& id)
    { return tree.getParameter(id)->getNormalisableRange(); };

    const struct
    {
        const char* value;
        std::function<float(const juce::String& id)> expected;
    } cases[] = {
        {"abc", [&](const juce::String& id) { return rangeOf(id).snapToLegalValue(0.0f); }}, // reads as 0
        {"1e6", [&](const juce::String& id) { return rangeOf(id).end; }},
        {"-1e6", [&](const juce::String& id) { return rangeOf(id).start; }},
        {"1e300", [&](const juce::String& id) { return rangeOf(id).end; }},
        {"nan", defaultOf},
        {"NaN", defaultOf},
        {"inf", defaultOf},
        {"-inf", defaultOf},
        {"1e999", defaultOf},
        {"-1e999", defaultOf},
        // JUCE's own number reading overflows an int on exponents this long.
        {"197.5e78375244141", defaultOf},
        {"-2e-78375244141", [&](const juce::String& id) { return rangeOf(id).snapToLegalValue(0.0f); }},
        {" +0.25 units", [&](const juce::String& id) { return rangeOf(id).snapToLegalValue(0.25f); }},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String("every value \"") + c.value + "\"");
        scatterParameters(processor, 6);
        juce::XmlElement xml("Corvalune");
        for (const auto& id : ids)
        {
            auto* child = xml.createNewChildElement("PARAM");
            child->setAttribute("id", id);
            child->setAttribute("value", c.value);
        }
        restore(processor, binaryOf(xml));
        for (const auto& id : ids)
        {
            const auto range = rangeOf(id);
            EXPECT_NEAR(rawValue(processor, id), c.expected(id), 1.0e-5f * (range.end - range.start)) << id;
        }
        EXPECT_TRUE(parametersAreSane(processor));
    }
}

TEST_F(StateRestoreHostile, OddStatesLeaveSaneParameters)
{
    CorvaluneProcessor processor;
    prepare(processor);
    juce::String error;
    ASSERT_TRUE(processor.loadSample(tone(), error)) << error;
    const auto valid = saveState(processor);

    const auto parse = [](const char* xmlText)
    {
        auto xml = juce::parseXML(juce::String(xmlText));
        EXPECT_NE(xml, nullptr) << xmlText;
        return xml != nullptr ? binaryOf(*xml) : juce::MemoryBlock();
    };
    const juce::String longPath = "/" + juce::String::repeatedString("a", 100000) + ".wav";
    const struct
    {
        const char* what;
        juce::MemoryBlock bytes;
    } cases[] = {
        {"an empty root", parse("<Corvalune/>")},
        {"a root with relative paths only",
         parse("<Corvalune videoPath=\"relative.mp4\" samplePath=\"x/y.wav\"/>")},
        {"values missing",
         parse("<Corvalune><PARAM id=\"out_gain\"/><PARAM id=\"scan_width\"/></Corvalune>")},
        {"unknown ids and odd children",
         parse("<Corvalune><PARAM id=\"no_such\" value=\"5\"/><PARAM value=\"9\"/><X><PARAM id=\"out_gain\" "
               "value=\"1e9\"/></X><PARAM id=\"\" value=\"nan\"/></Corvalune>")},
        {"an id twice, garbage last", parse("<Corvalune><PARAM id=\"out_gain\" value=\"3\"/><PARAM "
                                            "id=\"out_gain\" value=\"-inf\"/></Corvalune>")},
        {"a value with trailing text",
         parse("<Corvalune><PARAM id=\"scan_width\" value=\"7.6 units\"/></Corvalune>")},
        {"a huge declared length", bytesOf({'V', 'C', '2', '!', 0xff, 0xff, 0xff, 0x7f}, xmlTextOf(valid))},
        {"paths of 100,000 characters", withPaths(valid, longPath.toRawUTF8(), longPath.toRawUTF8())},
        {"control characters in the paths", withPaths(valid, "/tmp/\x01\x02.mp4", "/\t\n")},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        restore(processor, c.bytes);
        EXPECT_TRUE(parametersAreSane(processor));
        runTimerTicks(); // odd paths must fail quietly at the tick
        EXPECT_TRUE(parametersAreSane(processor));
        ASSERT_NE(runBlock(processor), nullptr);
    }

    // Truncated and bit-flipped states: either refused outright or accepted with sane values.
    std::mt19937 random(2024);
    for (unsigned i = 0; i < 300; ++i)
    {
        scatterParameters(processor, i);
        const auto before = saveState(processor);
        juce::MemoryBlock damaged(valid);
        if (i % 3 == 0)
            damaged.setSize(8 + random() % (valid.getSize() - 8));
        else
            for (auto flips = 1 + random() % 8; flips > 0; --flips)
                damaged[8 + random() % (valid.getSize() - 9)] ^= static_cast<char>(1u << (random() % 8));
        restore(processor, damaged);
        if (saveState(processor) != before)
        {
            ASSERT_TRUE(parametersAreSane(processor)) << "damaged state " << i;
        }
    }
    runTimerTicks();
    EXPECT_TRUE(parametersAreSane(processor));
}

TEST_F(StateRestoreHostile, AHostValueThatDoesNotMeanTheSavedValueIsIgnored)
{
    CorvaluneProcessor processor;
    setParameter(processor, "midi_thru", 1.0f);
    setParameter(processor, "midi_scale", 3.0f);
    auto xml = xmlOf(saveState(processor));
    for (auto* child : xml->getChildIterator())
    {
        if (child->getStringAttribute("id") == "midi_thru")
            child->setAttribute("hostValue", 0.2); // would read as off
        if (child->getStringAttribute("id") == "midi_scale")
            child->setAttribute("hostValue", "nan");
    }
    CorvaluneProcessor fresh;
    restore(fresh, binaryOf(*xml));
    EXPECT_EQ(fresh.getParameterTree().getParameter("midi_thru")->getValue(), 1.0f);
    EXPECT_EQ(rawValue(fresh, "midi_scale"), 3.0f);
    auto* scale = fresh.getParameterTree().getParameter("midi_scale");
    EXPECT_EQ(scale->getValue(), scale->convertTo0to1(3.0f));
}

} // namespace
