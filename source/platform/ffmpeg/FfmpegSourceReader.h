// The source reader of the stand-in layer: demuxes with libavformat, decodes with libavcodec and
// converts with libswscale / libswresample into the output types the video code asks for, answering
// the way Media Foundation's source reader does where the video code depends on it.
//
// Design: createFfmpegSourceReader opens and probes the file (or takes the demuxer a probe reader of
// the same file left, FfmpegProbeCache.h) and hands the demuxer to one reader, which keeps a
// StreamState per stream. The caller picks streams and output types (NV12 or RGB32 video, float
// audio); ReadSample then pulls packets for the stream asked for, parking other selected streams'
// packets in their queues, decodes, and converts each frame into a pooled sample. Seeking flushes
// every stream and, where the demuxer landed late, seeks again further back.
//
// Like Media Foundation's synchronous reader, it takes no lock: one thread at a time uses a reader
// (the video decoder's thread, or the thread that extracts a soundtrack with a reader of its own),
// and never the audio thread, since opening, decoding and seeking block and allocate. The one thing
// another thread touches is the stop signal of the creation attributes (ReaderStopSignal.h): FFmpeg's
// interrupt callback (through the demuxer's relay, FfmpegDemuxer.h) and the decoding loop poll it,
// and once it is raised reads and seeks answer MF_E_SHUTDOWN.
//
// The methods are defined by what they do: FfmpegSourceReader.cpp (opening, streams, native types),
// FfmpegMediaTypes.cpp (output type negotiation), FfmpegDecoding.cpp (ReadSample, demux, decode),
// FfmpegConversion.cpp (frames into samples) and FfmpegSeeking.cpp (position).

#pragma once

#include "../ReaderStopSignal.h"
#include "../mf/MfObjects.h"
#include "FfmpegDemuxer.h"
#include "FfmpegHandles.h"
#include "FfmpegProbeCache.h"
#include "FfmpegStreamState.h"

#include <memory>
#include <vector>

namespace crv::mf::detail
{

// Routes FFmpeg's log away from stderr; once per process, before the first file is opened.
void quietFfmpegLog();

class FfmpegSourceReader final : public IMFSourceReader, private RefCounted
{
public:
    // The demuxer's relay is attached to stopSignal, if any. `file` is what the demuxer was opened
    // on: a reader that never reads nor seeks parks its demuxer for the next reader of that file
    // when it is released.
    FfmpegSourceReader(ComRef<ReaderStopSignal> stopSignal, Demuxer demuxer, PacketPtr readPacket,
                       FramePtr decodedFrame, bool videoProcessing, const ProbedFile& file);
    ~FfmpegSourceReader() override;

    CRV_MF_REFCOUNTING

    HRESULT QueryInterface(REFIID riid, void** object) override;
    HRESULT GetStreamSelection(DWORD streamIndex, BOOL* selected) override;
    HRESULT SetStreamSelection(DWORD streamIndex, BOOL selected) override;
    HRESULT GetNativeMediaType(DWORD streamIndex, DWORD mediaTypeIndex, IMFMediaType** mediaType) override;
    HRESULT GetCurrentMediaType(DWORD streamIndex, IMFMediaType** mediaType) override;
    HRESULT SetCurrentMediaType(DWORD streamIndex, DWORD*, IMFMediaType* mediaType) override;
    HRESULT SetCurrentPosition(REFGUID timeFormat, REFPROPVARIANT position) override;
    HRESULT ReadSample(DWORD streamIndex, DWORD, DWORD* actualStreamIndex, DWORD* streamFlags,
                       LONGLONG* timestamp, IMFSample** sample) override;
    HRESULT GetPresentationAttribute(DWORD streamIndex, REFGUID attribute, PROPVARIANT* value) override;

private:
    enum class Outcome
    {
        Frame,
        End,
        Error,
        Stopped
    };

    bool stopped() const { return stop && stop->stopRequested(); }

    //==============================================================================
    // Streams (FfmpegSourceReader.cpp)
    HRESULT resolve(DWORD streamIndex, int& index) const;
    // Reading from any stream is supported while only one configured stream is selected.
    HRESULT resolveAnyStream(int& index) const;
    // The checks a media type query starts with; the answer is cleared before the stream is checked.
    HRESULT resolveTypeQuery(DWORD streamIndex, IMFMediaType** mediaType, int& index) const;
    void setSelected(int index, bool selected);
    std::int64_t duration100ns() const;

