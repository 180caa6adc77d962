// The granular engine: voice allocation and envelopes, onset scheduling, grain start and rendering,
// the live ring with its peak history, and the display snapshot. Expected values come from small
// reference computations of the engine's documented formulas; random draws are replayed with a
// juce::Random seeded like the engine.

#include "GranularEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace
{

using crv::GrainSettings;
using crv::GranularEngine;
using crv::LoadedSample;

constexpr double outRate = 48000.0;
constexpr int blockSize = 512;
constexpr juce::int64 defaultSeed = 20240611;
constexpr int ringLength48k = 384001; // trunc(8 * 48000) + 1

// ---- References of the documented formulas ----

double refHann(std::int64_t index)
{
    return 0.5 - 0.5 * std::cos(static_cast<double>(index) * 2.0 * juce::MathConstants<double>::pi / 2047.0);
}

float refWindow(int age, int length)
{
    return static_cast<float>(refHann(static_cast<std::int64_t>(age) * 2047 / length));
}

int refLength(float sizeMs, double rate)
{
    return std::max(static_cast<int>(static_cast<double>(sizeMs) * 0.001 * rate), 16);
}

float refStep(int span, float ms, double rate)
{
    return static_cast<float>(span) / std::max(ms * 0.001f * static_cast<float>(rate), 1.0f);
}

float refAmp(const GrainSettings& s, float envelope, float velocity)
{
    return s.gain * envelope * velocity / std::sqrt(std::max(s.density * s.sizeMs * 0.001f, 1.0f));
}

struct Gains
{
    float left, right;
};

Gains refGains(float amp, float pan)
{
    const float angle = (pan + 1.0f) * juce::MathConstants<float>::pi / 4.0f;
    return {std::cos(angle) * amp * 1.4142135f, std::sin(angle) * amp * 1.4142135f};
}

double refJitteredHop(double hop, double r) { return hop * (1.0 + 0.2 * (2.0 * r - 1.0)); }

float velocityOf(int midiVelocity) { return static_cast<float>(midiVelocity) / 127.0f; }

// Float precision: relative to the value, plus the absolute error of a single-precision window entry.
void expectClose(float actual, float expected, const char* what, int index = -1, float relative = 2.0e-6f)
{
    EXPECT_NEAR(actual, expected, relative * std::abs(expected) + 1.0e-7f) << what << " at " << index;
}

// ---- Fixtures ----

std::unique_ptr<LoadedSample> makeSample(int frames, int channels, double rate,
                                         const std::function<float(int, int)>& value)
{
    auto s = std::make_unique<LoadedSample>();
    s->buffer.setSize(channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int f = 0; f < frames; ++f)
            s->buffer.setSample(c, f, value(c, f));
    s->sampleRate = rate;
    s->name = "fixture.wav";
    return s;
}

std::unique_ptr<LoadedSample> constantSample(float value, int frames = 48000, double rate = outRate)
{
    return makeSample(frames, 1, rate, [value](int, int) { return value; });
}

std::unique_ptr<LoadedSample> noiseSample(int frames, int channels, double rate, juce::int64 seed)
{
    juce::Random random(seed);
    return makeSample(frames, channels, rate,
                      [&random](int, int) { return random.nextFloat() * 2.0f - 1.0f; });
}

// Deterministic settings: no randomness, one grain per second, centred, full gain.
GrainSettings plainSettings()
{
    GrainSettings s;
    s.on = true;
    s.source = 0;
    s.mode = 0;
    s.sizeMs = 100.0f;
    s.density = 1.0f;
    s.pitch = 0.0f;
    s.position = 0.5f;
    s.spray = 0.0f;
    s.pan = 0.0f;
    s.panSpread = 0.0f;
    s.reverse = 0.0f;
    s.pitchRandom = 0.0f;
    s.attackMs = 1.0f;
    s.releaseMs = 100.0f;
    s.gain = 1.0f;
    return s;
}

// Everything random and the pool saturated.
GrainSettings heaviestSettings()
{
    GrainSettings s = plainSettings();
    s.mode = 2;
    s.sizeMs = 1000.0f;
    s.density = 200.0f;
    s.pitchRandom = 12.0f;
    s.reverse = 0.5f;
    s.spray = 1.0f;
    s.panSpread = 1.0f;
    s.gain = 4.0f;
    s.releaseMs = 600.0f;
    return s;
}

struct Event
{
    int position;
    juce::MidiMessage message;
};

juce::MidiBuffer midiOf(std::initializer_list<Event> events)
{
    juce::MidiBuffer buffer;
    for (const auto& e : events)
        buffer.addEvent(e.message, e.position);
    return buffer;
}

juce::MidiMessage noteOn(int note, int velocity = 100)
{
    return juce::MidiMessage::noteOn(1, note, static_cast<juce::uint8>(velocity));
}

juce::MidiMessage noteOff(int note) { return juce::MidiMessage::noteOff(1, note); }

juce::MidiBuffer sixteenNotes(int position = 0, int velocity = 100)
{
    juce::MidiBuffer buffer;
    for (int i = 0; i < 16; ++i)
        buffer.addEvent(noteOn(60 + i, velocity), position);
    return buffer;
}

// A recognisable live signal: every ring index holds a value that tells which input sample it was.
float liveValue(int channel, std::int64_t n)
{
    return static_cast<float>(n % 997) / 997.0f - 0.5f + 0.25f * static_cast<float>(channel);
}

struct Rig
{
    explicit Rig(int channels = 2, double rate = outRate, juce::int64 seed = defaultSeed)
    {
        engine.prepare(rate);
        engine.setRandomSeed(seed);
        output.setSize(channels, blockSize);
    }

    void use(std::unique_ptr<LoadedSample> s)
    {
        sample = std::move(s);
        engine.setSample(sample.get());
    }

    void run(const GrainSettings& s, const juce::MidiBuffer& midi = {}, int numSamples = blockSize)
    {
        if (output.getNumSamples() != numSamples)
            output.setSize(output.getNumChannels(), numSamples);
        output.clear();
        engine.process(output, midi, s);
    }

    // Pushes liveValue in blocks, as the processor does.
    void feed(int numSamples, int channels = 1)
    {
        juce::AudioBuffer<float> chunk(channels, blockSize);
        for (int done = 0; done < numSamples;)
        {
            const int n = std::min(blockSize, numSamples - done);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < n; ++i)
                    chunk.setSample(c, i, liveValue(c, fed + i));
            engine.pushLiveInput(chunk, channels, n);
            fed += n;
            done += n;
        }
    }

    const GranularEngine::Voice& voice(int i) const { return engine.getVoice(i); }
    const GranularEngine::Grain& grain(int i) const { return engine.getGrain(i); }

    int activeSlots() const
    {
        int n = 0;
        for (int i = 0; i < GranularEngine::numGrains; ++i)
            n += engine.getGrain(i).active ? 1 : 0;
        return n;
    }

    int voiceWithNote(int note) const
    {
        for (int i = 0; i < GranularEngine::numNoteVoices; ++i)
            if (engine.getVoice(i).active && engine.getVoice(i).note == note)
                return i;
        return -1;
    }

    GranularEngine engine;
    juce::AudioBuffer<float> output;
    std::unique_ptr<LoadedSample> sample;
    std::int64_t fed = 0;
};

// Walks the slots as the display snapshot is documented to and compares every listed grain.
struct DisplayCheck
{
    int listable = 0;
    int lastListedSlot = -1;
};

DisplayCheck checkDisplayAgainstSlots(const Rig& rig)
{
    crv::GrainDisplay shown;
    rig.engine.getGrainDisplay(shown);

    const auto& engine = rig.engine;
    const int ring = engine.getLiveRingLength();
    const int fill = engine.getLiveFill();
    const int frames = engine.getSample() != nullptr ? engine.getSample()->buffer.getNumSamples() : 0;

    DisplayCheck result;
    int listed = 0;
    for (int slot = 0; slot < GranularEngine::numGrains; ++slot)
    {
        const auto& g = engine.getGrain(slot);
        if (!g.active || g.length <= 0)
            continue;
        float position = 0.0f;
        if (g.live)
        {
            if (fill <= 0 || ring <= 0)
                continue;
            const double L = static_cast<double>(ring);
            double d = static_cast<double>(engine.getLiveWritePos()) - g.readPos;
            d -= std::floor(d / L) * L;
            position = 1.0f - juce::jlimit(0.0f, 1.0f, static_cast<float>(d / static_cast<double>(fill)));
        }
        else
        {
            if (frames <= 1)
                continue;
            position =
                juce::jlimit(0.0f, 1.0f, static_cast<float>(g.readPos / static_cast<double>(frames - 1)));
        }
        ++result.listable;
        if (listed == crv::maxDisplayGrains)
            continue;

        const float intensity = std::min(
            4.0f * refWindow(std::min(g.age, g.length - 1), g.length) * std::max(g.gainL, g.gainR), 1.0f);
        const float cycle = static_cast<float>(slot) * 0.618034f;
        EXPECT_FLOAT_EQ(shown.positions[listed], position) << "slot " << slot;
        EXPECT_NEAR(shown.intensities[listed], intensity, 1.0e-5f) << "slot " << slot;
        EXPECT_FLOAT_EQ(shown.heights[listed], cycle - std::floor(cycle)) << "slot " << slot;
        result.lastListedSlot = slot;
        ++listed;
    }
    EXPECT_EQ(shown.count, std::min(result.listable, crv::maxDisplayGrains));
    return result;
}

