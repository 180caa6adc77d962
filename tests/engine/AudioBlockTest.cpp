// The processor's audio block as a host sees it: what reaches the output and the host's MIDI
// buffer, how a loaded sample is handed to the audio thread, the tempo the block keeps, what it
// publishes for the granular view, and odd bus layouts. The tests call processBlock on the
// message thread; the processor's own analyser thread runs with no video and publishes no frames.

#include "CorvaluneProcessor.h"
#include "ProcessorTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

// JUCE is built here without modal loops, so MessageManager::runDispatchLoopUntil is missing; this
// is the platform call that it loops over.
namespace juce
{
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

namespace
{

using crv::testing::rawValue;
using crv::testing::setParameter;

constexpr double rate = 48000.0;
constexpr int blockSize = 512;

void prepare(CorvaluneProcessor& processor, int inputs, int outputs)
{
    processor.setPlayConfigDetails(inputs, outputs, rate, blockSize);
    processor.prepareToPlay(rate, blockSize);
}

void effectsOff(CorvaluneProcessor& processor)
{
    setParameter(processor, "flt_on", 0.0f);
    setParameter(processor, "dly_on", 0.0f);
    setParameter(processor, "rev_on", 0.0f);
}

// The processor hands its engine out read-only; the seed is the engine's test hook, and the engine
// object itself is not const.
void seedEngine(CorvaluneProcessor& processor, juce::int64 seed)
{
    const_cast<crv::GranularEngine&>(processor.getGranularEngine()).setRandomSeed(seed);
}

juce::String adoptedName(const CorvaluneProcessor& processor)
{
    const auto* sample = processor.getGranularEngine().getSample();
    return sample != nullptr ? sample->name : juce::String("(none)");
}

// Temporary stereo 32-bit float WAVs of a decaying 220 Hz tone (left) and 330 Hz tone (right).
class TempFolder
{
public:
    juce::File writeWav(const juce::String& name, int frames = 24000) const
    {
        const auto tone = [](int channel, juce::int64 i)
        {
            const double t = static_cast<double>(i) / 44100.0;
            const double level = (channel == 0 ? 0.8 : 0.6) * std::exp(-t);
            const double frequency = channel == 0 ? 220.0 : 330.0;
            return static_cast<float>(level *
                                      std::sin(2.0 * juce::MathConstants<double>::pi * frequency * t));
        };
        const auto file = folder[name];
        juce::WavAudioFormat wav;
        EXPECT_TRUE(crv::testing::writeAudio(file, wav, 44100.0, 2, frames, tone, 32))
            << file.getFullPathName();
        return file;
    }

private:
    crv::testing::TempFolder folder{"corvalune-block"};
};

void loadOrFail(CorvaluneProcessor& processor, const juce::File& file)
{
    juce::String error;
    ASSERT_TRUE(processor.loadSample(file, error)) << error;
}

class ScriptedPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> position;
    juce::Optional<PositionInfo> getPosition() const override { return position; }
};

juce::AudioPlayHead::PositionInfo positionAt(double seconds, juce::Optional<double> bpm)
{
    juce::AudioPlayHead::PositionInfo p;
    p.setTimeInSeconds(seconds);
    p.setBpm(bpm);
    p.setIsPlaying(true);
    return p;
}

// The output of one block per entry, channel after channel.
struct Render
{
    std::vector<float> samples;
    bool operator==(const Render& other) const { return samples == other.samples; }
};

// Runs blocks on the processor; before each block, prepareBlock may set up the buffer (side-chain
// content) and the host MIDI.
Render
renderBlocks(CorvaluneProcessor& processor, int blocks,
             const std::function<void(int, juce::AudioBuffer<float>&, juce::MidiBuffer&)>& prepareBlock = {})
{
    const int channels =
        std::max(processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
    Render render;
    juce::AudioBuffer<float> buffer(channels, blockSize);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        buffer.clear();
        midi.clear();
        if (prepareBlock)
            prepareBlock(b, buffer, midi);
        processor.processBlock(buffer, midi);
        for (int c = 0; c < processor.getTotalNumOutputChannels(); ++c)
            render.samples.insert(render.samples.end(), buffer.getReadPointer(c),
                                  buffer.getReadPointer(c) + blockSize);
    }
    return render;
}

float peak(const Render& r)
{
    float p = 0.0f;
    for (const float v : r.samples)
        p = std::max(p, std::abs(v));
    return p;
}

// ---- Output ----

TEST(AudioBlock, OutputIsTheGrainRenderTimesTheOutputGain)
{
    TempFolder temp;
    const juce::File wav = temp.writeWav("tone.wav");
    constexpr int blocks = 40;
    constexpr juce::int64 seed = 4711;

    for (const float outGain : {0.0f, -48.0f, 12.0f, -6.5f})
    {
        CorvaluneProcessor processor;
        prepare(processor, 2, 2);
        effectsOff(processor);
        setParameter(processor, "gr_mode", 0.0f); // Drone: grains without any MIDI
        setParameter(processor, "out_gain", outGain);
        loadOrFail(processor, wav);
        seedEngine(processor, seed);

        // Side-chain content on entry must not reach the output.
        const Render out =
            renderBlocks(processor, blocks,
                         [](int, juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
                         {
                             for (int c = 0; c < buffer.getNumChannels(); ++c)
                                 for (int i = 0; i < buffer.getNumSamples(); ++i)
                                     buffer.setSample(c, i, 0.5f * std::sin(0.05f * static_cast<float>(i)));
                         });

        // The same grains rendered by an engine of our own: without a picture the modulation is
        // neutral, so the settings are the parameters themselves, with pan 0.
        const auto& refs = processor.getParameterRefs();
        crv::GrainSettings s;
        s.on = true;
        s.source = 0;
        s.mode = 0;
        s.sizeMs = crv::readFloat(refs.grSize);
        s.density = crv::readFloat(refs.grDensity);
        s.pitch = crv::readFloat(refs.grPitch);
        s.position = crv::readFloat(refs.grPosition);
        s.spray = crv::readFloat(refs.grSpray);
        s.pan = 0.0f;
        s.panSpread = crv::readFloat(refs.grPanSpread);
        s.reverse = crv::readFloat(refs.grReverse);
        s.pitchRandom = crv::readFloat(refs.grPitchRand);
        s.attackMs = crv::readFloat(refs.grAttack);
        s.releaseMs = crv::readFloat(refs.grRelease);
        s.gain = static_cast<float>(std::pow(10.0, static_cast<double>(crv::readFloat(refs.grGain)) / 20.0));

        crv::GranularEngine engine;
        engine.prepare(rate);
        engine.setSample(processor.getGranularEngine().getSample());
        engine.setRandomSeed(seed);
        Render expected;
        juce::AudioBuffer<float> buffer(2, blockSize);
        const juce::MidiBuffer noMidi;
        for (int b = 0; b < blocks; ++b)
        {
            buffer.clear();
            engine.process(buffer, noMidi, s);
            for (int c = 0; c < 2; ++c)
                expected.samples.insert(expected.samples.end(), buffer.getReadPointer(c),
                                        buffer.getReadPointer(c) + blockSize);
        }
        ASSERT_GT(peak(expected), 1e-3f) << "the grains sound";

        const double g = std::pow(10.0, static_cast<double>(outGain) / 20.0);
        ASSERT_EQ(out.samples.size(), expected.samples.size());
        const double tolerance = 1e-5 * g * static_cast<double>(peak(expected));
        double worst = 0.0;
        for (size_t i = 0; i < out.samples.size(); ++i)
            worst = std::max(worst, std::abs(static_cast<double>(out.samples[i]) -
                                             g * static_cast<double>(expected.samples[i])));
        EXPECT_LE(worst, tolerance) << "out_gain " << outGain << " dB";
    }
}

// ---- MIDI ----

TEST(AudioBlock, HostNotesReachTheEngineAndReturnOnlyWithMidiThru)
{
    TempFolder temp;
    const juce::File wav = temp.writeWav("tone.wav");
    for (const bool thru : {true, false})
    {
        CorvaluneProcessor processor;
        prepare(processor, 2, 2);
        setParameter(processor, "gr_mode", 1.0f); // MIDI Notes: only notes make grains
        setParameter(processor, "midi_thru", thru ? 1.0f : 0.0f);
        loadOrFail(processor, wav);

        renderBlocks(processor, 4);
        EXPECT_EQ(processor.getActiveGrainCount(), 0) << "no notes, no grains";

        juce::AudioBuffer<float> buffer(2, blockSize);
        juce::MidiBuffer midi;
        const auto note = juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(100));
        midi.addEvent(note, 17);
        processor.processBlock(buffer, midi);
        EXPECT_GT(processor.getActiveGrainCount(), 0) << "thru " << thru;

        // With no video nothing is generated, so the host gets its own note back or nothing.
        std::vector<juce::MidiMessage> returned;
        for (const auto metadata : midi)
            returned.push_back(metadata.getMessage());
        if (thru)
        {
            ASSERT_EQ(returned.size(), 1u);
            EXPECT_TRUE(returned[0].isNoteOn());
            EXPECT_EQ(returned[0].getNoteNumber(), 60);
            EXPECT_EQ(midi.getFirstEventTime(), 17);
        }
        else
            EXPECT_TRUE(returned.empty());
    }
}

// ---- Sample hand-over ----

TEST(AudioBlock, ALoadedSampleIsAdoptedByTheNextBlockAndOnlyTheNewest)
{
    TempFolder temp;
    CorvaluneProcessor processor;
    prepare(processor, 2, 2);

    loadOrFail(processor, temp.writeWav("first.wav"));
    EXPECT_EQ(processor.getGranularEngine().getSample(), nullptr) << "not before a block runs";

    // A block of no samples runs every step, the hand-over included.
    juce::AudioBuffer<float> empty(2, 0);
    juce::MidiBuffer midi;
    processor.processBlock(empty, midi);
    EXPECT_EQ(adoptedName(processor), "first.wav");

    loadOrFail(processor, temp.writeWav("second.wav"));
    loadOrFail(processor, temp.writeWav("third.wav"));
    renderBlocks(processor, 1);
    EXPECT_EQ(adoptedName(processor), "third.wav");
    renderBlocks(processor, 3);
    EXPECT_EQ(adoptedName(processor), "third.wav");
}

// Runs the message loop (and with it the 5 Hz timer) in short slices, with a block after each,
// until the condition holds or the time is up.
bool runMessagesAndBlocksUntil(CorvaluneProcessor& processor, const std::function<bool()>& condition)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 10000.0;
    while (juce::Time::getMillisecondCounterHiRes() < deadline)
    {
        while (juce::dispatchNextMessageOnSystemQueue(true))
        {
        }
        renderBlocks(processor, 1);
        if (condition())
            return true;
        juce::Thread::sleep(5);
    }
    return false;
}

