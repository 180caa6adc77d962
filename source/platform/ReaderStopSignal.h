#pragma once

// A stop request that travels with a source reader.
//
// Design: the decoding thread makes one for each of its runs and passes it to
// MFCreateSourceReaderFromURL in the attribute store (IMFAttributes::SetUnknown under
// readerStopSignalKey). The message thread raises it when it closes the video; the decoding thread
// and the frame conversion poll it, and so does the reader that received it:
// - The stand-in reader honours it: FFmpeg's interrupt callback ends the file I/O of opening,
//   probing, demuxing and seeking, its decoding loop checks it between decoder calls, and once it
//   is raised its reads and seeks answer MF_E_SHUTDOWN, as a reader does once its media source has
//   been shut down.
// - Media Foundation's own reader ignores an attribute it does not know. On Windows the stop rests
//   on the checks between reader calls and between the conversion's row bands, on the decoders'
//   own size limit and, past the stop limit, on the decoder leaving the thread its state.
//
// One flag, raised once and never lowered; any thread may raise it or read it.

#include "ComRef.h"
#include "MediaFoundation.h"

#include <atomic>

namespace crv
{

extern const GUID readerStopSignalKey;
extern const IID IID_ReaderStopSignal;

// Windows' IUnknown has no virtual destructor: a COM object deletes itself in Release, never
// through a base pointer.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif
class ReaderStopSignal final : public IUnknown
{
public:
    static ComRef<ReaderStopSignal> create();
    // The signal that creation attributes carry, or none.
    static ComRef<ReaderStopSignal> fromAttributes(IMFAttributes* attributes);
    HRESULT addTo(IMFAttributes* attributes);

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    void requestStop() noexcept { stop.store(true); }
    bool stopRequested() const noexcept { return stop.load(std::memory_order_relaxed); }
    // For loops that poll it without knowing of COM.
    const std::atomic<bool>& flag() const noexcept { return stop; }

private:
    ReaderStopSignal() = default;
    ~ReaderStopSignal() = default;

    std::atomic<ULONG> refs{1};
    std::atomic<bool> stop{false};
};
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

} // namespace crv