// ---- Voices ----

TEST(GranularVoices, BlockIsSplitAtMidiEvents)
{
    Rig rig;
    rig.use(constantSample(1.0f));
    auto s = plainSettings();
    s.mode = 2; // the drone sounds from the start of the block, the notes from their events
    rig.run(s, midiOf({{10, noteOn(60, 100)}, {10, noteOn(64, 80)}, {600, noteOn(67, 90)}}));

    // [0, 10) is rendered first: the drone's grain starts there with a 10-sample attack step.
    const auto& droneGrain = rig.grain(0);
    ASSERT_TRUE(droneGrain.active);
    EXPECT_EQ(droneGrain.age, blockSize);
    const float droneEnvelope = refStep(10, s.attackMs, outRate);
    EXPECT_FLOAT_EQ(droneGrain.gainL, refGains(refAmp(s, droneEnvelope, 1.0f), 0.0f).left);

    // Both events at 10 are applied before [10, 512), whose grains start at its first sample.
    const float noteEnvelope = std::min(refStep(blockSize - 10, s.attackMs, outRate), 1.0f);
    const struct
    {
        int slot;
        int velocity;
    } noteGrains[] = {{1, 100}, {2, 80}};
    for (const auto& n : noteGrains)
    {
        const auto& g = rig.grain(n.slot);
        ASSERT_TRUE(g.active) << n.slot;
        EXPECT_EQ(g.age, blockSize - 10) << n.slot;
        expectClose(g.gainL, refGains(refAmp(s, noteEnvelope, velocityOf(n.velocity)), 0.0f).left, "gainL",
                    n.slot);
    }
    EXPECT_EQ(rig.engine.getActiveGrainCount(), 3);

    // The event at 600 is applied at 512 with nothing left to render.
    const auto& late = rig.voice(2);
    EXPECT_TRUE(late.active);
    EXPECT_EQ(late.note, 67);
    EXPECT_EQ(late.envelope, 0.0f);
    EXPECT_EQ(late.nextOnset, 0.0);
    EXPECT_FALSE(rig.grain(3).active);

    // Its first grain comes at the start of the next block.
    rig.run(s);
    const auto& lateGrain = rig.grain(3);
    ASSERT_TRUE(lateGrain.active);
    EXPECT_EQ(lateGrain.age, blockSize);
    expectClose(lateGrain.gainL, refGains(refAmp(s, 1.0f, velocityOf(90)), 0.0f).left, "late gainL");
}

TEST(GranularVoices, MidiEventsInEachMode)
{
    const struct
    {
        const char* what;
        int mode;
        juce::MidiMessage message;
        bool releases60;
        bool releases62;
        bool starts64;
    } cases[] = {
        {"velocity-0 note-on", 1, noteOn(60, 0), true, false, false},
        {"note-off, MIDI Notes", 1, noteOff(60), true, false, false},
        {"note-off, Drone + Notes", 2, noteOff(60), true, false, false},
        {"note-off on another channel", 1, juce::MidiMessage::noteOff(9, 60), true, false, false},
        {"note-off, Drone", 0, noteOff(60), true, true, false},
        {"note-on, Drone", 0, noteOn(64), true, true, false},
        {"note-on, MIDI Notes", 1, noteOn(64), false, false, true},
        {"note-on, Drone + Notes", 2, noteOn(64), false, false, true},
        {"all notes off", 1, juce::MidiMessage::allNotesOff(1), true, true, false},
        {"all sound off", 2, juce::MidiMessage::allSoundOff(1), true, true, false},
        {"controller", 1, juce::MidiMessage::controllerEvent(1, 7, 100), false, false, false},
    };
    for (const auto& c : cases)
    {
        Rig rig;
        auto s = plainSettings();
        s.mode = 1;
        s.releaseMs = 1000.0f;
        rig.run(s, midiOf({{0, noteOn(60)}, {0, noteOn(62)}}));
        ASSERT_EQ(rig.voiceWithNote(60), 0) << c.what;
        ASSERT_EQ(rig.voiceWithNote(62), 1) << c.what;

        s.mode = c.mode;
        rig.run(s, midiOf({{100, c.message}}));
        EXPECT_TRUE(rig.voice(0).active) << c.what;
        EXPECT_TRUE(rig.voice(1).active) << c.what;
        EXPECT_EQ(rig.voice(0).releasing, c.releases60) << c.what;
        EXPECT_EQ(rig.voice(1).releasing, c.releases62) << c.what;
        EXPECT_EQ(rig.voiceWithNote(64) >= 0, c.starts64) << c.what;
        if (c.mode != 1)
        {
            // MIDI never touches the drone.
            EXPECT_TRUE(rig.voice(GranularEngine::droneVoice).active) << c.what;
            EXPECT_FALSE(rig.voice(GranularEngine::droneVoice).releasing) << c.what;
            EXPECT_EQ(rig.voice(GranularEngine::droneVoice).note, -1) << c.what;
        }
    }
}

TEST(GranularVoices, SecondNoteOnRetriggersTheSameVoice)
{
    Rig rig;
    rig.use(constantSample(0.5f));
    auto s = plainSettings();
    s.mode = 1;
    s.attackMs = 1000.0f;
    s.releaseMs = 1000.0f;
    rig.run(s, midiOf({{0, noteOn(60, 100)}}));

    // Released at 100, struck again at 200.
    rig.run(s, midiOf({{100, noteOff(60)}, {200, noteOn(60, 50)}}));

    float envelope = std::min(refStep(blockSize, s.attackMs, outRate), 1.0f);
    envelope = std::min(envelope + refStep(100, s.attackMs, outRate), 1.0f);
    envelope -= refStep(100, s.releaseMs, outRate);
    envelope = std::min(envelope + refStep(blockSize - 200, s.attackMs, outRate), 1.0f);

    // The first grain drew pitch, reverse, spray and pan, then the onset jitter.
    juce::Random draws(defaultSeed);
    for (int i = 0; i < 4; ++i)
        draws.nextFloat();
    const double onset = refJitteredHop(outRate / 1.0, draws.nextDouble()) - 2.0 * blockSize;

    const auto& v = rig.voice(0);
    EXPECT_TRUE(v.active);
    EXPECT_FALSE(v.releasing);
    EXPECT_EQ(v.note, 60);
    EXPECT_FLOAT_EQ(v.velocity, velocityOf(50));
    EXPECT_EQ(v.stamp, 2u);
    EXPECT_FLOAT_EQ(v.envelope, envelope);
    EXPECT_NEAR(v.nextOnset, onset, 1.0e-6);
    EXPECT_FALSE(rig.voice(1).active);
    EXPECT_EQ(rig.engine.getActiveGrainCount(), 1);
}

TEST(GranularVoices, SoundingNoteIsFoundBeforeAFreeVoiceIsTaken)
{
    Rig rig;
    auto s = plainSettings();
    s.mode = 1;
    s.releaseMs = 1.0f;
    rig.run(s, midiOf({{0, noteOn(50)}, {0, noteOn(60)}}));
    rig.run(s, midiOf({{0, noteOff(50)}}));
    ASSERT_FALSE(rig.voice(0).active);

    rig.run(s, midiOf({{0, noteOn(60, 30)}}));
    EXPECT_FALSE(rig.voice(0).active);
    EXPECT_EQ(rig.voice(1).note, 60);
    EXPECT_FLOAT_EQ(rig.voice(1).velocity, velocityOf(30));
    EXPECT_EQ(rig.voice(1).stamp, 3u);
}

void expectFreshVoice(const Rig& rig, int index, int note, std::uint32_t stamp)
{
    const auto& v = rig.voice(index);
    EXPECT_TRUE(v.active) << index;
    EXPECT_FALSE(v.releasing) << index;
    EXPECT_EQ(v.note, note) << index;
    EXPECT_EQ(v.envelope, 0.0f) << index;
    EXPECT_EQ(v.nextOnset, 0.0) << index;
    EXPECT_EQ(v.stamp, stamp) << index;
}