TEST(AudioBlock, AFullRetiredQueueKeepsTheNewSamplePendingUntilTheTimerEmptiesIt)
{
    TempFolder temp;
    // Short files: the queue is what matters here.
    std::vector<juce::File> files;
    for (int i = 0; i <= 32; ++i)
        files.push_back(temp.writeWav("s" + juce::String(i) + ".wav", 256));

    CorvaluneProcessor processor;
    prepare(processor, 2, 2);

    // Adopting s0 replaces nothing; s1 .. s31 each retire their predecessor: 31 queued, full.
    // Nothing dispatches messages meanwhile, so the timer cannot empty the queue.
    for (int i = 0; i <= 31; ++i)
    {
        loadOrFail(processor, files[static_cast<size_t>(i)]);
        renderBlocks(processor, 1);
        ASSERT_EQ(adoptedName(processor), files[static_cast<size_t>(i)].getFileName());
    }

    loadOrFail(processor, files[32]);
    renderBlocks(processor, 3);
    EXPECT_EQ(adoptedName(processor), "s31.wav") << "no room to retire s31, so s32 waits";

    EXPECT_TRUE(runMessagesAndBlocksUntil(processor, [&] { return adoptedName(processor) == "s32.wav"; }))
        << "a timer tick frees the queue and the next block adopts s32";
}

