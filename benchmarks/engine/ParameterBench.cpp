// What parameter access costs the threads that use it: the audio and analyser threads' lock-free
// reads, and the host-thread state save and restore.

#include "CorvaluneProcessor.h"

#include <benchmark/benchmark.h>

namespace
{

// The processor starts timers, so JUCE's message manager must exist for its whole life.
struct Juce
{
    juce::ScopedJuceInitialiser_GUI init;
};

void readAllBarParameters(benchmark::State& state)
{
    Juce juce;
    CorvaluneProcessor processor;
    const auto& refs = processor.getParameterRefs();
    for (auto _ : state)
    {
        float sum = 0.0f;
        for (const auto& bar : refs.barRefs)
            sum += crv::readFloat(bar.x) + crv::readFloat(bar.y) + crv::readFloat(bar.angle) +
                   crv::readFloat(bar.length) + static_cast<float>(crv::readIndex(bar.segments)) +
                   (crv::readSwitch(bar.on) ? 1.0f : 0.0f);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(readAllBarParameters);

void saveState(benchmark::State& state)
{
    Juce juce;
    CorvaluneProcessor processor;
    juce::MemoryBlock block;
    for (auto _ : state)
    {
        block.reset();
        processor.getStateInformation(block);
        benchmark::DoNotOptimize(block.getData());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(block.getSize()));
}
BENCHMARK(saveState)->Unit(benchmark::kMicrosecond);

void restoreState(benchmark::State& state)
{
    Juce juce;
    CorvaluneProcessor processor;
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    for (auto _ : state)
        processor.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
}
BENCHMARK(restoreState)->Unit(benchmark::kMicrosecond);

void buildParameterTree(benchmark::State& state)
{
    Juce juce;
    for (auto _ : state)
    {
        CorvaluneProcessor processor;
        benchmark::DoNotOptimize(&processor);
    }
}
BENCHMARK(buildParameterTree)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