TEST(GranularVoices, StealsTheOldestStartWhenNoneReleases)
{
    Rig rig;
    rig.use(constantSample(0.5f));
    auto s = plainSettings();
    s.mode = 1;
    rig.run(s, sixteenNotes());                             // stamps 1..16 on voices 0..15
    rig.run(s, midiOf({{0, noteOn(60)}, {0, noteOn(62)}})); // voices 0 and 2 renewed: stamps 17, 18

    // Events at the block end: nothing is rendered after them, so the stolen voices show their restart.
    rig.run(s, midiOf({{blockSize, noteOn(80)}, {blockSize, noteOn(81)}, {blockSize, noteOn(82)}}));
    expectFreshVoice(rig, 1, 80, 19);
    expectFreshVoice(rig, 3, 81, 20);
    expectFreshVoice(rig, 4, 82, 21);
    EXPECT_EQ(rig.voice(0).note, 60);
    EXPECT_EQ(rig.voice(2).note, 62);
}

TEST(GranularVoices, StealsTheQuietestReleasingVoice)
{
    Rig rig;
    auto s = plainSettings();
    s.mode = 1;
    s.releaseMs = 100.0f;
    rig.run(s, sixteenNotes());
    // Voice 9 releases from 0, voices 3 and 12 from 256: 9 is quietest, 3 and 12 tie.
    rig.run(s, midiOf({{0, noteOff(69)}, {256, noteOff(63)}, {256, noteOff(72)}}));
    ASSERT_LT(rig.voice(9).envelope, rig.voice(3).envelope);
    ASSERT_EQ(rig.voice(3).envelope, rig.voice(12).envelope);

    rig.run(s, midiOf({{blockSize, noteOn(90)},
                       {blockSize, noteOn(91)},
                       {blockSize, noteOn(92)},
                       {blockSize, noteOn(93)}}));
    expectFreshVoice(rig, 9, 90, 17);
    expectFreshVoice(rig, 3, 91, 18);
    expectFreshVoice(rig, 12, 92, 19);
    // No voice releases any more: the oldest start goes.
    expectFreshVoice(rig, 0, 93, 20);
}

TEST(GranularVoices, EnvelopeMovesOncePerSpan)
{
    const struct
    {
        const char* what;
        int span;
        float attackMs;
        float releaseMs;
        bool releasing;
    } cases[] = {
        {"1 ms attack, 512-sample span", 512, 1.0f, 100.0f, false},
        {"1 ms attack, 10-sample span", 10, 1.0f, 100.0f, false},
        {"1 ms attack, 47-sample span", 47, 1.0f, 100.0f, false},
        {"10 ms attack, 100-sample span", 100, 10.0f, 100.0f, false},
        {"zero attack", 10, 0.0f, 100.0f, false},
        {"100 ms release, 512-sample span", 512, 1.0f, 100.0f, true},
        {"5 ms release, 10-sample span", 10, 1.0f, 5.0f, true},
        {"5 ms release in one span of its length", 240, 1.0f, 5.0f, true},
        {"5 ms release, 512-sample span", 512, 1.0f, 5.0f, true},
    };
    for (const auto& c : cases)
    {
        Rig rig;
        auto s = plainSettings();
        s.attackMs = c.attackMs;
        s.releaseMs = c.releaseMs;
        float expected = 0.0f;
        if (c.releasing)
        {
            rig.run(s);
            ASSERT_EQ(rig.voice(GranularEngine::droneVoice).envelope, 1.0f) << c.what;
            s.mode = 1;
            expected = 1.0f - refStep(c.span, c.releaseMs, outRate);
        }
        else
            expected = std::min(refStep(c.span, c.attackMs, outRate), 1.0f);

        rig.run(s, {}, c.span);
        const auto& drone = rig.voice(GranularEngine::droneVoice);
        EXPECT_EQ(drone.active, expected > 0.0f) << c.what;
        if (expected > 0.0f)
        {
            EXPECT_FLOAT_EQ(drone.envelope, expected) << c.what;
        }
    }
}

TEST(GranularVoices, DroneFadesOutOverTheReleaseTime)
{
    Rig rig;
    auto s = plainSettings();
    s.releaseMs = 100.0f; // 4800 samples: 10 blocks of 512
    rig.run(s);
    ASSERT_EQ(rig.voice(GranularEngine::droneVoice).envelope, 1.0f);

    s.mode = 1;
    float expected = 1.0f;
    int blocks = 0;
    while (blocks < 100)
    {
        rig.run(s);
        ++blocks;
        expected -= refStep(blockSize, s.releaseMs, outRate);
        const auto& drone = rig.voice(GranularEngine::droneVoice);
        if (expected <= 0.0f)
        {
            EXPECT_FALSE(drone.active);
            break;
        }
        ASSERT_TRUE(drone.active) << blocks;
        EXPECT_TRUE(drone.releasing) << blocks;
        EXPECT_FLOAT_EQ(drone.envelope, expected) << blocks;
    }
    EXPECT_EQ(blocks, (4800 + blockSize - 1) / blockSize);
}

TEST(GranularVoices, DroneResumesFromItsCurrentLevel)
{
    Rig rig;
    rig.use(constantSample(0.5f));
    auto s = plainSettings();
    s.attackMs = 1000.0f;
    s.releaseMs = 1000.0f;
    float expected = 0.0f;
    for (int i = 0; i < 3; ++i)
    {
        rig.run(s);
        expected = std::min(expected + refStep(blockSize, s.attackMs, outRate), 1.0f);
    }
    s.mode = 1;
    rig.run(s);
    expected -= refStep(blockSize, s.releaseMs, outRate);
    ASSERT_TRUE(rig.voice(GranularEngine::droneVoice).releasing);

    s.mode = 0;
    rig.run(s);
    expected = std::min(expected + refStep(blockSize, s.attackMs, outRate), 1.0f);
    const auto& drone = rig.voice(GranularEngine::droneVoice);
    EXPECT_TRUE(drone.active);
    EXPECT_FALSE(drone.releasing);
    EXPECT_FLOAT_EQ(drone.envelope, expected);
    // Its onset countdown went on: no second grain at the start of the block.
    EXPECT_GT(drone.nextOnset, 0.0);
    EXPECT_EQ(rig.engine.getActiveGrainCount(), 1);
}

TEST(GranularVoices, SwitchedOffReleasesEverythingAndStartsNoGrain)
{
    Rig rig;
    rig.use(constantSample(0.5f));
    auto s = plainSettings();
    s.mode = 2;
    s.sizeMs = 50.0f;  // 2400 samples
    s.density = 20.0f; // the next onsets come within the next six blocks
    s.releaseMs = 1000.0f;
    rig.run(s, midiOf({{0, noteOn(60)}, {0, noteOn(64)}}));
    ASSERT_EQ(rig.activeSlots(), 3);

    s.on = false;
    rig.run(s, midiOf({{0, noteOn(67)}}));
    for (const int v : {0, 1, GranularEngine::droneVoice})
    {
        EXPECT_TRUE(rig.voice(v).active) << v;
        EXPECT_TRUE(rig.voice(v).releasing) << v;
    }
    EXPECT_EQ(rig.voiceWithNote(67), -1);
    // The grains already sounding go on.
    EXPECT_EQ(rig.engine.getActiveGrainCount(), 3);
    for (int slot = 0; slot < 3; ++slot)
        EXPECT_EQ(rig.grain(slot).age, 2 * blockSize) << slot;
    EXPECT_GT(rig.output.getMagnitude(0, 0, blockSize), 0.0f);

    float releasingEnvelope = 1.0f - refStep(blockSize, s.releaseMs, outRate);
    const int length = refLength(s.sizeMs, outRate);
    for (int block = 2; block < 10; ++block)
    {
        rig.run(s);
        releasingEnvelope -= refStep(blockSize, s.releaseMs, outRate);
        EXPECT_FALSE(rig.grain(3).active) << block;
        const bool sounding = (block + 1) * blockSize < length;
        EXPECT_EQ(rig.activeSlots(), sounding ? 3 : 0) << block;
        if (block * blockSize >= length)
        {
            EXPECT_EQ(rig.output.getMagnitude(0, 0, blockSize), 0.0f) << block;
        }
    }
    for (const int v : {0, 1, GranularEngine::droneVoice})
        EXPECT_EQ(rig.voice(v).nextOnset, 0.0) << v;

    // Back on: the first grains come at the start of the block, at the voices' current levels.
    s.on = true;
    rig.run(s);
    releasingEnvelope -= refStep(blockSize, s.releaseMs, outRate);
    for (int slot = 0; slot < 3; ++slot)
        EXPECT_EQ(rig.grain(slot).age, blockSize) << slot;
    expectClose(rig.grain(0).gainL, refGains(refAmp(s, releasingEnvelope, velocityOf(100)), 0.0f).left,
                "gainL");
    EXPECT_FALSE(rig.voice(GranularEngine::droneVoice).releasing);
}