// ---- Transport ----

TEST(AudioBlock, TheLastReportedTempoStaysWhenTheHostStopsReportingIt)
{
    // The tempo shows in the delay: 1/4 is 1 s at 60 bpm but 0.5 s at the initial 120 bpm.
    TempFolder temp;
    const juce::File wav = temp.writeWav("tone.wav");
    constexpr int blocks = 80; // 0.85 s: past an echo at 0.5 s, before one at 1 s
    constexpr juce::int64 seed = 99;

    enum class Later
    {
        sameTempo,
        noTempo,
        noPosition,
        noPlayHead
    };
    const auto run = [&](bool tempoFirst, Later later)
    {
        CorvaluneProcessor processor;
        prepare(processor, 2, 2);
        setParameter(processor, "flt_on", 0.0f);
        setParameter(processor, "rev_on", 0.0f);
        setParameter(processor, "dly_on", 1.0f);
        setParameter(processor, "dly_div", 1.0f);
        setParameter(processor, "dly_mix", 1.0f);
        setParameter(processor, "gr_mode", 0.0f);
        loadOrFail(processor, wav);
        seedEngine(processor, seed);

        ScriptedPlayHead head;
        processor.setPlayHead(&head);
        const Render render = renderBlocks(processor, blocks,
                                           [&](int b, juce::AudioBuffer<float>&, juce::MidiBuffer&)
                                           {
                                               const double t = b * blockSize / rate;
                                               if (b == 0)
                                               {
                                                   head.position =
                                                       positionAt(t, tempoFirst ? juce::Optional<double>(60.0)
                                                                                : juce::Optional<double>());
                                                   return;
                                               }
                                               switch (later)
                                               {
                                                   case Later::sameTempo:
                                                       head.position = positionAt(t, 60.0);
                                                       break;
                                                   case Later::noTempo:
                                                       head.position = positionAt(t, {});
                                                       break;
                                                   case Later::noPosition:
                                                       head.position = {};
                                                       break;
                                                   case Later::noPlayHead:
                                                       processor.setPlayHead(nullptr);
                                                       break;
                                               }
                                           });
        processor.setPlayHead(nullptr);
        return render;
    };

    const Render steady = run(true, Later::sameTempo);
    EXPECT_TRUE(run(true, Later::noTempo) == steady) << "position without a tempo";
    EXPECT_TRUE(run(true, Later::noPosition) == steady) << "no position";
    EXPECT_TRUE(run(true, Later::noPlayHead) == steady) << "no play head";
    EXPECT_FALSE(run(false, Later::noTempo) == steady) << "never a tempo: 120 bpm, an earlier echo";
}

