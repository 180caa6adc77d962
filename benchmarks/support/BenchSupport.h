#pragma once

// What the timing benchmarks share: CPU time of a process's threads, wall time, child programs run
// to their end, and a machine kept busy on purpose.

#include <juce_core/juce_core.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace crv::bench
{

// CPU seconds (user and system) of every thread of this process (RUSAGE_SELF), or of its
// waited-for children (RUSAGE_CHILDREN).
inline double cpuSeconds(int who = RUSAGE_SELF)
{
    rusage usage{};
    getrusage(who, &usage);
    const auto seconds = [](const timeval& t)
    { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1.0e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

inline double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs a program to its end; true when it exits cleanly.
inline bool runToCompletion(const juce::StringArray& arguments)
{
    juce::ChildProcess child;
    return child.start(arguments, 0) && child.waitForProcessToFinish(-1) && child.getExitCode() == 0;
}

inline juce::String ffmpegProgram() { return juce::SystemStats::getEnvironmentVariable("FFMPEG", "ffmpeg"); }

// The folder the benchmarks keep their clips in, from run to run.
inline juce::File clipFolder()
{
    return juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("corvalune-video-bench");
}

// The clip `name` in the clip folder, made by FFmpeg with `arguments` (everything between its
// options and the output) unless it exists; a file that does not exist when FFmpeg failed.
inline juce::File clipMadeWith(const juce::String& name, const juce::StringArray& arguments)
{
    const auto file = clipFolder().getChildFile(name);
    if (file.existsAsFile() || !clipFolder().createDirectory())
        return file;
    const auto partial = clipFolder().getNonexistentChildFile(".partial", file.getFileExtension(), false);
    juce::StringArray command{ffmpegProgram(), "-nostdin", "-loglevel", "error", "-y"};
    command.addArray(arguments);
    command.add(partial.getFullPathName());
    if (!runToCompletion(command) || !partial.moveFileTo(file))
        partial.deleteFile();
    return file;
}

// FFmpeg's command line doing the decoder's work on one thread: decoding a clip and scaling it
// with its area filter into 640 x 360 BGRA, the reference the decoder's CPU time is held against.
inline juce::StringArray ffmpegScalingReference(const juce::File& clip)
{
    return {ffmpegProgram(),
            "-nostdin",
            "-loglevel",
            "error",
            "-threads",
            "1",
            "-i",
            clip.getFullPathName(),
            "-vf",
            "scale=640:360:flags=area,format=bgra",
            "-f",
            "null",
            "-"};
}

// One spinning thread per core while it lives, for figures "under load".
class BusyLoops
{
public:
    explicit BusyLoops(bool on)
    {
        if (!on)
            return;
        for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
            threads.emplace_back(
                [this]
                {
                    volatile unsigned spin = 0;
                    while (!stop.load(std::memory_order_relaxed))
                        spin = spin + 1;
                });
    }
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;
    ~BusyLoops()
    {
        stop = true;
        for (auto& t : threads)
            t.join();
    }

private:
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
};

} // namespace crv::bench