// ---- Scheduling ----

TEST(GranularScheduling, OnsetSpacingAtDensityOne)
{
    for (const juce::int64 seed : {1, 42, 9001, 123456789})
    {
        Rig rig(2, outRate, seed);
        rig.use(constantSample(0.5f));
        auto s = plainSettings();
        s.sizeMs = 20.0f; // shorter than a hop, so each grain takes slot 0 again

        juce::Random draws(seed);
        for (int i = 0; i < 4; ++i)
            draws.nextFloat();
        const double second = refJitteredHop(outRate, draws.nextDouble());

        rig.run(s);
        ASSERT_TRUE(rig.grain(0).active) << seed;
        EXPECT_EQ(rig.grain(0).age, blockSize) << seed;

        int block = 1;
        for (; block < 200; ++block)
        {
            rig.run(s);
            if (rig.grain(0).active && rig.grain(0).age <= blockSize)
                break;
        }
        const int observed = block * blockSize + (blockSize - rig.grain(0).age);
        EXPECT_GE(observed, 38400) << seed;
        EXPECT_LE(observed, 57600) << seed;
        EXPECT_EQ(observed, static_cast<int>(second)) << seed;
    }
}

TEST(GranularScheduling, DrawsPerOnset)
{
    // Each onset draws pitch, reverse, spray and pan, then the jitter; the pan draw is skipped when
    // the grain cannot start after the first three, and nothing is drawn without a grain source.
    const struct
    {
        const char* what;
        int source;
        bool hasSample;
        int liveFill;
        float gain;
        int floatsBeforeJitter; // -1: no onset at all
        bool starts;
    } cases[] = {
        {"grain started", 0, true, 0, 1.0f, 4, true},
        {"just loud enough", 0, true, 0, 2.0e-5f, 4, true},
        {"too quiet", 0, true, 0, 0.9e-5f, 3, false},
        {"live window too small", 1, false, 4801, 1.0f, 3, false},
        {"no grain source", 0, false, 0, 1.0f, -1, false},
    };
    for (const auto& c : cases)
    {
        Rig rig;
        if (c.hasSample)
            rig.use(constantSample(0.5f));
        rig.feed(c.liveFill);
        auto s = plainSettings();
        s.source = c.source;
        s.gain = c.gain;
        rig.run(s);

        double expected = 0.0;
        if (c.floatsBeforeJitter >= 0)
        {
            juce::Random draws(defaultSeed);
            for (int i = 0; i < c.floatsBeforeJitter; ++i)
                draws.nextFloat();
            expected = refJitteredHop(outRate, draws.nextDouble()) - blockSize;
        }
        EXPECT_DOUBLE_EQ(rig.voice(GranularEngine::droneVoice).nextOnset, expected) << c.what;
        EXPECT_EQ(rig.engine.getActiveGrainCount(), c.starts ? 1 : 0) << c.what;
    }
}

TEST(GranularScheduling, FullPoolDropsOnsets)
{
    Rig rig;
    rig.use(noiseSample(96000, 2, outRate, 3));
    auto s = heaviestSettings(); // 1000 ms grains: none ends within the 40 blocks below
    const double hop = outRate / 200.0;

    // Replay: voices in index order; an onset with a free slot draws four floats, every onset the jitter.
    juce::Random draws(defaultSeed);
    double next[GranularEngine::numVoices] = {};
    int used = 0;
    for (int block = 0; block < 40; ++block)
    {
        rig.run(s, block == 0 ? sixteenNotes(0, 127) : juce::MidiBuffer{});
        for (double& onset : next)
        {
            while (onset < blockSize)
            {
                if (used < GranularEngine::numGrains)
                {
                    for (int i = 0; i < 4; ++i)
                        draws.nextFloat();
                    ++used;
                }
                onset += refJitteredHop(hop, draws.nextDouble());
            }
            onset = std::max(onset - blockSize, 0.0);
        }
        for (int v = 0; v < GranularEngine::numVoices; ++v)
            ASSERT_DOUBLE_EQ(rig.voice(v).nextOnset, next[v]) << "block " << block << " voice " << v;
        ASSERT_EQ(rig.engine.getActiveGrainCount(), used) << "block " << block;
    }
    ASSERT_EQ(used, GranularEngine::numGrains);
    EXPECT_EQ(rig.activeSlots(), GranularEngine::numGrains);

    // Dropped onsets leave the sounding grains alone.
    std::vector<int> ages;
    for (int i = 0; i < GranularEngine::numGrains; ++i)
        ages.push_back(rig.grain(i).age);
    rig.run(s);
    EXPECT_EQ(rig.engine.getActiveGrainCount(), GranularEngine::numGrains);
    for (int i = 0; i < GranularEngine::numGrains; ++i)
        EXPECT_EQ(rig.grain(i).age, ages[static_cast<size_t>(i)] + blockSize) << i;
}

// ---- Grains ----

TEST(GranularGrains, RandomisedGrainsFollowTheirDraws)
{
    constexpr int frames = 48000;
    constexpr double sampleRate = 44100.0;
    for (const juce::int64 seed : {7, 31337})
    {
        Rig rig(2, outRate, seed);
        rig.use(constantSample(0.5f, frames, sampleRate));
        auto s = plainSettings();
        // 624-sample grains and hops of 1280..1920 samples: a grain outlasts its first block and is
        // gone before the block of the next onset, so every grain lands in slot 0.
        s.sizeMs = 13.0f;
        s.density = 30.0f;
        s.pitch = 3.0f;
        s.pitchRandom = 5.0f;
        s.reverse = 0.5f;
        s.position = 0.4f;
        s.spray = 0.8f;
        s.pan = -0.2f;
        s.panSpread = 0.7f;
        s.gain = 0.9f;
        const int length = refLength(s.sizeMs, outRate);
        const double hop = outRate / static_cast<double>(s.density);

        juce::Random draws(seed);
        double next = 0.0;
        int forward = 0, reversed = 0;
        for (int block = 0; block < 150; ++block)
        {
            bool spawned = false;
            int offset = 0;
            double speed = 0.0, start = 0.0;
            Gains gains{};
            while (next < blockSize)
            {
                spawned = true;
                offset = static_cast<int>(next);
                const float r1 = draws.nextFloat();
                const float semitones = s.pitch + (2.0f * r1 - 1.0f) * s.pitchRandom;
                speed = std::pow(2.0, static_cast<double>(semitones) / 12.0) * sampleRate / outRate;
                const double span = length * speed;
                const bool isReversed = draws.nextFloat() < s.reverse;
                const float p =
                    juce::jlimit(0.0f, 1.0f, s.position + (2.0f * draws.nextFloat() - 1.0f) * s.spray * 0.5f);
                start = juce::jlimit(0.0, std::max(frames - 1 - span, 0.0),
                                     static_cast<double>(p) * (frames - 1.0) - span / 2.0);
                if (isReversed)
                {
                    start += span;
                    speed = -speed;
                }
                (isReversed ? reversed : forward) += 1;
                const float pan =
                    juce::jlimit(-1.0f, 1.0f, s.pan + (2.0f * draws.nextFloat() - 1.0f) * s.panSpread);
                gains = refGains(refAmp(s, 1.0f, 1.0f), pan);
                next += refJitteredHop(hop, draws.nextDouble());
            }
            next = std::max(next - blockSize, 0.0);

            rig.run(s);
            ASSERT_DOUBLE_EQ(rig.voice(GranularEngine::droneVoice).nextOnset, next)
                << seed << " block " << block;
            if (!spawned)
                continue;
            const auto& g = rig.grain(0);
            ASSERT_TRUE(g.active) << seed << " block " << block;
            EXPECT_EQ(g.age, blockSize - offset) << block;
            EXPECT_EQ(g.length, length) << block;
            EXPECT_DOUBLE_EQ(g.speed, speed) << block;
            EXPECT_NEAR(g.readPos, start + g.age * speed, 1.0e-6) << block;
            expectClose(g.gainL, gains.left, "gainL", block);
            expectClose(g.gainR, gains.right, "gainR", block);
            EXPECT_FALSE(g.live);
        }
        // The fixture exercised both directions.
        ASSERT_GT(forward, 5);
        ASSERT_GT(reversed, 5);
    }
}

