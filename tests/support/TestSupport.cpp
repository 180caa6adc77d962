#include "TestSupport.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#if !JUCE_WINDOWS
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CORVALUNE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define CORVALUNE_SANITIZED 1
#endif
#endif
#if !defined(CORVALUNE_SANITIZED) && defined(__GLIBC__)
#include <malloc.h>
#include <unistd.h>
#define CORVALUNE_MALLINFO 1
#endif

namespace juce
{
// The platform call that MessageManager::runDispatchLoopUntil loops over.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace crv::testing
{

TempFolder::TempFolder(const juce::String& prefix)
    : folder(juce::File::getSpecialLocation(juce::File::tempDirectory)
                 .getChildFile(prefix + "-" +
                               juce::String::toHexString(juce::Random::getSystemRandom().nextInt64())))
{
    folder.createDirectory();
}

TempFolder::~TempFolder() { folder.deleteRecursively(); }

void runMessageLoop(int milliseconds)
{
    const auto end = juce::Time::currentTimeMillis() + milliseconds;
    while (juce::Time::currentTimeMillis() < end)
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
}

void runEventLoop(int milliseconds)
{
    const auto end = juce::Time::currentTimeMillis() + milliseconds;
    juce::Timer::callAfterDelay(milliseconds + 1, [] {}); // wakes the loop at the end
    while (juce::Time::currentTimeMillis() < end)
        juce::dispatchNextMessageOnSystemQueue(false);
}

bool runUntil(const std::function<bool()>& condition, int limitMs)
{
    for (int waited = 0; waited < limitMs && !condition(); waited += 20)
        runMessageLoop(20);
    return condition();
}

bool writeAudio(const juce::File& file, juce::AudioFormat& format, double rate, int channels,
                juce::int64 frames, const SampleGenerator& value, int bits)
{
    file.deleteFile();
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format.createWriterFor(stream.get(), rate, static_cast<unsigned>(channels), bits, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns it now

    juce::AudioBuffer<float> chunk(channels, 65536);
    for (juce::int64 start = 0; start < frames; start += chunk.getNumSamples())
    {
        const int n = static_cast<int>(std::min<juce::int64>(chunk.getNumSamples(), frames - start));
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                chunk.setSample(c, i, value(c, start + i));
        if (!writer->writeFromAudioSampleBuffer(chunk, 0, n))
            return false;
    }
    return true;
}

bool writeWav(const juce::File& file, double rate, int channels, juce::int64 frames,
              const SampleGenerator& value)
{
    juce::WavAudioFormat wav;
    return writeAudio(file, wav, rate, channels, frames, value);
}

bool makeWavClaim(const juce::File& file, juce::uint32 dataBytes)
{
    juce::MemoryBlock bytes;
    if (!file.loadFileAsData(bytes))
        return false;
    auto* data = static_cast<juce::uint8*>(bytes.getData());
    size_t chunk = 12; // after "RIFF", its size and "WAVE"
    while (chunk + 8 <= bytes.getSize() && std::memcmp(data + chunk, "data", 4) != 0)
        ++chunk;
    if (chunk + 8 > bytes.getSize())
        return false;
    const auto put = [data](size_t at, juce::uint32 value)
    {
        for (int b = 0; b < 4; ++b)
            data[at + static_cast<size_t>(b)] = static_cast<juce::uint8>(value >> (8 * b));
    };
    put(4, static_cast<juce::uint32>(chunk) + dataBytes);
    put(chunk + 4, dataBytes);
    return file.replaceWithData(bytes.getData(), bytes.getSize());
}

bool runFfmpeg(const juce::StringArray& arguments)
{
    juce::File ffmpeg;
    const auto* path = std::getenv("PATH");
    for (const auto& folder : juce::StringArray::fromTokens(path != nullptr ? path : "/usr/bin", ":", ""))
        if (const auto candidate = juce::File(folder).getChildFile("ffmpeg"); candidate.existsAsFile())
        {
            ffmpeg = candidate;
            break;
        }
    if (ffmpeg == juce::File() || arguments.isEmpty())
        return false;

    juce::StringArray command{
        ffmpeg.getFullPathName(), "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    command.addArray(arguments);
    juce::ChildProcess process;
    if (!process.start(command))
        return false;
    process.readAllProcessOutput(); // waits for the end
    return process.getExitCode() == 0 && juce::File(arguments[arguments.size() - 1]).getSize() > 0;
}

MemoryInUse memoryInUse()
{
    MemoryInUse m;
#if defined(CORVALUNE_MALLINFO)
    const auto info = mallinfo2();
    m.counted = true;
    m.heap = static_cast<juce::int64>(info.uordblks + info.hblkhd);
    if (auto* statm = std::fopen("/proc/self/statm", "r"))
    {
        long long size = 0, pages = 0;
        if (std::fscanf(statm, "%lld %lld", &size, &pages) == 2)
            m.resident = pages * sysconf(_SC_PAGESIZE);
        std::fclose(statm);
    }
#endif
    return m;
}

#if !JUCE_WINDOWS
FifoWatch::FifoWatch(const juce::File& path) : fifo(path)
{
    fifo.deleteFile();
    created = ::mkfifo(fifo.getFullPathName().toRawUTF8(), 0600) == 0;
    if (!created)
        return;
    watcher = std::thread(
        [this]
        {
            const auto name = fifo.getFullPathName();
            while (!stop.load())
            {
                // Succeeds only while somebody holds the read end open.
                const int fd = ::open(name.toRawUTF8(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0)
                {
                    ++found;
                    ::close(fd);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
}

FifoWatch::~FifoWatch()
{
    stop = true;
    if (watcher.joinable())
        watcher.join();
    fifo.deleteFile();
}
#endif

} // namespace crv::testing
