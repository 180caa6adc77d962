#pragma once

// What the benchmarks of the audio block share: the calling thread's CPU time, blocks paced at the
// speed of real time as a host calls them, and a main for programs that need JUCE's message
// manager.

#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <thread>

namespace crv::bench
{

inline double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1.0e-9;
}

// Runs one block after the other, each starting a block's length of real time after the one
// before, and tells the CPU time that each took.
class RealTimeBlocks
{
public:
    explicit RealTimeBlocks(double blockSeconds)
        : period(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
              std::chrono::duration<double>(blockSeconds)))
    {
    }

    template <typename Block>
    double run(Block&& block)
    {
        const double start = threadCpuSeconds();
        block();
        const double cpu = threadCpuSeconds() - start;
        next += period;
        std::this_thread::sleep_until(next);
        return cpu;
    }

private:
    std::chrono::steady_clock::duration period;
    std::chrono::steady_clock::time_point next = std::chrono::steady_clock::now();
};

// The benchmarks' main with JUCE's message manager, which processors and hosts need for timers.
inline int runWithJuce(int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace crv::bench
