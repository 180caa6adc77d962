// What the granular engine costs the audio thread at full load: 17 voices sounding (16 notes and
// the drone), every one of the 384 grain slots busy, 512-sample blocks at 48 kHz.
// Counters: core_share_pct is the CPU time of a block over its real-time length (512 / 48000 s), in
// percent of one core; ns_per_grain_sample divides the CPU time by the grain samples rendered
// (active grains x 512 per block); grains is the mean active count.
// The 5_events variant splits each block with five controller events, as a playing video does.
// Beside each block the same grains run through a bare kernel: the per-sample arithmetic alone
// (linear interpolation of both channels, window, two gains, accumulate) over in-range positions of
// the sample, with no edges, wraps or bookkeeping. bare_ns_per_grain_sample is its cost and
// vs_bare_kernel the engine's cost over it.
// renderKernels renders the same full-load grains one block at a time through the plain per-sample
// render the engine first had (tests/engine/ReferenceGrainRender.h) and through the engine's render
// with each kernel the processor runs, taking turns, with the next grain's frames asked for ahead
// as the engine does; the cold variant first pushes the source out of the caches, as other work
// between two blocks of a host does. Counters: ns per grain-sample of each, and same_output (1 when
// every render gave the plain render's bits).

#include "GrainRender.h"
#include "GranularEngine.h"
#include "RealTimeBlocks.h"
#include "ReferenceGrainRender.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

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

// The grains as they stand, reduced to what the bare kernel reads; positions are kept where a
// block's worth of steps stays inside the sample.
struct BareGrain
{
    double readPos, speed;
    std::int32_t age, length;
    float gainL, gainR;
};

std::vector<BareGrain> bareGrains(const crv::GranularEngine& engine, int sampleFrames)
{
    std::vector<BareGrain> out;
    for (int i = 0; i < crv::GranularEngine::numGrains; ++i)
    {
        const auto& g = engine.getGrain(i);
        if (!g.active)
            continue;
        const double reach = std::abs(g.speed) * (blockSize + 1);
        const double lo = g.speed < 0.0 ? reach : 0.0;
        const double hi = (sampleFrames - 2) - (g.speed > 0.0 ? reach : 0.0);
        const double wrapped = std::fmod(std::abs(g.readPos), static_cast<double>(sampleFrames));
        out.push_back({std::clamp(wrapped, lo, hi), g.speed, 0, g.length, g.gainL, g.gainR});
    }
    return out;
}

template <bool Stereo>
void bareKernel(const std::vector<BareGrain>& grains, const float* hann, const float* srcL, const float* srcR,
                float* left, float* right)
{
    for (const auto& g : grains)
    {
        double readPos = g.readPos;
        // The window index steps as a quotient and remainder without a branch, as the engine's does:
        // a division per sample would cost more than the rest.
        std::int32_t index = 0, remainder = 0;
        const std::int32_t indexStep = 2047 / g.length, remainderStep = 2047 % g.length;
        for (int i = 0; i < blockSize; ++i)
        {
            const float w = hann[index];
            index += indexStep;
            remainder += remainderStep - g.length;
            const std::int32_t below = remainder >> 31;
            index += below + 1;
            remainder += g.length & below;
            const double x = readPos;
            readPos += g.speed;
            const int k = static_cast<int>(x);
            const auto f = static_cast<float>(x - static_cast<double>(k));
            const float a = (srcL[k] + (srcL[k + 1] - srcL[k]) * f) * w * g.gainL;
            const float b = (srcR[k] + (srcR[k + 1] - srcR[k]) * f) * w;
            if constexpr (Stereo)
            {
                left[i] += a;
                right[i] += b * g.gainR;
            }
            else
                left[i] += (a + b * g.gainR) * 0.5f;
        }
    }
}

using crv::bench::threadCpuSeconds;