TEST(AudioBlock, PublishesTheHostTimeForTheAnalyserAndKeepsItWithoutOne)
{
    CorvaluneProcessor processor;
    prepare(processor, 2, 2);
    ScriptedPlayHead head;
    processor.setPlayHead(&head);
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    const auto& transport = processor.getTransport();
    EXPECT_FALSE(transport.valid.load()) << "nothing published before a host position";

    const auto position = [](juce::Optional<double> seconds, juce::Optional<juce::int64> samples, bool playing)
    {
        juce::AudioPlayHead::PositionInfo p;
        p.setTimeInSeconds(seconds);
        p.setTimeInSamples(samples);
        p.setIsPlaying(playing);
        return juce::Optional<juce::AudioPlayHead::PositionInfo>(p);
    };
    const struct
    {
        const char* what;
        juce::Optional<juce::AudioPlayHead::PositionInfo> position;
        bool publishes;
        double seconds;
        bool playing;
    } cases[] = {
        {"seconds, playing", position(12.5, 999, true), true, 12.5, true},
        {"seconds win over samples", position(3.0, 48000 * 7, false), true, 3.0, false},
        {"samples only: divided by the sample rate", position({}, 48000 * 7 + 24000, true), true, 7.5, true},
        {"no time: the last one stays", position({}, {}, false), false, 7.5, true},
        {"no position: the last one stays", {}, false, 7.5, true},
    };
    double lastStamp = 0.0;
    for (const auto& c : cases)
    {
        head.position = c.position;
        juce::Thread::sleep(2);
        processor.processBlock(buffer, midi);
        EXPECT_TRUE(transport.valid.load()) << c.what;
        EXPECT_DOUBLE_EQ(transport.timeSeconds.load(), c.seconds) << c.what;
        EXPECT_EQ(transport.playing.load(), c.playing) << c.what;
        if (c.publishes)
            EXPECT_GT(transport.stampMs.load(), lastStamp) << c.what << ": a fresh stamp";
        else
            EXPECT_EQ(transport.stampMs.load(), lastStamp) << c.what << ": the stamp ages";
        lastStamp = transport.stampMs.load();
    }
    processor.setPlayHead(nullptr);
    processor.processBlock(buffer, midi);
    EXPECT_DOUBLE_EQ(transport.timeSeconds.load(), 7.5) << "no play head: the last one stays";
    EXPECT_EQ(transport.stampMs.load(), lastStamp);
}