    // Native type description (FfmpegSourceReader.cpp)
    static std::uint32_t nativeVideoFourcc(const AVCodecParameters& par);
    static std::uint32_t nativeAudioFormatTag(const AVCodecParameters& par);
    static void addFrameRate(MediaType& type, const AVStream& st);
    static void addColourTags(MediaType& type, const AVCodecParameters& par, int pixelFormat);
    static void addRotation(MediaType& type, const AVStream& st);
    static void addCodecName(MediaType& type, const AVCodecParameters& par);

    //==============================================================================
    // Output type negotiation (FfmpegMediaTypes.cpp)
    // Checks the requested type against what this layer puts out and opens the stream's decoder
    // unless it already runs; the caller commits `opened` once the type fits.
    static HRESULT beginOutput(StreamState& s, IMFMediaType& requested, bool video, GUID& subtype,
                               CodecPtr& opened);
    static HRESULT openDecoder(StreamState& s, bool video, CodecPtr& opened);
    HRESULT setVideoOutput(StreamState& s, IMFMediaType& requested);
    void setVideoType(StreamState& s, int width, int height);
    HRESULT setAudioOutput(StreamState& s, IMFMediaType& requested);
    static void setAudioType(StreamState& s, int channels, int rate);

    //==============================================================================
    // Demuxing and decoding (FfmpegDecoding.cpp)
    // Flags the error to the caller; like Media Foundation's reader, this one refuses every later
    // call but Release with MF_E_INVALIDREQUEST.
    HRESULT reportError(DWORD& streamFlags);
    Outcome fail(StreamState& s);
    Outcome finish(StreamState& s);
    // Takes the next packet of this stream into its held slot; false once the demuxer is done.
    bool nextPacketFor(StreamState& s, int index);
    bool usableFrame(const StreamState& s) const;
    // Decodes this stream's next frame into `frame`.
    Outcome decodeNext(StreamState& s);

    // Frames into samples (FfmpegConversion.cpp)
    std::int64_t frameTime(StreamState& s, std::int64_t duration) const;
    bool prepareScaler(StreamState& s, bool nv12);
    MemorySample* deliverVideo(StreamState& s, DWORD& flags, LONGLONG& time);
    bool prepareResampler(StreamState& s, DWORD& flags);
    MemorySample* deliverAudio(StreamState& s, DWORD& flags, LONGLONG& time);

    //==============================================================================
    // Position (FfmpegSeeking.cpp)
    // Seeks the demuxer to the key frame at or before `target` (100 ns from the stream start) and
    // resets every stream's decoding.
    bool seekTo(int reference, std::int64_t target);
    // Demuxers that seek by time stamp rather than by key frame (MPEG-TS, for one) can land after
    // the key frame the target needs, and the decoder then starts at the next one. When the first
    // frame after a seek is late, seek again further back.
    bool landedAfterTarget(const StreamState& s);
    // Also used when the stream ends before any frame came after the seek.
    bool seekFurtherBack();
    int seekReferenceStream() const;

    //==============================================================================
    // In this order: the format's interrupt callback asks the relay, which asks the signal, until
    // the format closes.
    ComRef<ReaderStopSignal> stop;
    std::unique_ptr<StopRelay> relay;
    FormatPtr format;
    PacketPtr packet;
    FramePtr frame;
    const bool processing;
    std::vector<std::unique_ptr<StreamState>> streams;
    int firstVideo = -1;
    int firstAudio = -1;
    bool demuxEnded = false;
    bool demuxFailed = false;
    bool errorReported = false;
    ProbedFile probedFile;
    bool demuxerUsed = false; // a read or a seek moved the demuxer on from where probing left it

    struct PendingSeek
    {
        int stream = -1; // whose first frame after the seek is still to be checked
        std::int64_t target = 0;
        std::int64_t seekedTo = 0;
        int retries = 0;
    };
    PendingSeek pendingSeek;
};

} // namespace crv::mf::detail