void fullLoad(benchmark::State& state, int channels, int source, int events = 0)
{
    const auto load = std::make_unique<FullLoad>(channels, source);
    // Controller events spread over the block split it into spans, as a playing video's notes and
    // controllers do in a host.
    for (int e = 1; e <= events; ++e)
        load->none.addEvent(juce::MidiMessage::controllerEvent(1, 7, e), e * blockSize / (events + 1));
    if (load->engine.getActiveGrainCount() != crv::GranularEngine::numGrains)
    {
        state.SkipWithError("the grain pool did not fill");
        return;
    }
    std::vector<float> hann(crv::GranularEngine::hannSize);
    for (int i = 0; i < crv::GranularEngine::hannSize; ++i)
        hann[static_cast<size_t>(i)] = load->engine.getHann(i);
    const auto& sampleBuffer = load->sample.buffer;
    const auto bare = bareGrains(load->engine, sampleBuffer.getNumSamples());
    juce::AudioBuffer<float> bareOutput(2, blockSize);

    std::int64_t grainSamples = 0;
    double engineCpu = 0.0, bareCpu = 0.0;
    for (auto _ : state)
    {
        const double t0 = threadCpuSeconds();
        load->render(load->none);
        const double t1 = threadCpuSeconds();
        grainSamples += static_cast<std::int64_t>(load->engine.getActiveGrainCount()) * blockSize;
        benchmark::DoNotOptimize(load->output.getReadPointer(0));
        benchmark::ClobberMemory();

        bareOutput.clear();
        const double t2 = threadCpuSeconds();
        if (channels == 2)
            bareKernel<true>(bare, hann.data(), sampleBuffer.getReadPointer(0), sampleBuffer.getReadPointer(1),
                             bareOutput.getWritePointer(0), bareOutput.getWritePointer(1));
        else
            bareKernel<false>(bare, hann.data(), sampleBuffer.getReadPointer(0), sampleBuffer.getReadPointer(1),
                              bareOutput.getWritePointer(0), nullptr);
        benchmark::DoNotOptimize(bareOutput.getReadPointer(0));
        benchmark::ClobberMemory();
        const double t3 = threadCpuSeconds();
        engineCpu += t1 - t0;
        bareCpu += t3 - t2;
    }
    const auto blocks = static_cast<double>(state.iterations());
    const double bareSamples = blocks * static_cast<double>(bare.size()) * blockSize;
    state.counters["core_share_pct"] = 100.0 * engineCpu / (blocks * blockSize / sampleRate);
    state.counters["ns_per_grain_sample"] = engineCpu * 1.0e9 / static_cast<double>(grainSamples);
    state.counters["bare_ns_per_grain_sample"] = bareCpu * 1.0e9 / bareSamples;
    state.counters["vs_bare_kernel"] = (engineCpu / static_cast<double>(grainSamples)) / (bareCpu / bareSamples);
    state.counters["grains"] = static_cast<double>(grainSamples) / (blocks * blockSize);
}