// ---- Release ----

TEST(AudioBlock, ReleaseResourcesSilencesGrainsAndEffectsAndKeepsEverythingElse)
{
    TempFolder temp;
    const juce::File wav = temp.writeWav("tone.wav");
    // The delay's and the reverb's tails outlast the grains: after release they must be gone too.
    const auto tailAfterTheGrains = [&](bool release)
    {
        CorvaluneProcessor processor;
        prepare(processor, 2, 2);
        setParameter(processor, "gr_mode", 0.0f); // Drone
        setParameter(processor, "dly_on", 1.0f);
        setParameter(processor, "dly_mix", 1.0f);
        setParameter(processor, "dly_feedback", 0.9f);
        setParameter(processor, "rev_on", 1.0f);
        setParameter(processor, "rev_mix", 1.0f);
        loadOrFail(processor, wav);
        renderBlocks(processor, 60);
        EXPECT_GT(processor.getActiveGrainCount(), 0);
        const auto before = crv::testing::rawValues(processor);
        const auto* sample = processor.getGranularEngine().getSample();

        if (release)
        {
            processor.releaseResources();
            for (int v = 0; v < crv::GranularEngine::numVoices; ++v)
                EXPECT_FALSE(processor.getGranularEngine().getVoice(v).active) << v;
            for (int g = 0; g < crv::GranularEngine::numGrains; ++g)
                EXPECT_FALSE(processor.getGranularEngine().getGrain(g).active) << g;
            EXPECT_EQ(processor.getGranularEngine().getSample(), sample) << "the sample stays";
            EXPECT_TRUE(crv::testing::rawValues(processor) == before) << "the parameters stay";
        }
        setParameter(processor, "gr_on", 0.0f); // no new grains: only tails can sound
        return peak(renderBlocks(processor, 10));
    };
    EXPECT_GT(tailAfterTheGrains(false), 1e-3f) << "without a release the tails sound";
    EXPECT_EQ(tailAfterTheGrains(true), 0.0f);
}

// ---- What the granular view reads ----

TEST(AudioBlock, PublishesTheBlocksPositionSprayAndSize)
{
    CorvaluneProcessor processor;
    prepare(processor, 2, 2);
    EXPECT_TRUE(std::isnan(processor.getDisplayBase().position)) << "no block has read the parameters yet";
    EXPECT_TRUE(std::isnan(processor.getDisplayBase().spray));
    EXPECT_TRUE(std::isnan(processor.getDisplayBase().sizeMs));
    const struct
    {
        float position, spray, size;
    } cases[] = {{0.62f, 0.27f, 333.0f}, {0.05f, 0.9f, 12.0f}, {1.0f, 0.0f, 1000.0f}};
    for (const auto& c : cases)
    {
        setParameter(processor, "gr_position", c.position);
        setParameter(processor, "gr_spray", c.spray);
        setParameter(processor, "gr_size", c.size);
        renderBlocks(processor, 1);
        // Without a picture the modulation is neutral: the block's settings are the parameters.
        EXPECT_FLOAT_EQ(processor.getDisplayPosition(), rawValue(processor, "gr_position")) << c.position;
        EXPECT_FLOAT_EQ(processor.getDisplaySpray(), rawValue(processor, "gr_spray")) << c.spray;
        EXPECT_FLOAT_EQ(processor.getDisplaySizeMs(), rawValue(processor, "gr_size")) << c.size;
        EXPECT_NEAR(processor.getDisplaySizeMs(), c.size, 0.01f * c.size);
        // What the block read of the parameters themselves.
        EXPECT_EQ(processor.getDisplayBase().position, rawValue(processor, "gr_position")) << c.position;
        EXPECT_EQ(processor.getDisplayBase().spray, rawValue(processor, "gr_spray")) << c.spray;
        EXPECT_EQ(processor.getDisplayBase().sizeMs, rawValue(processor, "gr_size")) << c.size;
    }
}