TEST(GranularGrains, SpeedFollowsNotePitchAndRates)
{
    const struct
    {
        const char* what;
        int note; // -1: the drone
        float pitch;
        double sampleRate;
        double outputRate;
        int source;
        float reverse;
    } cases[] = {
        {"note 72 is an octave up", 72, 0.0f, 48000.0, 48000.0, 0, 0.0f},
        {"48 kHz sample at 44.1 kHz", 60, 0.0f, 48000.0, 44100.0, 0, 0.0f},
        {"note 48 is an octave down", 48, 0.0f, 48000.0, 48000.0, 0, 0.0f},
        {"pitch adds to the note", 55, 12.0f, 48000.0, 48000.0, 0, 0.0f},
        {"drone has no note offset", -1, -12.0f, 22050.0, 48000.0, 0, 0.0f},
        {"live source plays at the output rate", 72, 0.0f, 44100.0, 48000.0, 1, 0.0f},
        {"reversed grain runs backwards", 72, 0.0f, 48000.0, 48000.0, 0, 1.0f},
    };
    for (const auto& c : cases)
    {
        Rig rig(2, c.outputRate);
        rig.use(constantSample(0.5f, 48000, c.sampleRate));
        rig.feed(static_cast<int>(c.outputRate));
        auto s = plainSettings();
        s.sizeMs = 20.0f; // outlasts the block
        s.pitch = c.pitch;
        s.source = c.source;
        s.reverse = c.reverse;
        s.mode = c.note < 0 ? 0 : 1;
        rig.run(s, c.note < 0 ? juce::MidiBuffer{} : midiOf({{0, noteOn(c.note)}}));

        const float semitones = static_cast<float>(c.note < 0 ? 0 : c.note - 60) + c.pitch;
        const double sourceRate = c.source == 1 ? c.outputRate : c.sampleRate;
        const double speed = std::pow(2.0, static_cast<double>(semitones) / 12.0) * sourceRate / c.outputRate;
        ASSERT_TRUE(rig.grain(0).active) << c.what;
        EXPECT_DOUBLE_EQ(rig.grain(0).speed, c.reverse > 0.0f ? -speed : speed) << c.what;
        EXPECT_EQ(rig.grain(0).live, c.source == 1) << c.what;
    }
}

TEST(GranularGrains, AmplitudeAndPanLaw)
{
    const struct
    {
        const char* what;
        float density;
        float sizeMs;
        float gain;
        int velocity;
        float pan;
    } cases[] = {
        {"density 400 with 2000 ms grains", 400.0f, 2000.0f, 1.0f, 127, 0.0f},
        {"a lone grain", 1.0f, 100.0f, 1.0f, 127, 0.0f},
        {"three overlapping grains", 25.0f, 120.0f, 0.5f, 127, 0.0f},
        {"half velocity", 1.0f, 100.0f, 1.0f, 64, 0.0f},
        {"hard left", 1.0f, 100.0f, 1.0f, 127, -1.0f},
        {"hard right", 1.0f, 100.0f, 1.0f, 127, 1.0f},
        {"half right", 10.0f, 50.0f, 2.0f, 100, 0.5f},
    };
    for (const auto& c : cases)
    {
        Rig rig;
        rig.use(constantSample(0.5f, 192000));
        auto s = plainSettings();
        s.mode = 1;
        s.density = c.density;
        s.sizeMs = c.sizeMs;
        s.gain = c.gain;
        s.pan = c.pan;
        rig.run(s, midiOf({{0, noteOn(60, c.velocity)}}));

        const Gains expected = refGains(refAmp(s, 1.0f, velocityOf(c.velocity)), c.pan);
        ASSERT_TRUE(rig.grain(0).active) << c.what;
        expectClose(rig.grain(0).gainL, expected.left, c.what);
        expectClose(rig.grain(0).gainR, expected.right, c.what);
    }
}

TEST(GranularGrains, SingleCentredGrainTracesTheWindow)
{
    Rig rig;
    for (int i = 0; i < GranularEngine::hannSize; ++i)
        EXPECT_NEAR(rig.engine.getHann(i), refHann(i), 1.0e-6) << i;
    EXPECT_EQ(rig.engine.getHann(0), 0.0f);
    EXPECT_EQ(rig.engine.getHann(2047), 0.0f);

    constexpr float level = 0.5f;
    rig.use(constantSample(level));
    auto s = plainSettings();
    s.sizeMs = 20.0f;
    s.gain = 0.8f;
    const int length = refLength(s.sizeMs, outRate);
    const float amp = refAmp(s, 1.0f, 1.0f);
    for (int block = 0; block < 3; ++block)
    {
        rig.run(s);
        for (int i = 0; i < blockSize; ++i)
        {
            const int age = block * blockSize + i;
            const float expected = age < length ? level * refWindow(age, length) * amp : 0.0f;
            expectClose(rig.output.getSample(0, i), expected, "left", age);
            expectClose(rig.output.getSample(1, i), expected, "right", age);
        }
    }
}

TEST(GranularGrains, SampleWindowAtTheEdges)
{
    // A 60 kHz sample at 48 kHz plays 1.25 frames per output sample; 16-sample grains span 20 frames.
    constexpr double sampleRate = 60000.0;
    constexpr int length = 16;
    constexpr double speed = 1.25;
    const struct
    {
        const char* what;
        int frames;
        float position;
        bool reversed;
        double start;
    } cases[] = {
        {"10 frames, position 0", 10, 0.0f, false, 0.0},
        {"10 frames, position 0.5", 10, 0.5f, false, 0.0},
        {"10 frames, position 1", 10, 1.0f, false, 0.0},
        {"10 frames, reversed", 10, 0.5f, true, 20.0},
        {"11 frames: the last frame is never read", 11, 0.5f, false, 0.0},
        {"reversed at position 0", 1000, 0.0f, true, 20.0},
        {"reversed in the middle", 1000, 0.5f, true, 509.5},
        {"forward at the end", 1000, 1.0f, false, 979.0},
    };
    for (const auto& c : cases)
    {
        Rig rig;
        rig.use(makeSample(c.frames, 1, sampleRate,
                           [](int, int frame) { return 1.0f + static_cast<float>(frame); }));
        auto s = plainSettings();
        s.sizeMs = 0.1f;
        s.position = c.position;
        s.reverse = c.reversed ? 1.0f : 0.0f;
        rig.run(s);
        ASSERT_EQ(refLength(s.sizeMs, outRate), length);

        const float gain = refGains(refAmp(s, 1.0f, 1.0f), 0.0f).left;
        const double lastReadable = c.frames - 1.0;
        for (int i = 0; i < blockSize; ++i)
        {
            float expected = 0.0f;
            const double x = c.start + i * (c.reversed ? -speed : speed);
            if (i < length && x >= 0.0 && x < lastReadable)
                expected = static_cast<float>(1.0 + x) * refWindow(i, length) * gain; // linear ramp
            expectClose(rig.output.getSample(0, i), expected, c.what, i, 1.0e-5f);
            expectClose(rig.output.getSample(1, i), expected, c.what, i, 1.0e-5f);
        }
    }
}

TEST(GranularGrains, MonoOutputMixesBothSides)
{
    {
        SCOPED_TRACE("stereo source, off centre");
        Rig stereo(2), mono(1);
        stereo.use(makeSample(48000, 2, outRate, [](int c, int) { return c == 0 ? 0.6f : -0.3f; }));
        mono.use(makeSample(48000, 2, outRate, [](int c, int) { return c == 0 ? 0.6f : -0.3f; }));
        auto s = plainSettings();
        s.density = 50.0f;
        s.sizeMs = 30.0f;
        s.pan = 0.4f;
        s.panSpread = 0.3f;
        for (int block = 0; block < 6; ++block)
        {
            stereo.run(s);
            mono.run(s);
            for (int i = 0; i < blockSize; ++i)
                EXPECT_NEAR(mono.output.getSample(0, i),
                            (stereo.output.getSample(0, i) + stereo.output.getSample(1, i)) * 0.5f, 1.0e-6f)
                    << block << ":" << i;
        }
        EXPECT_GT(mono.output.getMagnitude(0, 0, blockSize), 0.0f);
    }
    {
        SCOPED_TRACE("mono source, centred");
        Rig stereo(2), mono(1);
        stereo.use(constantSample(0.7f));
        mono.use(constantSample(0.7f));
        auto s = plainSettings();
        s.density = 50.0f;
        s.sizeMs = 30.0f;
        for (int block = 0; block < 6; ++block)
        {
            stereo.run(s);
            mono.run(s);
            for (int i = 0; i < blockSize; ++i)
            {
                EXPECT_FLOAT_EQ(mono.output.getSample(0, i), stereo.output.getSample(0, i))
                    << block << ":" << i;
                EXPECT_FLOAT_EQ(mono.output.getSample(0, i), stereo.output.getSample(1, i))
                    << block << ":" << i;
            }
        }
    }
}

// ---- Live input ----

