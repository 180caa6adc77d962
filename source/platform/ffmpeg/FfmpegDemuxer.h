// An opened, probed demuxer together with the relay its I/O asks whether to stop.
//
// FFmpeg copies a format context's interrupt callback, function and opaque, into the file's I/O
// context when it opens the file, so the opaque given at open is asked for the demuxer's whole
// life. A demuxer outlives its first reader when the probe cache passes it on (FfmpegProbeCache.h),
// so the opaque is a relay of the demuxer's own, attached to the stop signal of whichever reader
// holds the demuxer now and detached while it is parked.

#pragma once

#include "../ReaderStopSignal.h"
#include "FfmpegHandles.h"

#include <atomic>
#include <memory>

namespace crv::mf::detail
{

class StopRelay
{
public:
    // The thread that holds the demuxer: on opening or taking it (the holder's signal, or none)
    // and on parking it (none). The holder keeps the signal alive while it is attached.
    void attach(const ReaderStopSignal* stop) noexcept { signal.store(stop, std::memory_order_release); }

    // FFmpeg's interrupt callback, on the thread doing the demuxer's I/O.
    static int interrupt(void* relay) noexcept
    {
        const auto* stop = static_cast<const StopRelay*>(relay)->signal.load(std::memory_order_acquire);
        return stop != nullptr && stop->stopRequested() ? 1 : 0;
    }

private:
    // Written by the holder's thread on attach, read by FFmpeg's I/O on the same thread; atomic
    // because the holder changes threads when a parked demuxer is taken.
    std::atomic<const ReaderStopSignal*> signal{nullptr};
};

struct Demuxer
{
    std::unique_ptr<StopRelay> relay; // first: the format closes before the relay it calls goes
    FormatPtr format;

    explicit operator bool() const { return format != nullptr; }
};

} // namespace crv::mf::detail
