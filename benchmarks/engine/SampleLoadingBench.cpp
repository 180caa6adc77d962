// Loading a grain source on the message thread: the time loadSample takes and the memory it needs
// for an 88 KB WAV of 768 kHz stereo, honest and with sizes that claim 4 GB, next to each other.
// Counters: peak_rss_growth_MiB is how far the process's peak resident set (getrusage) rose during
// the benchmark, sample_MiB the size of the loaded sample's buffer. The peak only ever rises, so the
// lying file runs last; run one benchmark alone (--benchmark_filter) for its own peak.

#include "CorvaluneProcessor.h"
#include "TestSupport.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <sys/resource.h>

namespace
{

double peakResidentMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}

const crv::testing::TempFolder& folder()
{
    static const crv::testing::TempFolder temp("corvalune-sample-bench");
    return temp;
}

// 22,000 frames of 16-bit stereo at 768 kHz: 88 KB. With `claimedBytes`, its RIFF and data sizes
// claim that many bytes of samples instead.
juce::File wav768k(const juce::String& name, juce::uint32 claimedBytes)
{
    const auto file = folder()[name];
    if (file.existsAsFile())
        return file;
    crv::testing::writeWav(file, 768000.0, 2, 22000,
                           [](int, juce::int64 i) { return 0.5f * std::sin(0.01f * static_cast<float>(i)); });
    if (claimedBytes != 0)
        crv::testing::makeWavClaim(file, claimedBytes);
    return file;
}

void loadSample(benchmark::State& state, const juce::File& file)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    CorvaluneProcessor processor;
    const double peakBefore = peakResidentMiB();
    juce::String error;
    bool loaded = true;
    for (auto _ : state)
        loaded = processor.loadSample(file, error) && loaded;
    if (!loaded)
        state.SkipWithError(error.toRawUTF8());
    state.counters["peak_rss_growth_MiB"] = peakResidentMiB() - peakBefore;
    state.counters["sample_MiB"] =
        processor.getSampleLengthSeconds() * 768000.0 * 2 * sizeof(float) / (1024.0 * 1024.0);
}

void BM_Honest768kWav(benchmark::State& state) { loadSample(state, wav768k("honest.wav", 0)); }
void BM_Lying768kWavClaiming4GB(benchmark::State& state)
{
    loadSample(state, wav768k("claims-4gb.wav", 0xF0000000u));
}

BENCHMARK(BM_Honest768kWav)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_Lying768kWavClaiming4GB)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

} // namespace

BENCHMARK_MAIN();