TEST(GranularLive, WindowNeedsEnoughRecording)
{
    const int longGrain = refLength(100.0f, outRate);
    const struct
    {
        const char* what;
        int fill;
        float sizeMs;
        float pitch;
        bool starts;
    } cases[] = {
        {"a tenth of a second", 4800, 10.0f, 0.0f, false},
        {"just over a tenth", 4801, 10.0f, 0.0f, true},
        {"long grain", 4801, 100.0f, 0.0f, false},
        {"strongly transposed grain", 4801, 50.0f, 12.0f, false},
        {"same grain untransposed", 4801, 50.0f, 0.0f, true},
        {"span + 64 equals fill - 64", longGrain + 128, 100.0f, 0.0f, false},
        {"one sample more", longGrain + 129, 100.0f, 0.0f, true},
    };
    for (const auto& c : cases)
    {
        Rig rig;
        rig.feed(c.fill);
        ASSERT_EQ(rig.engine.getLiveFill(), c.fill) << c.what;
        auto s = plainSettings();
        s.source = 1;
        s.sizeMs = c.sizeMs;
        s.pitch = c.pitch;
        rig.run(s);
        EXPECT_EQ(rig.engine.getActiveGrainCount(), c.starts ? 1 : 0) << c.what;
    }
}

TEST(GranularLive, GrainStartsBehindTheWriteHead)
{
    const struct
    {
        const char* what;
        int pushed;
        int channels;
        float position;
        float pitch;
    } cases[] = {
        {"newest audio", 48000, 1, 1.0f, 0.0f},
        {"oldest recorded", 48000, 1, 0.0f, 0.0f},
        {"middle", 48000, 1, 0.5f, 0.0f},
        {"stereo input", 48000, 2, 1.0f, 0.0f},
        {"behind a wrapped write head", ringLength48k + 1000, 1, 1.0f, 0.0f},
        {"transposed, reading across the ring end", ringLength48k + 1000, 1, 1.0f, 7.0f},
        {"transposed, oldest of a full ring", ringLength48k + 1000, 2, 0.0f, 7.0f},
    };
    for (const auto& c : cases)
    {
        Rig rig;
        rig.feed(c.pushed, c.channels);
        const int writePos = c.pushed % ringLength48k;
        const int fill = std::min(c.pushed, ringLength48k);
        ASSERT_EQ(rig.engine.getLiveRingLength(), ringLength48k);
        ASSERT_EQ(rig.engine.getLiveWritePos(), writePos) << c.what;
        ASSERT_EQ(rig.engine.getLiveFill(), fill) << c.what;

        auto s = plainSettings();
        s.source = 1;
        s.position = c.position;
        s.pitch = c.pitch;
        const int length = refLength(s.sizeMs, outRate);
        const double speed = std::pow(2.0, static_cast<double>(c.pitch) / 12.0) * outRate / outRate;
        const double span = length * speed;
        const double back = juce::jlimit(span + 64.0, fill - 64.0,
                                         (1.0 - static_cast<double>(c.position)) * fill + span / 2.0);
        const double start = writePos - back;
        if (c.position == 1.0f)
        {
            EXPECT_EQ(start, writePos - (span + 64.0)) << c.what;
        }

        // What ring index k holds: the last input sample written there.
        auto ringValue = [&](int channel, std::int64_t k)
        {
            if (k >= c.pushed)
                return 0.0f;
            return liveValue(std::min(channel, c.channels - 1),
                             k + ringLength48k * ((c.pushed - 1 - k) / ringLength48k));
        };
        const Gains gains = refGains(refAmp(s, 1.0f, 1.0f), 0.0f);
        double x = start;
        for (int block = 0; block * blockSize < length + blockSize; ++block)
        {
            rig.run(s);
            if (block == 0)
            {
                const auto& g = rig.grain(0);
                ASSERT_TRUE(g.active) << c.what;
                EXPECT_TRUE(g.live) << c.what;
                EXPECT_EQ(g.age, blockSize) << c.what;
                EXPECT_NEAR(g.readPos, start + blockSize * speed, 1.0e-6) << c.what;
                checkDisplayAgainstSlots(rig);
            }
            // Linear interpolation in the ring, wrapping at both ends.
            for (int i = 0; i < blockSize; ++i)
            {
                const int age = block * blockSize + i;
                float left = 0.0f, right = 0.0f;
                if (age < length)
                {
                    const double wrapped = x - std::floor(x / ringLength48k) * ringLength48k;
                    const auto k = static_cast<std::int64_t>(wrapped);
                    const std::int64_t k2 = k + 1 == ringLength48k ? 0 : k + 1;
                    const auto f = static_cast<float>(wrapped - static_cast<double>(k));
                    const float w = refWindow(age, length);
                    left = (ringValue(0, k) + (ringValue(0, k2) - ringValue(0, k)) * f) * w * gains.left;
                    right = (ringValue(1, k) + (ringValue(1, k2) - ringValue(1, k)) * f) * w * gains.right;
                    x += speed;
                }
                expectClose(rig.output.getSample(0, i), left, c.what, age, 1.0e-5f);
                expectClose(rig.output.getSample(1, i), right, c.what, age, 1.0e-5f);
            }
        }
    }
}

TEST(GranularLive, PeakHistoryTakesTheLargerChannel)
{
    // Three 800-sample entries at 48 kHz, pushed in pieces that do not line up with them.
    for (const int channels : {1, 2})
    {
        GranularEngine engine;
        engine.prepare(outRate);
        auto value = [](int channel, int n)
        {
            float v = 0.05f * static_cast<float>((n % 5) - 2);
            if (n == 100)
                v = -0.7f;
            if (n == 1500)
                v = channel == 1 ? 0.55f : 0.4f;
            if (n == 2399)
                v = channel == 1 ? -0.3f : 0.9f;
            return v;
        };
        std::vector<float> expected(3, 0.0f);
        for (int n = 0; n < 2400; ++n)
            for (int c = 0; c < channels; ++c)
                expected[static_cast<size_t>(n / 800)] =
                    std::max(expected[static_cast<size_t>(n / 800)], std::abs(value(c, n)));

        juce::AudioBuffer<float> chunk(channels, 333);
        for (int done = 0; done < 2400;)
        {
            const int n = std::min(333, 2400 - done);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < n; ++i)
                    chunk.setSample(c, i, value(c, done + i));
            engine.pushLiveInput(chunk, channels, n);
            done += n;
        }
        EXPECT_EQ(engine.getInputPeakCount(), 3) << channels;
        EXPECT_EQ(engine.getInputPeakWriteIndex(), 3) << channels;
        for (int e = 0; e < 3; ++e)
            EXPECT_EQ(engine.inputPeak(e), expected[static_cast<size_t>(e)]) << channels << " entry " << e;
        EXPECT_EQ(engine.inputPeak(3), 0.0f);

        // A partial entry carries over into the next push.
        juce::AudioBuffer<float> spike(channels, 799), silence(channels, 1);
        spike.clear();
        silence.clear();
        spike.setSample(0, 0, 0.35f);
        engine.pushLiveInput(spike, channels, 799);
        EXPECT_EQ(engine.getInputPeakCount(), 3);
        engine.pushLiveInput(silence, channels, 1);
        EXPECT_EQ(engine.getInputPeakCount(), 4);
        EXPECT_EQ(engine.inputPeak(3), 0.35f);
    }
}

TEST(GranularLive, PeakEntryLengthFollowsTheRing)
{
    const struct
    {
        double rate;
        int ringLength;
        int entryLength;
    } cases[] = {
        {48000.0, 384001, 800},
        {44100.0, 352801, 735},
        {96000.0, 768001, 1600},
        {50.0, 401, 1},
    };
    for (const auto& c : cases)
    {
        GranularEngine engine;
        engine.prepare(c.rate);
        ASSERT_EQ(engine.getLiveRingLength(), c.ringLength) << c.rate;
        juce::AudioBuffer<float> input(1, c.entryLength);
        for (int i = 0; i < c.entryLength; ++i)
            input.setSample(0, i, i == c.entryLength - 1 ? -0.25f : 0.125f);
        if (c.entryLength > 1)
        {
            engine.pushLiveInput(input, 1, c.entryLength - 1);
            EXPECT_EQ(engine.getInputPeakCount(), 0) << c.rate;
        }
        juce::AudioBuffer<float> last(1, 1);
        last.setSample(0, 0, -0.25f);
        engine.pushLiveInput(last, 1, 1);
        EXPECT_EQ(engine.getInputPeakCount(), 1) << c.rate;
        EXPECT_EQ(engine.getInputPeakWriteIndex(), 1) << c.rate;
        EXPECT_EQ(engine.inputPeak(0), 0.25f) << c.rate;
    }
}

