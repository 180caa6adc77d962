#include "FfmpegProbeCache.h"

#include <mutex>

namespace crv::mf::detail
{

namespace
{

// Long enough for the decoding thread to start after the probe, even on a busy machine; short
// enough that a file left open for nothing is soon closed again by the next reader.
constexpr double keepSeconds = 10.0;

struct Parked
{
    std::mutex lock;
    Demuxer demuxer; // lock
    ProbedFile file; // lock
    double parkedAtMs = 0.0;
};

Parked& parked()
{
    static Parked instance;
    return instance;
}

} // namespace

ProbedFile ProbedFile::of(const juce::String& path)
{
    ProbedFile file;
    if (!juce::File::isAbsolutePath(path))
        return file;
    const juce::File f(path);
    if (!f.existsAsFile())
        return file;
    file.path = f.getFullPathName();
    file.size = f.getSize();
    file.modifiedMs = f.getLastModificationTime().toMilliseconds();
    return file;
}

void parkProbedDemuxer(Demuxer demuxer, const ProbedFile& file)
{
    if (!demuxer || !file.isValid())
        return;
    demuxer.relay->attach(nullptr);
    Demuxer released; // closed on the way out, outside the lock
    {
        auto& p = parked();
        const std::lock_guard<std::mutex> guard(p.lock);
        released = std::move(p.demuxer);
        p.demuxer = std::move(demuxer);
        p.file = file;
        p.parkedAtMs = juce::Time::getMillisecondCounterHiRes();
    }
}

Demuxer takeProbedDemuxer(const ProbedFile& file)
{
    Demuxer stale; // closed on the way out, outside the lock
    {
        auto& p = parked();
        const std::lock_guard<std::mutex> guard(p.lock);
        const bool fresh = juce::Time::getMillisecondCounterHiRes() - p.parkedAtMs < keepSeconds * 1000.0;
        if (fresh && file.isValid() && p.file == file)
            return std::move(p.demuxer);
        // Another file's stays for its own reader while it is fresh; an earlier state of this file
        // is of no use to anyone.
        if (!fresh || (file.isValid() && p.file.path == file.path))
            stale = std::move(p.demuxer);
    }
    return {};
}

} // namespace crv::mf::detail
