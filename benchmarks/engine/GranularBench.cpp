// What the granular engine costs the audio thread at full load: 17 voices sounding (16 notes and
// the drone), every one of the 384 grain slots busy, 512-sample blocks at 48 kHz.
// Counters: core_share_pct is the CPU time of a block over its real-time length (512 / 48000 s), in
// percent of one core; ns_per_grain_sample divides the CPU time by the grain samples rendered
// (active grains x 512 per block); grains is the mean active count.

#include "GranularEngine.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>

namespace
{

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

struct FullLoad
{
    FullLoad(int channels, int source)
    {
        engine.prepare(sampleRate);
        engine.setRandomSeed(1);

        juce::Random random(2);
        sample.buffer.setSize(2, static_cast<int>(10 * sampleRate));
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < sample.buffer.getNumSamples(); ++i)
                sample.buffer.setSample(c, i, random.nextFloat() * 2.0f - 1.0f);
        sample.sampleRate = sampleRate;
        engine.setSample(&sample);

        input.setSize(2, blockSize);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                input.setSample(c, i, random.nextFloat() - 0.5f);
        // A full ring, so live grains find room at any drawn pitch.
        for (int i = 0; i <= engine.getLiveRingLength() / blockSize; ++i)
            engine.pushLiveInput(input, 2, blockSize);

        settings.on = true;
        settings.source = source;
        settings.mode = 2;
        settings.sizeMs = 1000.0f;
        settings.density = 200.0f;
        settings.position = 0.5f;
        settings.spray = 0.5f;
        settings.pitchRandom = 7.0f;
        settings.reverse = 0.5f;
        settings.panSpread = 1.0f;
        settings.attackMs = 5.0f;
        settings.releaseMs = 600.0f;
        settings.gain = 0.5f;

        output.setSize(channels, blockSize);
        juce::MidiBuffer notes;
        for (int n = 0; n < 16; ++n)
            notes.addEvent(juce::MidiMessage::noteOn(1, 54 + n, static_cast<juce::uint8>(100)), 0);
        render(notes);
        for (int block = 0; block < 40 && engine.getActiveGrainCount() < crv::GranularEngine::numGrains;
             ++block)
            render(none);
    }

    void render(const juce::MidiBuffer& midi)
    {
        if (settings.source == 1)
            engine.pushLiveInput(input, 2, blockSize);
        output.clear();
        engine.process(output, midi, settings);
    }

    crv::GranularEngine engine;
    crv::LoadedSample sample;
    crv::GrainSettings settings;
    juce::AudioBuffer<float> output, input;
    juce::MidiBuffer none;
};

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1.0e-9;
}

void fullLoad(benchmark::State& state, int channels, int source)
{
    const auto load = std::make_unique<FullLoad>(channels, source);
    if (load->engine.getActiveGrainCount() != crv::GranularEngine::numGrains)
    {
        state.SkipWithError("the grain pool did not fill");
        return;
    }
    std::int64_t grainSamples = 0;
    // The counters take this thread's CPU time over the whole loop, as the benchmark's CPU column does.
    const double cpuStart = threadCpuSeconds();
    for (auto _ : state)
    {
        load->render(load->none);
        grainSamples += static_cast<std::int64_t>(load->engine.getActiveGrainCount()) * blockSize;
        benchmark::DoNotOptimize(load->output.getReadPointer(0));
        benchmark::ClobberMemory();
    }
    const double cpu = threadCpuSeconds() - cpuStart;
    const auto blocks = static_cast<double>(state.iterations());
    state.counters["core_share_pct"] = 100.0 * cpu / (blocks * blockSize / sampleRate);
    state.counters["ns_per_grain_sample"] = cpu * 1.0e9 / static_cast<double>(grainSamples);
    state.counters["grains"] = static_cast<double>(grainSamples) / (blocks * blockSize);
}

BENCHMARK_CAPTURE(fullLoad, stereo_sample, 2, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(fullLoad, mono_sample, 1, 0)->Unit(benchmark::kMicrosecond);
// The live variant also records the block's side-chain input, as the processor does.
BENCHMARK_CAPTURE(fullLoad, stereo_live, 2, 1)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