BENCHMARK_CAPTURE(fullLoad, stereo_sample, 2, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(fullLoad, mono_sample, 1, 0)->Unit(benchmark::kMicrosecond);
// The live variant also records the block's side-chain input, as the processor does.
BENCHMARK_CAPTURE(fullLoad, stereo_live, 2, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(fullLoad, stereo_sample_5_events, 2, 0, 5)->Unit(benchmark::kMicrosecond);

// Grains of the full load, each rendered on its own copies by every render; a copy that ends starts
// again from its snapshot.
template <bool Stereo>
void renderKernelsAs(benchmark::State& state, bool cold)
{
    const auto load = std::make_unique<FullLoad>(Stereo ? 2 : 1, 0);
    std::vector<crv::GranularEngine::Grain> snapshot;
    for (int i = 0; i < crv::GranularEngine::numGrains; ++i)
        if (auto g = load->engine.getGrain(i); g.active)
        {
            g.startOffset = 0;
            snapshot.push_back(g);
        }
    std::vector<float> hann(crv::GranularEngine::hannSize);
    for (int i = 0; i < crv::GranularEngine::hannSize; ++i)
        hann[static_cast<size_t>(i)] = load->engine.getHann(i);
    const float* srcL = load->sample.buffer.getReadPointer(0);
    const float* srcR = load->sample.buffer.getReadPointer(1);
    const int frames = load->sample.buffer.getNumSamples();

    std::vector<crv::grains::Kernel> kernels{crv::grains::Kernel::sse2};
    if (crv::grains::bestKernel == crv::grains::Kernel::avx2)
        kernels.push_back(crv::grains::Kernel::avx2);
    const size_t renders = kernels.size() + 1; // the plain render last
    std::vector<std::vector<crv::GranularEngine::Grain>> grains(renders, snapshot);
    std::vector<juce::AudioBuffer<float>> outputs(renders, juce::AudioBuffer<float>(2, blockSize));
    std::vector<double> cpu(renders, 0.0);
    std::vector<char> filler(cold ? 64 << 20 : 0);
    bool same = true;
    std::int64_t turn = 0;

    const auto render = [&](size_t r)
    {
        auto& gs = grains[r];
        float* left = outputs[r].getWritePointer(0);
        float* right = Stereo ? outputs[r].getWritePointer(1) : nullptr;
        for (size_t i = 0; i < gs.size(); ++i)
        {
            auto& g = gs[i];
            if (g.age >= g.length)
                g = snapshot[i];
            if (r == kernels.size())
                crv::reference::renderGrain<false, Stereo>(g, hann.data(), srcL, srcR, frames, left, right, 0,
                                                           blockSize);
            else
            {
                if (i + 1 < gs.size())
                    crv::grains::prefetchSpan(gs[i + 1], srcL, srcR, frames, blockSize);
                crv::grains::renderGrain<false, Stereo>(g, hann.data(), srcL, srcR, frames, left, right, 0,
                                                        blockSize, kernels[r]);
            }
        }
    };
    for (auto _ : state)
    {
        for (size_t k = 0; k < renders; ++k)
        {
            const size_t r = static_cast<size_t>((turn + static_cast<std::int64_t>(k)) %
                                                 static_cast<std::int64_t>(renders));
            outputs[r].clear();
            for (size_t b = 0; b < filler.size(); b += 64)
                ++filler[b];
            benchmark::ClobberMemory();
            const double t0 = threadCpuSeconds();
            render(r);
            cpu[r] += threadCpuSeconds() - t0;
            benchmark::DoNotOptimize(outputs[r].getReadPointer(0));
        }
        ++turn;
        for (size_t r = 0; r < kernels.size(); ++r)
            for (int c = 0; c < (Stereo ? 2 : 1); ++c)
                same = same && std::memcmp(outputs[r].getReadPointer(c), outputs.back().getReadPointer(c),
                                           blockSize * sizeof(float)) == 0;
    }
    const double grainSamples =
        static_cast<double>(state.iterations()) * static_cast<double>(snapshot.size()) * blockSize;
    state.counters["plain_ns_per_grain_sample"] = cpu.back() * 1.0e9 / grainSamples;
    state.counters["sse2_ns_per_grain_sample"] = cpu[0] * 1.0e9 / grainSamples;
    if (kernels.size() > 1)
        state.counters["avx2_ns_per_grain_sample"] = cpu[1] * 1.0e9 / grainSamples;
    state.counters["same_output"] = same ? 1.0 : 0.0;
}

void renderKernels(benchmark::State& state, bool stereo, bool cold)
{
    if (stereo)
        renderKernelsAs<true>(state, cold);
    else
        renderKernelsAs<false>(state, cold);
}

BENCHMARK_CAPTURE(renderKernels, stereo, true, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(renderKernels, mono, false, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(renderKernels, stereo_cold, true, true)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