TEST(GranularLive, RingAndPeaksWrapAndSaturate)
{
    GranularEngine engine;
    engine.prepare(outRate);
    constexpr int entries = 481;
    auto entryValue = [](int entry) { return 0.1f * static_cast<float>(entry % 7 + 1); };
    juce::AudioBuffer<float> chunk(1, 1000);
    std::int64_t fed = 0;
    while (fed < entries * 800)
    {
        const int n = static_cast<int>(std::min<std::int64_t>(1000, entries * 800 - fed));
        for (int i = 0; i < n; ++i)
            chunk.setSample(0, i, entryValue(static_cast<int>((fed + i) / 800)));
        engine.pushLiveInput(chunk, 1, n);
        fed += n;
    }
    EXPECT_EQ(engine.getLiveFill(), ringLength48k);
    EXPECT_EQ(engine.getLiveWritePos(), static_cast<int>(fed % ringLength48k));
    EXPECT_EQ(engine.getInputPeakCount(), 480);
    EXPECT_EQ(engine.getInputPeakWriteIndex(), 1);
    EXPECT_EQ(engine.inputPeak(0), entryValue(480));
    EXPECT_EQ(engine.inputPeak(1), entryValue(1));
    EXPECT_EQ(engine.inputPeak(479), entryValue(479));

    // Preparing again empties the ring and the counters; the old peak values stay.
    engine.prepare(outRate);
    EXPECT_EQ(engine.getLiveFill(), 0);
    EXPECT_EQ(engine.getLiveWritePos(), 0);
    EXPECT_EQ(engine.getInputPeakCount(), 0);
    EXPECT_EQ(engine.getInputPeakWriteIndex(), 0);
    EXPECT_EQ(engine.inputPeak(0), entryValue(480));
}

TEST(GranularLive, IgnoresEmptyInput)
{
    const struct
    {
        int channels;
        int samples;
    } cases[] = {{0, 512}, {1, 0}, {2, -5}};
    for (const auto& c : cases)
    {
        Rig rig;
        rig.feed(1000);
        juce::AudioBuffer<float> input(2, 512);
        input.clear();
        rig.engine.pushLiveInput(input, c.channels, c.samples);
        EXPECT_EQ(rig.engine.getLiveFill(), 1000) << c.channels << "/" << c.samples;
        EXPECT_EQ(rig.engine.getLiveWritePos(), 1000) << c.channels << "/" << c.samples;
        EXPECT_EQ(rig.engine.getInputPeakCount(), 1) << c.channels << "/" << c.samples;
    }
}

// ---- Display ----

TEST(GranularDisplay, ListsTheFirst96InSlotOrder)
{
    Rig rig;
    rig.use(constantSample(0.5f, 96000));
    rig.feed(ringLength48k); // room behind the write head for 1000 ms grains at any pitch drawn here
    auto s = heaviestSettings();
    s.gain = 1.0f;
    // Sample and live grains in alternating runs of slots...
    for (int block = 0; block < 8; ++block)
    {
        s.source = block % 2;
        rig.run(s, block == 0 ? sixteenNotes() : juce::MidiBuffer{});
    }
    // ...then the sample goes away: its grains free their slots and the live ones stay, with gaps.
    rig.engine.setSample(nullptr);
    s.on = false;
    rig.run(s);

    const auto check = checkDisplayAgainstSlots(rig);
    ASSERT_GT(check.listable, crv::maxDisplayGrains);
    ASSERT_GT(check.lastListedSlot, crv::maxDisplayGrains);
}

TEST(GranularDisplay, SampleGrainPositions)
{
    Rig rig;
    rig.use(noiseSample(10000, 1, outRate, 11));
    auto s = plainSettings();
    s.density = 150.0f;
    s.sizeMs = 50.0f;
    s.spray = 1.0f;
    s.reverse = 0.5f;
    s.pitchRandom = 7.0f;
    for (int block = 0; block < 6; ++block)
    {
        rig.run(s);
        const auto check = checkDisplayAgainstSlots(rig);
        EXPECT_EQ(check.listable, rig.activeSlots());
    }
}

// ---- Life cycle and whole-engine behaviour ----

TEST(GranularEngineLifecycle, PrepareAndReset)
{
    GranularEngine engine;
    EXPECT_EQ(engine.getSampleRate(), 44100.0);
    EXPECT_EQ(engine.getLiveRingLength(), 0);
    EXPECT_EQ(engine.getActiveGrainCount(), 0);
    EXPECT_EQ(engine.getHann(1024), 0.0f);

    auto sample = constantSample(0.5f);
    engine.prepare(outRate);
    engine.setSample(sample.get());
    juce::AudioBuffer<float> output(2, blockSize), input(1, blockSize);
    input.clear();
    for (int i = 0; i < 4; ++i)
        engine.pushLiveInput(input, 1, blockSize);
    auto s = plainSettings();
    s.mode = 2;
    auto notes = midiOf({{0, noteOn(60)}, {0, noteOn(62)}});
    engine.process(output, notes, s);
    ASSERT_EQ(engine.getActiveGrainCount(), 3);

    engine.reset();
    EXPECT_EQ(engine.getActiveGrainCount(), 0);
    for (int v = 0; v < GranularEngine::numVoices; ++v)
    {
        const auto& voice = engine.getVoice(v);
        EXPECT_FALSE(voice.active) << v;
        EXPECT_FALSE(voice.releasing) << v;
        EXPECT_EQ(voice.note, -1) << v;
        EXPECT_EQ(voice.velocity, 1.0f) << v;
        EXPECT_EQ(voice.envelope, 0.0f) << v;
        EXPECT_EQ(voice.nextOnset, 0.0) << v;
        EXPECT_EQ(voice.stamp, 0u) << v;
    }
    for (int g = 0; g < GranularEngine::numGrains; ++g)
        EXPECT_FALSE(engine.getGrain(g).active) << g;
    EXPECT_EQ(engine.getLiveFill(), 4 * blockSize);
    EXPECT_EQ(engine.getInputPeakCount(), 2);

    // A new rate resizes the ring and empties it; the start counter goes on.
    engine.prepare(44100.0);
    EXPECT_EQ(engine.getSampleRate(), 44100.0);
    EXPECT_EQ(engine.getLiveRingLength(), 352801);
    EXPECT_EQ(engine.getLiveFill(), 0);
    EXPECT_EQ(engine.getInputPeakCount(), 0);
    EXPECT_EQ(engine.getSample(), sample.get());
    auto third = midiOf({{0, noteOn(64)}});
    output.clear();
    engine.process(output, third, s);
    EXPECT_EQ(engine.getVoice(0).stamp, 3u);
    EXPECT_FALSE(output.hasBeenCleared());
}

TEST(GranularLoad, SeededRendersRepeat)
{
    auto render = [](juce::int64 seed, std::vector<float>& out)
    {
        Rig rig(2, outRate, seed);
        rig.use(noiseSample(48000, 2, 44100.0, 5));
        auto s = heaviestSettings();
        s.sizeMs = 80.0f;
        s.density = 60.0f;
        for (int block = 0; block < 40; ++block)
        {
            juce::MidiBuffer midi;
            if (block % 10 == 0)
                midi = midiOf(
                    {{(block * 37) % blockSize, noteOn(60 + block / 10)}, {300, noteOff(59 + block / 10)}});
            rig.run(s, midi);
            for (int c = 0; c < 2; ++c)
                out.insert(out.end(), rig.output.getReadPointer(c), rig.output.getReadPointer(c) + blockSize);
        }
    };
    std::vector<float> first, second, otherSeed;
    render(99, first);
    render(99, second);
    render(100, otherSeed);
    ASSERT_EQ(first.size(), second.size());
    EXPECT_EQ(std::memcmp(first.data(), second.data(), first.size() * sizeof(float)), 0);
    EXPECT_NE(std::memcmp(first.data(), otherSeed.data(), first.size() * sizeof(float)), 0);
}

