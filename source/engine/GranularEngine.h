#pragma once

// The synthesiser: 16 note voices and one drone voice, each emitting grains at the grain density;
// every grain an enveloped, pitched and panned slice of the loaded sample or of the live
// side-chain ring. Everything is a fixed array sized in prepare, so processing allocates nothing
// and takes no lock.
//
// Threads: prepare and reset run while no block is processed; everything else runs on the audio
// thread. The message thread reads the input-peak ring (inputPeak, getInputPeakWriteIndex,
// getInputPeakCount) while the audio thread writes it; those are relaxed atomics, and a drawing
// may mix two blocks.

#include "GrainSettings.h"
#include "LoadedSample.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>

namespace crv
{

inline constexpr int maxDisplayGrains = 96;

// The sounding grains for the granular view.
struct GrainDisplay
{
    float positions[maxDisplayGrains] = {};   // 0..1 across the waveform
    float intensities[maxDisplayGrains] = {}; // 0..1
    float heights[maxDisplayGrains] = {};     // 0..1 vertical placement
    int count = 0;
};

class GranularEngine
{
public:
    static constexpr int numGrains = 384;
    static constexpr int numNoteVoices = 16;
    static constexpr int droneVoice = 16;
    static constexpr int numVoices = 17;
    static constexpr int hannSize = 2048;
    static constexpr int numInputPeaks = 480;

    struct Voice
    {
        bool active = false;
        bool releasing = false;
        std::int32_t note = -1; // -1 for the drone and idle voices
        float velocity = 1.0f;
        float envelope = 0.0f;
        double nextOnset = 0.0; // samples from the start of the next render span
        std::uint32_t stamp = 0;
    };

    struct Grain
    {
        bool active = false;
        std::int32_t startOffset = 0; // within the span the grain started in; 0 afterwards
        std::int32_t length = 0;      // output samples, at least 16
        std::int32_t age = 0;
        double readPos = 0.0; // source frames; live grains: unwrapped ring index
        double speed = 1.0;   // negative for a reversed grain
        float gainL = 0.0f, gainR = 0.0f;
        bool live = false;
    };

    GranularEngine();

    void prepare(double newSampleRate);
    void reset();
    void process(juce::AudioBuffer<float>& output, const juce::MidiBuffer& midi,
                 const GrainSettings& settings);

    void pushLiveInput(const juce::AudioBuffer<float>& input, int numChannels, int numSamples);
    void getGrainDisplay(GrainDisplay& out) const;

    // Not owned; the processor hands the current sample over on the audio thread.
    void setSample(const LoadedSample* newSample) noexcept { sample = newSample; }
    const LoadedSample* getSample() const noexcept { return sample; }

    int getActiveGrainCount() const noexcept { return activeGrainCount; }
    double getSampleRate() const noexcept { return sampleRate; }

    // Message thread readers of the live waveform: the newest entry is the one before the write index.
    float inputPeak(int index) const noexcept { return inputPeaks[index].load(std::memory_order_relaxed); }
    int getInputPeakWriteIndex() const noexcept
    {
        return inputPeakWriteIndex.load(std::memory_order_relaxed);
    }
    int getInputPeakCount() const noexcept { return inputPeakCount.load(std::memory_order_relaxed); }

    // For tests and the view: read-only access to the fixed pools.
    const Voice& getVoice(int index) const noexcept { return voices[index]; }
    const Grain& getGrain(int index) const noexcept { return grains[index]; }
    int getLiveFill() const noexcept { return liveFill; }
    int getLiveWritePos() const noexcept { return liveWritePos; }
    int getLiveRingLength() const noexcept { return liveRing.getNumSamples(); }
    float getHann(int index) const noexcept { return hannTable[index]; }
    // Tests seed the engine's only random source to get repeatable renders.
    void setRandomSeed(juce::int64 seed) { random.setSeed(seed); }

private:
    // A grain that a voice started in this block, waiting for the grain pass to reach its slot.
    struct PendingGrain
    {
        Grain grain;
        std::int32_t begin = 0; // the block's sample of its first output sample
        std::int32_t next = -1; // the slot's next pending grain, or -1
    };
    // A span starts at most one grain per slot; with more than one span's worth waiting, the grains
    // are rendered up to the next span first.
    static constexpr int maxPendingGrains = 2 * numGrains;

    void noteOn(int note, float velocity);
    void noteOff(int note);
    void releaseAll();
    void startGrains(float* left, float* right, int start, int numSamples, const GrainSettings& settings);
    void renderGrainsUpTo(float* left, float* right, int end);
    bool hasGrainSource(const GrainSettings& settings) const;
    bool canRender(const Grain& g) const;
    void spawnGrain(Voice& voice, int startOffset, const GrainSettings& settings, int spanStart);
    void silence();

    double sampleRate = 44100.0;
    const LoadedSample* sample = nullptr;

    juce::AudioBuffer<float> liveRing;
    std::int32_t liveWritePos = 0;
    std::int32_t liveFill = 0;
    std::atomic<float> inputPeaks[numInputPeaks];     // audio thread writes, message thread reads
    std::atomic<std::int32_t> inputPeakWriteIndex{0}; // audio thread writes, message thread reads
    std::atomic<std::int32_t> inputPeakCount{0};      // audio thread writes, message thread reads
    float peakAccumulator = 0.0f;
    std::int32_t peakAccumulatorCount = 0;

    Grain grains[numGrains];
    // Within a block: grains are rendered once for all its spans, slot by slot, as if span by span.
    // A slot may take a new grain in a span that starts at or after slotFreeFrom (the block sample
    // after its last grain's last one); the grains that voices start wait in pendingGrains, each
    // slot's in time order, until the pass reaches that slot.
    std::int32_t slotFreeFrom[numGrains] = {};
    std::int32_t firstPending[numGrains] = {}, lastPending[numGrains] = {};
    PendingGrain pendingGrains[maxPendingGrains];
    std::int32_t pendingCount = 0;
    std::int32_t renderedUpTo = 0; // block samples every slot has been rendered for
    Voice voices[numVoices];
    float hannTable[hannSize] = {};
    juce::Random random;
    std::uint32_t voiceStamp = 0;
    std::int32_t activeGrainCount = 0;
};

} // namespace crv