// ---- Bus layouts ----

TEST(AudioBlock, MonoOutputsAndDisabledSideChainsRunAndStayFinite)
{
    TempFolder temp;
    const juce::File wav = temp.writeWav("tone.wav");
    const struct
    {
        const char* what;
        int inputs, outputs;
        int source; // 0 Sample, 1 Live Input
        bool sounds;
    } cases[] = {
        {"stereo out, no side-chain", 0, 2, 0, true},
        {"mono out, no side-chain", 0, 1, 0, true},
        {"mono out, mono side-chain", 1, 1, 0, true},
        {"mono out, stereo side-chain", 2, 1, 0, true},
        {"live input with a side-chain", 2, 2, 1, true},
        {"live input without a side-chain plays nothing", 0, 2, 1, false},
        {"mono live input without a side-chain plays nothing", 0, 1, 1, false},
    };
    for (const auto& c : cases)
    {
        CorvaluneProcessor processor;
        prepare(processor, c.inputs, c.outputs);
        ASSERT_EQ(processor.getTotalNumInputChannels(), c.inputs) << c.what;
        ASSERT_EQ(processor.getTotalNumOutputChannels(), c.outputs) << c.what;
        setParameter(processor, "gr_source", static_cast<float>(c.source));
        setParameter(processor, "rev_shimmer", 1.0f); // every effect on
        loadOrFail(processor, wav);

        int mostGrains = 0;
        const Render out = renderBlocks(
            processor, 100,
            [&](int b, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
            {
                mostGrains = std::max(mostGrains, processor.getActiveGrainCount());
                for (int ch = 0; ch < c.inputs; ++ch)
                    for (int i = 0; i < blockSize; ++i)
                        buffer.setSample(ch, i,
                                         0.5f * std::sin(0.03f * static_cast<float>(b * blockSize + i)));
                if (b == 1)
                    midi.addEvent(juce::MidiMessage::noteOn(1, 64, 0.8f), 0);
            });
        ASSERT_EQ(out.samples.size(), static_cast<size_t>(100 * blockSize * c.outputs)) << c.what;
        EXPECT_TRUE(
            std::all_of(out.samples.begin(), out.samples.end(), [](float v) { return std::isfinite(v); }))
            << c.what;
        if (c.sounds)
            EXPECT_GT(peak(out), 1e-4f) << c.what;
        else
        {
            EXPECT_EQ(peak(out), 0.0f) << c.what;
            EXPECT_EQ(mostGrains, 0) << c.what;
        }
    }
}

} // namespace

namespace
{
// A host may pass any float as a normalised value, NaN included; JUCE's parameters keep it.
TEST(AudioBlock, ParametersSetToNaNByTheHostLeaveTheOutputFinite)
{
    TempFolder temp;
    const juce::File wav = temp.writeWav("tone.wav");
    for (const int source : {0, 1})
    {
        CorvaluneProcessor processor;
        prepare(processor, 2, 2);
        setParameter(processor, "gr_source", static_cast<float>(source));
        loadOrFail(processor, wav);
        renderBlocks(processor, 20);
        // Switches and choices keep their values: a NaN switch reads as off and would silence
        // everything the continuous values feed.
        for (auto* parameter : processor.getParameters())
            if (!parameter->isDiscrete())
                parameter->setValueNotifyingHost(std::numeric_limits<float>::quiet_NaN());
        const Render out = renderBlocks(processor, 50,
                                        [](int b, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
                                        {
                                            for (int i = 0; i < blockSize; ++i)
                                                buffer.setSample(0, i, 0.3f * std::sin(0.05f * i));
                                            if (b == 1)
                                                midi.addEvent(juce::MidiMessage::noteOn(1, 64, 0.8f), 0);
                                        });
        EXPECT_TRUE(std::all_of(out.samples.begin(), out.samples.end(), [](float v) { return std::isfinite(v); }))
            << "source " << source;
    }
}
} // namespace
