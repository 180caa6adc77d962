#pragma once

// What many test programs need around the processor: a temporary folder, media files written at
// test time (WAV by JUCE's writer, video by FFmpeg's command line), and a message loop turned by
// hand, because JUCE is built here without modal loops (no MessageManager::runDispatchLoopUntil).

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <thread>

namespace crv::testing
{

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempFolder
{
public:
    explicit TempFolder(const juce::String& prefix = "corvalune-test");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    juce::File operator[](const juce::String& name) const { return folder.getChildFile(name); }
    const juce::File& get() const { return folder; }

private:
    juce::File folder;
};

// Turns the message loop for a while, as MessageManager::runDispatchLoopUntil would.
void runMessageLoop(int milliseconds);

// Turns the message loop for a while as an application does, asleep until a message comes, so that
// waiting costs no CPU of its own (runMessageLoop polls); for measurements of what a program costs.
void runEventLoop(int milliseconds);

// Turns the message loop until the condition holds or about `limitMs` have passed; generous,
// because decoding under the sanitizers is slow. Returns the condition.
bool runUntil(const std::function<bool()>& condition, int limitMs = 30000);

using SampleGenerator = std::function<float(int channel, juce::int64 frame)>;

// An audio file in the format given, written in chunks so that a long file never sits in memory
// whole.
bool writeAudio(const juce::File& file, juce::AudioFormat& format, double rate, int channels,
                juce::int64 frames, const SampleGenerator& value, int bits = 16);

// A 16-bit WAV.
bool writeWav(const juce::File& file, double rate, int channels, juce::int64 frames,
              const SampleGenerator& value);

// Rewrites a WAV's RIFF and "data" chunk sizes so that the file claims `dataBytes` of samples,
// whatever it holds. False when the file has no data chunk.
bool makeWavClaim(const juce::File& file, juce::uint32 dataBytes);

// Runs FFmpeg (-nostdin -loglevel error -y) with the arguments; true when it exits cleanly and the
// last argument, the output, is a non-empty file. False too when FFmpeg is not installed.
bool runFfmpeg(const juce::StringArray& arguments);

// What the process holds, for tests that watch memory over many cycles or a long run: glibc's
// bytes in use in all arenas plus mmapped blocks (FFmpeg's allocations too) and the resident set.
// Under a sanitizer the allocator is the sanitizer's and glibc counts nothing useful; `counted` is
// false there, and leak detection speaks for memory instead.
struct MemoryInUse
{
    bool counted = false;
    juce::int64 heap = 0;
    juce::int64 resident = 0;
};
MemoryInUse memoryInUse();

#if !JUCE_WINDOWS
// A FIFO at `path` that notices whenever anybody opens it for reading. Such a reader would block
// until a writer comes; the watcher comes at once, opens and closes the write end, so the reader
// sees an empty file and the test goes on (and fails) instead of hanging.
class FifoWatch
{
public:
    explicit FifoWatch(const juce::File& path);
    ~FifoWatch();
    FifoWatch(const FifoWatch&) = delete;
    FifoWatch& operator=(const FifoWatch&) = delete;

    bool made() const { return created; }
    // How often a reader was found waiting on the FIFO.
    int readersFound() const { return found.load(); }

private:
    juce::File fifo;
    bool created = false;
    std::atomic<bool> stop{false};
    std::atomic<int> found{0};
    std::thread watcher;
};
#endif

} // namespace crv::testing