TEST(GranularLoad, HeaviestSettingsStayBounded)
{
    const struct
    {
        const char* what;
        int channels;
        int source;
    } cases[] = {
        {"stereo, sample", 2, 0},
        {"mono, sample", 1, 0},
        {"stereo, live", 2, 1},
        {"mono, live", 1, 1},
    };
    for (const auto& c : cases)
    {
        Rig rig(c.channels);
        rig.use(noiseSample(96000, 2, 44100.0, 17));
        auto s = heaviestSettings();
        s.source = c.source;
        s.pitch = 5.0f;
        // One block of noise, recorded over and over: the ring fills with values in [-1, 1].
        juce::AudioBuffer<float> input(2, blockSize);
        juce::Random noise(23);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                input.setSample(ch, i, noise.nextFloat() * 2.0f - 1.0f);
        auto pushNoise = [&] { rig.engine.pushLiveInput(input, 2, blockSize); };
        for (int i = 0; i < ringLength48k / blockSize + 1; ++i)
            pushNoise();

        // Every source value is within [-1, 1], the window within [0, 1], and each of the 384 grains
        // carries at most sqrt(2) times its amplitude on a side.
        const float bound =
            static_cast<float>(GranularEngine::numGrains) * 1.4142135f * refAmp(s, 1.0f, 1.0f) * 1.001f;

        int badSamples = 0;
        const int blocks = static_cast<int>(3.0 * outRate) / blockSize;
        for (int block = 0; block < blocks; ++block)
        {
            pushNoise();
            juce::MidiBuffer midi;
            if (block == 0)
                midi = sixteenNotes(0, 127);
            else if (block % 60 == 0)
            {
                midi.addEvent(juce::MidiMessage::allNotesOff(1), 100);
                for (int n = 0; n < 16; ++n)
                    midi.addEvent(noteOn(40 + (block + n * 3) % 40, 90), 300);
            }
            std::vector<bool> before(GranularEngine::numGrains);
            for (int g = 0; g < GranularEngine::numGrains; ++g)
                before[static_cast<size_t>(g)] = rig.grain(g).active;

            rig.run(s, midi);

            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = 0; i < blockSize; ++i)
                {
                    const float x = rig.output.getSample(ch, i);
                    if (!std::isfinite(x) || std::abs(x) > bound)
                        ++badSamples;
                }
            if (midi.isEmpty())
            {
                // One span: the count covers the grains sounding in it, including those that ended.
                int counted = 0;
                for (int g = 0; g < GranularEngine::numGrains; ++g)
                    counted += before[static_cast<size_t>(g)] || rig.grain(g).active ? 1 : 0;
                ASSERT_EQ(rig.engine.getActiveGrainCount(), counted) << c.what << " block " << block;
            }
            if (block % 25 == 0)
            {
                const auto check = checkDisplayAgainstSlots(rig);
                EXPECT_EQ(check.listable, rig.activeSlots()) << c.what;
            }
        }
        EXPECT_EQ(badSamples, 0) << c.what;
        EXPECT_EQ(rig.engine.getActiveGrainCount(), GranularEngine::numGrains) << c.what;
        for (int v = 0; v < GranularEngine::numVoices; ++v)
            EXPECT_TRUE(rig.voice(v).active) << c.what << " voice " << v;
        EXPECT_GT(rig.output.getMagnitude(0, 0, blockSize), 0.0f) << c.what;
    }
}

// ---- Threads ----

// The audio thread records while the message thread draws the live waveform from the peak ring.
TEST(GranularStress, PeakRingReadWhileWritten)
{
    auto engine = std::make_unique<GranularEngine>();
    engine->prepare(outRate);
    constexpr float loudest = 0.8f;

    std::atomic<bool> stop{false};
    std::atomic<int> pushes{0};
    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> input(2, 64);
            juce::Random random(5);
            while (!stop.load(std::memory_order_relaxed))
            {
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 64; ++i)
                        input.setSample(c, i, (random.nextFloat() * 2.0f - 1.0f) * loudest);
                engine->pushLiveInput(input, 2, 64);
                pushes.fetch_add(1, std::memory_order_relaxed);
            }
        });

    int reads = 0, badIndex = 0, badCount = 0, badPeak = 0, countWentDown = 0, lastCount = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < until)
    {
        const int index = engine->getInputPeakWriteIndex();
        const int count = engine->getInputPeakCount();
        badIndex += (index < 0 || index >= GranularEngine::numInputPeaks) ? 1 : 0;
        badCount += (count < 0 || count > GranularEngine::numInputPeaks) ? 1 : 0;
        countWentDown += count < lastCount ? 1 : 0;
        lastCount = count;
        for (int i = 0; i < GranularEngine::numInputPeaks; ++i)
        {
            const float peak = engine->inputPeak(i);
            badPeak += (peak >= 0.0f && peak <= loudest) ? 0 : 1;
        }
        ++reads;
    }
    stop.store(true);
    audio.join();

    EXPECT_EQ(badIndex, 0);
    EXPECT_EQ(badCount, 0);
    EXPECT_EQ(badPeak, 0);
    EXPECT_EQ(countWentDown, 0);
    ASSERT_GT(reads, 0);
    // The writer went round the ring, so the reads saw it wrap and the count saturate.
    ASSERT_GT(static_cast<std::int64_t>(pushes.load()) * 64, static_cast<std::int64_t>(ringLength48k));
    EXPECT_EQ(engine->getInputPeakCount(), GranularEngine::numInputPeaks);
}

// The grains of a block are rendered once for all its spans, slot by slot: the same bits, grains,
// voices and count as rendering span by span, which blocks that end at each MIDI event give.
// Random notes, releases and controllers split the blocks; short grains free slots within a block
// and long blocks of onsets denser than the parameters allow start more grains than there are
// slots, in both sources and both layouts.
TEST(GranularEngine, RendersABlockOfManySpansAsSpanBySpan)
{
    const struct
    {
        const char* what;
        int source, channels, blockLength;
        float sizeMs, density;
    } cases[] = {
        {"sample, stereo, long grains", 0, 2, 512, 900.0f, 200.0f},
        {"sample, mono, short grains", 0, 1, 512, 0.5f, 400.0f},
        {"sample, stereo, slots reused", 0, 2, 4096, 0.3f, 3000.0f},
        {"live, stereo, mixed", 1, 2, 512, 20.0f, 300.0f},
        {"live, mono, slots reused", 1, 1, 4096, 0.5f, 3000.0f},
    };
    for (const auto& c : cases)
    {
        Rig whole(c.channels), bySpan(c.channels);
        for (Rig* rig : {&whole, &bySpan})
        {
            rig->use(noiseSample(96000, 2, outRate, 11));
            rig->feed(ringLength48k);
        }
        GrainSettings s = heaviestSettings();
        s.source = c.source;
        s.sizeMs = c.sizeMs;
        s.density = c.density;
        s.attackMs = 2.0f;
        s.releaseMs = 30.0f;

        juce::Random random(23);
        juce::AudioBuffer<float> spans(c.channels, c.blockLength);
        for (int block = 0; block < 24; ++block)
        {
            juce::MidiBuffer midi;
            if (block == 0)
                for (int note = 50; note < 66; ++note)
                    midi.addEvent(juce::MidiMessage::noteOn(1, note, static_cast<juce::uint8>(100)), 0);
            for (int e = random.nextInt(17); e > 0; --e)
            {
                const int at = random.nextInt(c.blockLength);
                const int note = 48 + random.nextInt(24);
                const int kind = random.nextInt(block == 0 ? 9 : 10); // the notes sound through block 0
                midi.addEvent(kind < 5   ? juce::MidiMessage::noteOn(1, note, static_cast<juce::uint8>(90))
                              : kind < 8 ? juce::MidiMessage::noteOff(1, note)
                              : kind < 9 ? juce::MidiMessage::controllerEvent(1, 7, 64)
                                         : juce::MidiMessage::allNotesOff(1),
                              at);
            }
            for (Rig* rig : {&whole, &bySpan})
                rig->feed(c.blockLength, c.channels);
            whole.run(s, midi, c.blockLength);

            // The same block as blocks that end at each event, the events at their starts.
            spans.clear();
            int from = 0;
            juce::MidiBuffer atStart;
            const auto runSpan = [&](int to)
            {
                juce::AudioBuffer<float> part(spans.getArrayOfWritePointers(), c.channels, from, to - from);
                bySpan.engine.process(part, atStart, s);
                atStart.clear();
                from = to;
            };
            for (const auto metadata : midi)
            {
                if (metadata.samplePosition > from)
                    runSpan(metadata.samplePosition);
                atStart.addEvent(metadata.getMessage(), 0);
            }
            runSpan(c.blockLength);

            const std::string where = std::string(c.what) + ", block " + std::to_string(block);
            for (int ch = 0; ch < c.channels; ++ch)
                ASSERT_EQ(std::memcmp(whole.output.getReadPointer(ch), spans.getReadPointer(ch),
                                      sizeof(float) * static_cast<size_t>(c.blockLength)),
                          0)
                    << where << ", channel " << ch;
            ASSERT_EQ(whole.engine.getActiveGrainCount(), bySpan.engine.getActiveGrainCount()) << where;
            for (int i = 0; i < GranularEngine::numGrains; ++i)
            {
                const auto &a = whole.grain(i), &b = bySpan.grain(i);
                ASSERT_EQ(a.active, b.active) << where << ", slot " << i;
                if (a.active)
                {
                    ASSERT_TRUE(a.age == b.age && a.length == b.length && a.readPos == b.readPos &&
                                a.speed == b.speed && a.gainL == b.gainL && a.live == b.live)
                        << where << ", slot " << i;
                }
            }
            for (int v = 0; v < GranularEngine::numVoices; ++v)
                ASSERT_TRUE(whole.voice(v).active == bySpan.voice(v).active &&
                            whole.voice(v).envelope == bySpan.voice(v).envelope &&
                            whole.voice(v).nextOnset == bySpan.voice(v).nextOnset)
                    << where << ", voice " << v;
        }
    }
}

} // namespace
