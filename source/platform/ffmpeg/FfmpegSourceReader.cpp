// The source reader of the stand-in layer: demuxes with libavformat, decodes with libavcodec and
// converts with libswscale / libswresample into the output types the video code asks for, answering
// the way Media Foundation's source reader does where the video code depends on it.

#include "../ComRef.h"
#include "../mf/MfObjects.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <new>
#include <vector>

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace crv::mf
{

namespace
{

constexpr HRESULT invalidRequest = makeHresult(0xC00D36B2u);        // MF_E_INVALIDREQUEST
constexpr HRESULT noMoreTypes = makeHresult(0xC00D36B9u);           // MF_E_NO_MORE_TYPES
constexpr HRESULT unsupportedTimeFormat = makeHresult(0xC00D36C5u); // MF_E_UNSUPPORTED_TIME_FORMAT
constexpr HRESULT accessDenied = makeHresult(0x80070005u);          // HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)

constexpr DWORD anyStream = 0xFFFFFFFEu; // MF_SOURCE_READER_ANY_STREAM, ReadSample's name for ALL_STREAMS
constexpr DWORD currentTypeIndex = 0xFFFFFFFFu; // MF_SOURCE_READER_CURRENT_TYPE_INDEX

constexpr AVRational hundredNs{1, 10000000};
// AV_TIME_BASE_Q is a compound literal, which C++ does not have.
constexpr AVRational avTimeBase{1, AV_TIME_BASE};
constexpr int maxDimension = 16384;
constexpr std::int64_t maxPixels = std::int64_t{1} << 28;
constexpr int maxAudioChannels = 64; // what libswresample handles
// H.264 decoders reject single damaged packets and then carry on; only a long run means the
// stream cannot be decoded.
constexpr int maxConsecutiveFailures = 50;
constexpr std::size_t samplePoolSize = 4;
constexpr std::size_t maxQueuedPackets = 512; // per selected stream that is not being read
constexpr int maxDemuxRetries = 100;
constexpr int maxSeekRetries = 5;

constexpr std::uint32_t fourcc(char a, char b, char c, char d)
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(a)) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(d)) << 24;
}

int roundUp16(int value) { return (value + 15) & ~15; }

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b)
{
    std::int64_t result = 0;
    if (__builtin_add_overflow(a, b, &result))
        return b > 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min() + 1;
    return result;
}

std::int64_t saturatingSub(std::int64_t a, std::int64_t b)
{
    std::int64_t result = 0;
    if (__builtin_sub_overflow(a, b, &result))
        return b < 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min() + 1;
    return result;
}

// A time stamp of the stream in 100 ns from the stream's start, as the samples carry it.
std::int64_t streamTime(const AVStream& st, std::int64_t pts)
{
    return av_rescale_q(st.start_time != AV_NOPTS_VALUE ? saturatingSub(pts, st.start_time) : pts,
                        st.time_base, hundredNs);
}

bool isValidRate(AVRational r) { return r.num > 0 && r.den > 0; }

UINT64 packPair(std::uint32_t high, std::uint32_t low) { return (static_cast<UINT64>(high) << 32) | low; }

bool isYuvjFormat(int format)
{
    return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P ||
           format == AV_PIX_FMT_YUVJ440P || format == AV_PIX_FMT_YUVJ411P;
}

bool pictureFits(std::int64_t width, std::int64_t height)
{
    return width > 0 && height > 0 && width <= maxDimension && height <= maxDimension &&
           width * height <= maxPixels;
}

struct FormatCloser
{
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecCloser
{
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PacketFreer
{
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFreer
{
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct ScalerFreer
{
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};
struct ResamplerFreer
{
    void operator()(SwrContext* context) const { swr_free(&context); }
};

using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecCloser>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using ScalerPtr = std::unique_ptr<SwsContext, ScalerFreer>;
using ResamplerPtr = std::unique_ptr<SwrContext, ResamplerFreer>;

// Samples and their buffers handed out by one stream. One that only the pool still references is
// filled again, so steady-state reading allocates nothing.
class SamplePool
{
public:
    SamplePool() { pooled.reserve(samplePoolSize); }
    SamplePool(const SamplePool&) = delete;
    SamplePool& operator=(const SamplePool&) = delete;
    ~SamplePool()
    {
        for (auto* sample : pooled)
            sample->Release();
    }

    // A sample with its buffer, holding one reference that belongs to the caller.
    MemorySample* acquire()
    {
        for (auto* sample : pooled)
            if (!sample->isShared() && !sample->getBuffer()->isShared())
            {
                sample->AddRef();
                return sample;
            }

        auto* sample = MemorySample::create();
        auto* buffer = MemoryBuffer::create();
        sample->setBuffer(buffer);
        buffer->Release();
        if (pooled.size() < samplePoolSize)
        {
            sample->AddRef();
            pooled.push_back(sample);
        }
        return sample;
    }

private:
    std::vector<MemorySample*> pooled;
};

// Everything the reader keeps for one FFmpeg stream.
struct StreamState
{
    explicit StreamState(AVStream* s) : stream(s) {}
    ~StreamState() { clearQueue(); }

    void clearQueue()
    {
        for (auto* packet : queued)
            av_packet_free(&packet);
        queued.clear();
        if (held)
            av_packet_unref(held.get());
        hasHeld = false;
    }

    AVStream* stream;
    bool selected = false;

    CodecPtr codec;
    PacketPtr held; // the next packet for this stream's decoder
    bool hasHeld = false;
    std::deque<AVPacket*> queued; // this stream's packets read while another stream was being read
    ComRef<MediaType> currentType;
    GUID subtype = GUID_NULL;
    SamplePool pool;

    bool drainSent = false;
    bool ended = false;
    bool failed = false;
    int failures = 0;
    std::int64_t nextTime = AV_NOPTS_VALUE; // 100 ns, for frames that carry no time stamp

    // Video output: the picture size of the current type and the scaler that fills it.
    int width = 0;
    int height = 0;
    ScalerPtr scaler;
    int scalerFormat = AV_PIX_FMT_NONE;
    int scalerWidth = 0;
    int scalerHeight = 0;
    bool scalerFullRange = false;
    int scalerMatrix = 0;

    // Audio output: the format of the current type and the converter to interleaved float.
    int channels = 0;
    int sampleRate = 0;
    ResamplerPtr resampler;
    int resamplerFormat = AV_SAMPLE_FMT_NONE;
    int resamplerRate = 0;
    AVChannelLayout resamplerLayout{};
};

class FfmpegSourceReader final : public IMFSourceReader, private RefCounted
{
public:
    FfmpegSourceReader(FormatPtr formatContext, PacketPtr readPacket, FramePtr decodedFrame,
                       bool videoProcessing)
        : format(std::move(formatContext)), packet(std::move(readPacket)), frame(std::move(decodedFrame)),
          processing(videoProcessing)
    {
        const auto count = static_cast<int>(format->nb_streams);
        streams.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i)
        {
            AVStream* st = format->streams[i];
            streams.push_back(std::make_unique<StreamState>(st));
            const auto type = st->codecpar->codec_type;
            if (type == AVMEDIA_TYPE_VIDEO && (st->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0 &&
                firstVideo < 0)
                firstVideo = i;
            if (type == AVMEDIA_TYPE_AUDIO && firstAudio < 0)
                firstAudio = i;
        }
        // Media Foundation starts with the first video and the first audio stream selected.
        for (int i = 0; i < count; ++i)
            setSelected(i, i == firstVideo || i == firstAudio);
    }

    ~FfmpegSourceReader() override
    {
        for (auto& s : streams)
            av_channel_layout_uninit(&s->resamplerLayout);
    }

    CRV_MF_REFCOUNTING

    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IMFSourceReader)
        {
            *object = static_cast<IMFSourceReader*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

    HRESULT GetStreamSelection(DWORD streamIndex, BOOL* selected) override
    {
        if (selected == nullptr)
            return E_POINTER;
        int index = -1;
        const HRESULT hr = resolve(streamIndex, index);
        if (FAILED(hr))
            return hr;
        *selected = streams[static_cast<std::size_t>(index)]->selected ? TRUE : FALSE;
        return S_OK;
    }

    HRESULT SetStreamSelection(DWORD streamIndex, BOOL selected) override
    {
        if (streamIndex == MF_SOURCE_READER_ALL_STREAMS)
        {
            for (int i = 0; i < static_cast<int>(streams.size()); ++i)
                setSelected(i, selected != FALSE);
            return S_OK;
        }
        int index = -1;
        const HRESULT hr = resolve(streamIndex, index);
        if (FAILED(hr))
            return hr;
        setSelected(index, selected != FALSE);
        return S_OK;
    }

    HRESULT GetNativeMediaType(DWORD streamIndex, DWORD mediaTypeIndex, IMFMediaType** mediaType) override
    {
        if (mediaType == nullptr)
            return E_POINTER;
        *mediaType = nullptr;
        int index = -1;
        const HRESULT hr = resolve(streamIndex, index);
        if (FAILED(hr))
            return hr;
        if (mediaTypeIndex != 0 && mediaTypeIndex != currentTypeIndex)
            return noMoreTypes;

        try
        {
            const AVStream* st = streams[static_cast<std::size_t>(index)]->stream;
            const AVCodecParameters* par = st->codecpar;
            auto type = ComRef<MediaType>::adopt(MediaType::create());
            if (par->codec_type == AVMEDIA_TYPE_VIDEO)
            {
                type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
                if (const auto code = nativeVideoFourcc(*par); code != 0)
                    type->SetGUID(MF_MT_SUBTYPE, mediaSubtype(code));
                if (par->width > 0 && par->height > 0)
                    type->SetUINT64(MF_MT_FRAME_SIZE, packPair(static_cast<std::uint32_t>(par->width),
                                                               static_cast<std::uint32_t>(par->height)));
                addFrameRate(*type.get(), *st);
                addColourTags(*type.get(), *par, par->format);
                addRotation(*type.get(), *st);
            }
            else if (par->codec_type == AVMEDIA_TYPE_AUDIO)
            {
                type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
                if (const auto code = nativeAudioFormatTag(*par); code != 0)
                    type->SetGUID(MF_MT_SUBTYPE, mediaSubtype(code));
                if (par->ch_layout.nb_channels > 0)
                    type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS,
                                    static_cast<UINT32>(par->ch_layout.nb_channels));
                if (par->sample_rate > 0)
                    type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, static_cast<UINT32>(par->sample_rate));
            }
            else
                return noMoreTypes; // nothing this layer can describe

            *mediaType = type.get();
            type->AddRef();
            return S_OK;
        }
        catch (const std::bad_alloc&)
        {
            return E_OUTOFMEMORY;
        }
    }

    HRESULT GetCurrentMediaType(DWORD streamIndex, IMFMediaType** mediaType) override
    {
        if (mediaType == nullptr)
            return E_POINTER;
        *mediaType = nullptr;
        int index = -1;
        const HRESULT hr = resolve(streamIndex, index);
        if (FAILED(hr))
            return hr;
        const auto& s = *streams[static_cast<std::size_t>(index)];
        if (!s.currentType)
            return invalidRequest;
        try
        {
            // A copy, so that the caller's changes do not reach the reader.
            auto* copy = MediaType::create();
            copy->copyFrom(*s.currentType.get());
            *mediaType = copy;
            return S_OK;
        }
        catch (const std::bad_alloc&)
        {
            return E_OUTOFMEMORY;
        }
    }

    HRESULT SetCurrentMediaType(DWORD streamIndex, DWORD*, IMFMediaType* mediaType) override
    {
        if (mediaType == nullptr)
            return E_POINTER;
        int index = -1;
        const HRESULT hr = resolve(streamIndex, index);
        if (FAILED(hr))
            return hr;
        try
        {
            auto& s = *streams[static_cast<std::size_t>(index)];
            switch (s.stream->codecpar->codec_type)
            {
                case AVMEDIA_TYPE_VIDEO:
                    return setVideoOutput(s, *mediaType);
                case AVMEDIA_TYPE_AUDIO:
                    return setAudioOutput(s, *mediaType);
                default:
                    return MF_E_INVALIDMEDIATYPE;
            }
        }
        catch (const std::bad_alloc&)
        {
            return E_OUTOFMEMORY;
        }
    }

    HRESULT SetCurrentPosition(REFGUID timeFormat, REFPROPVARIANT position) override
    {
        if (timeFormat != GUID_NULL)
            return unsupportedTimeFormat;
        if (position.vt != VT_I8)
            return E_INVALIDARG;

        const std::int64_t target = std::max<LONGLONG>(position.hVal.QuadPart, 0);
        const int reference = seekReferenceStream();
        if (!seekTo(reference, target))
            return E_FAIL;
        pendingSeek = {reference, target, target, 0};
        return S_OK;
    }

    HRESULT ReadSample(DWORD streamIndex, DWORD, DWORD* actualStreamIndex, DWORD* streamFlags,
                       LONGLONG* timestamp, IMFSample** sample) override
    {
        if (streamFlags == nullptr || sample == nullptr)
            return E_POINTER;
        *streamFlags = 0;
        *sample = nullptr;
        if (timestamp != nullptr)
            *timestamp = 0;

        int index = -1;
        const HRESULT hr = streamIndex == anyStream ? resolveAnyStream(index) : resolve(streamIndex, index);
        if (FAILED(hr))
            return hr;
        if (actualStreamIndex != nullptr)
            *actualStreamIndex = static_cast<DWORD>(index);

        auto& s = *streams[static_cast<std::size_t>(index)];
        if (!s.selected || !s.codec)
            return invalidRequest;

        try
        {
            for (;;)
            {
                const auto outcome = decodeNext(s);
                if (outcome == Outcome::End && index == pendingSeek.stream && seekFurtherBack())
                    continue;
                if (outcome == Outcome::End)
                {
                    *streamFlags |= MF_SOURCE_READERF_ENDOFSTREAM;
                    return S_OK;
                }
                if (outcome == Outcome::Error)
                {
                    *streamFlags |= MF_SOURCE_READERF_ERROR;
                    return S_OK;
                }

                if (index == pendingSeek.stream && landedAfterTarget(s))
                {
                    av_frame_unref(frame.get());
                    continue;
                }
                if (index == pendingSeek.stream)
                    pendingSeek.stream = -1;

                LONGLONG time = 0;
                MemorySample* delivered = s.codec->codec_type == AVMEDIA_TYPE_VIDEO
                                              ? deliverVideo(s, *streamFlags, time)
                                              : deliverAudio(s, *streamFlags, time);
                av_frame_unref(frame.get());
                if (s.failed)
                {
                    *streamFlags |= MF_SOURCE_READERF_ERROR;
                    return S_OK;
                }
                if (delivered != nullptr)
                {
                    *sample = delivered;
                    if (timestamp != nullptr)
                        *timestamp = time;
                    return S_OK;
                }
            }
        }
        catch (const std::bad_alloc&)
        {
            av_frame_unref(frame.get());
            return E_OUTOFMEMORY;
        }
    }

    HRESULT GetPresentationAttribute(DWORD streamIndex, REFGUID attribute, PROPVARIANT* value) override
    {
        if (value == nullptr)
            return E_POINTER;
        PropVariantInit(value);
        if (streamIndex != MF_SOURCE_READER_MEDIASOURCE)
        {
            int index = -1;
            const HRESULT hr = resolve(streamIndex, index);
            return FAILED(hr) ? hr : MF_E_ATTRIBUTENOTFOUND;
        }
        if (attribute != MF_PD_DURATION)
            return MF_E_ATTRIBUTENOTFOUND;

        const std::int64_t duration = duration100ns();
        if (duration <= 0)
            return MF_E_ATTRIBUTENOTFOUND;
        value->vt = VT_UI8;
        value->uhVal.QuadPart = static_cast<ULONGLONG>(duration);
        return S_OK;
    }

private:
    enum class Outcome
    {
        Frame,
        End,
        Error
    };

    HRESULT resolve(DWORD streamIndex, int& index) const
    {
        if (streamIndex == MF_SOURCE_READER_FIRST_VIDEO_STREAM)
            index = firstVideo;
        else if (streamIndex == MF_SOURCE_READER_FIRST_AUDIO_STREAM)
            index = firstAudio;
        else if (streamIndex < streams.size())
            index = static_cast<int>(streamIndex);
        else
            index = -1;
        return index < 0 ? MF_E_INVALIDSTREAMNUMBER : S_OK;
    }

    // Reading from any stream is supported while only one configured stream is selected.
    HRESULT resolveAnyStream(int& index) const
    {
        index = -1;
        for (int i = 0; i < static_cast<int>(streams.size()); ++i)
            if (streams[static_cast<std::size_t>(i)]->selected && streams[static_cast<std::size_t>(i)]->codec)
            {
                if (index >= 0)
                    return invalidRequest;
                index = i;
            }
        return index < 0 ? invalidRequest : S_OK;
    }

    void setSelected(int index, bool selected)
    {
        auto& s = *streams[static_cast<std::size_t>(index)];
        s.selected = selected;
        // The demuxer skips what nobody reads.
        s.stream->discard = selected ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        if (!selected)
            s.clearQueue();
    }

    // Seeks the demuxer to the key frame at or before `target` (100 ns from the stream start) and
    // resets every stream's decoding.
    bool seekTo(int reference, std::int64_t target)
    {
        int result = -1;
        if (reference >= 0)
        {
            const AVStream* st = format->streams[reference];
            std::int64_t ts = av_rescale_q(target, hundredNs, st->time_base);
            if (st->start_time != AV_NOPTS_VALUE)
                ts = saturatingAdd(ts, st->start_time);
            result = av_seek_frame(format.get(), reference, ts, AVSEEK_FLAG_BACKWARD);
            if (result < 0)
                result = avformat_seek_file(format.get(), reference, std::numeric_limits<std::int64_t>::min(),
                                            ts, ts, 0);
        }
        else
        {
            std::int64_t ts = av_rescale_q(target, hundredNs, avTimeBase);
            if (format->start_time != AV_NOPTS_VALUE)
                ts = saturatingAdd(ts, format->start_time);
            result = av_seek_frame(format.get(), -1, ts, AVSEEK_FLAG_BACKWARD);
        }
        // Streams without time stamps to seek by (raw H.264, for one) can still go back to their
        // start by bytes.
        if (result < 0 && target <= 0)
            result = av_seek_frame(format.get(), -1, 0, AVSEEK_FLAG_BYTE);
        if (result < 0)
            return false;

        demuxEnded = false;
        demuxFailed = false;
        for (auto& s : streams)
        {
            s->clearQueue();
            if (s->codec)
                avcodec_flush_buffers(s->codec.get());
            s->drainSent = s->ended = s->failed = false;
            s->failures = 0;
            s->nextTime = AV_NOPTS_VALUE;
        }
        return true;
    }

    // Demuxers that seek by time stamp rather than by key frame (MPEG-TS, for one) can land after
    // the key frame the target needs, and the decoder then starts at the next one. When the first
    // frame after a seek is late, seek again further back.
    bool landedAfterTarget(const StreamState& s)
    {
        const std::int64_t pts = frame->best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE)
            return false;
        return streamTime(*s.stream, pts) > pendingSeek.target && seekFurtherBack();
    }

    // Also used when the stream ends before any frame came after the seek.
    bool seekFurtherBack()
    {
        if (pendingSeek.seekedTo <= 0 || pendingSeek.retries >= maxSeekRetries)
            return false;
        const std::int64_t step = std::int64_t{10000000} << pendingSeek.retries; // 1 s, 2 s, 4 s...
        const std::int64_t earlier = std::max<std::int64_t>(pendingSeek.seekedTo - step, 0);
        ++pendingSeek.retries;
        if (!seekTo(pendingSeek.stream, earlier))
            return false;
        pendingSeek.seekedTo = earlier;
        return true;
    }

    int seekReferenceStream() const
    {
        int fallback = -1;
        for (int i = 0; i < static_cast<int>(streams.size()); ++i)
        {
            const auto& s = *streams[static_cast<std::size_t>(i)];
            if (!s.selected)
                continue;
            if (s.codec && s.stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
                return i;
            if (fallback < 0 || (s.codec && !streams[static_cast<std::size_t>(fallback)]->codec))
                fallback = i;
        }
        return fallback;
    }

    std::int64_t duration100ns() const
    {
        if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
            return av_rescale_q(format->duration, avTimeBase, hundredNs);
        const int preferred = firstVideo >= 0 ? firstVideo : firstAudio;
        if (preferred >= 0)
        {
            const AVStream* st = format->streams[preferred];
            if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
                return av_rescale_q(st->duration, st->time_base, hundredNs);
        }
        return 0;
    }

    //==============================================================================
    static std::uint32_t nativeVideoFourcc(const AVCodecParameters& par)
    {
        switch (par.codec_id)
        {
            case AV_CODEC_ID_H264:
                return fourcc('H', '2', '6', '4');
            case AV_CODEC_ID_HEVC:
                return fourcc('H', 'E', 'V', 'C');
            case AV_CODEC_ID_MPEG4:
                return fourcc('M', 'P', '4', 'V');
            case AV_CODEC_ID_MJPEG:
                return fourcc('M', 'J', 'P', 'G');
            default:
                return par.codec_tag;
        }
    }

    static std::uint32_t nativeAudioFormatTag(const AVCodecParameters& par)
    {
        switch (par.codec_id)
        {
            case AV_CODEC_ID_AAC:
                return 0x1610; // MPEG HE-AAC
            case AV_CODEC_ID_MP3:
                return 0x0055;
            case AV_CODEC_ID_PCM_S16LE:
            case AV_CODEC_ID_PCM_S24LE:
            case AV_CODEC_ID_PCM_S32LE:
            case AV_CODEC_ID_PCM_U8:
                return 0x0001;
            case AV_CODEC_ID_PCM_F32LE:
                return 0x0003;
            default:
                return 0;
        }
    }

    static void addFrameRate(MediaType& type, const AVStream& st)
    {
        const AVRational rate = isValidRate(st.avg_frame_rate) ? st.avg_frame_rate : st.r_frame_rate;
        if (isValidRate(rate))
            type.SetUINT64(MF_MT_FRAME_RATE, packPair(static_cast<std::uint32_t>(rate.num),
                                                      static_cast<std::uint32_t>(rate.den)));
    }

    static void addColourTags(MediaType& type, const AVCodecParameters& par, int pixelFormat)
    {
        switch (par.color_space)
        {
            case AVCOL_SPC_BT709:
                type.SetUINT32(MF_MT_YUV_MATRIX, MFVideoTransferMatrix_BT709);
                break;
            case AVCOL_SPC_BT470BG:
            case AVCOL_SPC_SMPTE170M:
                type.SetUINT32(MF_MT_YUV_MATRIX, MFVideoTransferMatrix_BT601);
                break;
            case AVCOL_SPC_SMPTE240M:
                type.SetUINT32(MF_MT_YUV_MATRIX, MFVideoTransferMatrix_SMPTE240M);
                break;
            case AVCOL_SPC_BT2020_NCL:
            case AVCOL_SPC_BT2020_CL:
                type.SetUINT32(MF_MT_YUV_MATRIX, MFVideoTransferMatrix_BT2020_10);
                break;
            default:
                break;
        }
        if (par.color_range == AVCOL_RANGE_JPEG || isYuvjFormat(pixelFormat))
            type.SetUINT32(MF_MT_VIDEO_NOMINAL_RANGE, MFNominalRange_0_255);
        else if (par.color_range == AVCOL_RANGE_MPEG)
            type.SetUINT32(MF_MT_VIDEO_NOMINAL_RANGE, MFNominalRange_16_235);
    }

    static void addRotation(MediaType& type, const AVStream& st)
    {
        std::size_t size = 0;
        const auto* matrix = av_stream_get_side_data(&st, AV_PKT_DATA_DISPLAYMATRIX, &size);
        if (matrix == nullptr || size < 9 * sizeof(std::int32_t))
            return;
        // The matrix gives the counter-clockwise angle; the attribute is the clockwise turn.
        const double angle = av_display_rotation_get(reinterpret_cast<const std::int32_t*>(matrix));
        if (!std::isfinite(angle))
            return;
        const long quarter = std::lround(-angle / 90.0);
        type.SetUINT32(MF_MT_VIDEO_ROTATION, static_cast<UINT32>(((quarter % 4 + 4) % 4) * 90));
    }

    //==============================================================================
    static HRESULT readRequestedType(IMFMediaType& requested, const GUID& expectedMajor, GUID& subtype)
    {
        GUID major = GUID_NULL;
        if (SUCCEEDED(requested.GetGUID(MF_MT_MAJOR_TYPE, &major)) && major != expectedMajor)
            return MF_E_INVALIDMEDIATYPE;
        if (FAILED(requested.GetGUID(MF_MT_SUBTYPE, &subtype)))
            return MF_E_INVALIDMEDIATYPE;
        return S_OK;
    }

    // Opens the stream's decoder unless it already runs; the caller commits it once the type fits.
    static HRESULT openDecoder(StreamState& s, bool video, CodecPtr& opened)
    {
        const AVCodecParameters* par = s.stream->codecpar;
        const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
        if (decoder == nullptr)
            return MF_E_TOPO_CODEC_NOT_FOUND;
        if (video && !pictureFits(par->width, par->height))
            return MF_E_INVALIDMEDIATYPE;

        CodecPtr context(avcodec_alloc_context3(decoder));
        if (!context)
            return E_OUTOFMEMORY;
        if (avcodec_parameters_to_context(context.get(), par) < 0)
            return MF_E_INVALIDMEDIATYPE;
        context->pkt_timebase = s.stream->time_base;
        if (video)
        {
            context->thread_count = 0;
            context->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
            context->max_pixels = maxPixels;
        }
        else
        {
            if (context->ch_layout.nb_channels > maxAudioChannels)
                return MF_E_INVALIDMEDIATYPE;
            if (context->ch_layout.nb_channels <= 0)
            {
                // A stream that declares no channels is read as mono, if its decoder allows it.
                av_channel_layout_uninit(&context->ch_layout);
                av_channel_layout_default(&context->ch_layout, 1);
            }
        }
        if (avcodec_open2(context.get(), decoder, nullptr) < 0)
            return MF_E_TOPO_CODEC_NOT_FOUND;
        if (!s.held)
        {
            s.held.reset(av_packet_alloc());
            if (!s.held)
                return E_OUTOFMEMORY;
        }
        opened = std::move(context);
        return S_OK;
    }

    HRESULT setVideoOutput(StreamState& s, IMFMediaType& requested)
    {
        GUID subtype = GUID_NULL;
        HRESULT hr = readRequestedType(requested, MFMediaType_Video, subtype);
        if (FAILED(hr))
            return hr;
        if (subtype != MFVideoFormat_NV12 && subtype != MFVideoFormat_RGB32)
            return MF_E_INVALIDMEDIATYPE;

        CodecPtr opened;
        if (!s.codec)
        {
            hr = openDecoder(s, true, opened);
            if (FAILED(hr))
                return hr;
        }
        const AVCodecContext* context = s.codec ? s.codec.get() : opened.get();
        if (!processing)
        {
            const auto native = context->pix_fmt;
            const bool native420 =
                native == AV_PIX_FMT_YUV420P || native == AV_PIX_FMT_YUVJ420P || native == AV_PIX_FMT_NV12;
            if (subtype != MFVideoFormat_NV12 || !native420)
                return MF_E_INVALIDMEDIATYPE;
        }
        const int width = s.width > 0 ? s.width : context->width;
        const int height = s.height > 0 ? s.height : context->height;
        if (!pictureFits(width, height))
            return MF_E_INVALIDMEDIATYPE;

        if (opened)
            s.codec = std::move(opened);
        s.subtype = subtype;
        s.scaler.reset();
        setVideoType(s, width, height);
        return S_OK;
    }

    void setVideoType(StreamState& s, int width, int height)
    {
        s.width = width;
        s.height = height;
        const int paddedWidth = roundUp16(width);
        const int paddedHeight = roundUp16(height);
        const bool nv12 = s.subtype == MFVideoFormat_NV12;

        auto type = ComRef<MediaType>::adopt(MediaType::create());
        type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
        type->SetGUID(MF_MT_SUBTYPE, s.subtype);
        // The coded size the way a hardware decoder reports it; the picture is the aperture.
        type->SetUINT64(MF_MT_FRAME_SIZE, packPair(static_cast<std::uint32_t>(paddedWidth),
                                                   static_cast<std::uint32_t>(paddedHeight)));
        MFVideoArea area{};
        area.Area.cx = width;
        area.Area.cy = height;
        type->SetBlob(MF_MT_MINIMUM_DISPLAY_APERTURE, reinterpret_cast<const UINT8*>(&area), sizeof(area));
        type->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(nv12 ? paddedWidth : 4 * paddedWidth));
        addColourTags(*type.get(), *s.stream->codecpar, s.codec->pix_fmt);
        addFrameRate(*type.get(), *s.stream);
        s.currentType = std::move(type);
    }

    HRESULT setAudioOutput(StreamState& s, IMFMediaType& requested)
    {
        GUID subtype = GUID_NULL;
        HRESULT hr = readRequestedType(requested, MFMediaType_Audio, subtype);
        if (FAILED(hr))
            return hr;
        if (subtype != MFAudioFormat_Float)
            return MF_E_INVALIDMEDIATYPE;

        CodecPtr opened;
        if (!s.codec)
        {
            hr = openDecoder(s, false, opened);
            if (FAILED(hr))
                return hr;
        }
        const AVCodecContext* context = s.codec ? s.codec.get() : opened.get();
        const int channels = s.channels > 0 ? s.channels : std::max(context->ch_layout.nb_channels, 1);
        const int rate = s.sampleRate > 0 ? s.sampleRate : context->sample_rate;
        if (channels > maxAudioChannels || rate <= 0)
            return MF_E_INVALIDMEDIATYPE;

        if (opened)
            s.codec = std::move(opened);
        s.subtype = subtype;
        setAudioType(s, channels, rate);
        return S_OK;
    }

    static void setAudioType(StreamState& s, int channels, int rate)
    {
        s.channels = channels;
        s.sampleRate = rate;
        auto type = ComRef<MediaType>::adopt(MediaType::create());
        type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
        type->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_Float);
        type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, static_cast<UINT32>(channels));
        type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, static_cast<UINT32>(rate));
        s.currentType = std::move(type);
    }

    //==============================================================================
    Outcome fail(StreamState& s)
    {
        s.failed = true;
        return Outcome::Error;
    }

    Outcome finish(StreamState& s)
    {
        s.ended = true;
        // A demuxer that stopped on an error ends the stream with that error once the decoder is drained.
        if (demuxFailed)
            return fail(s);
        return Outcome::End;
    }

    // Takes the next packet of this stream into its held slot; false once the demuxer is done.
    bool nextPacketFor(StreamState& s, int index)
    {
        if (!s.queued.empty())
        {
            AVPacket* queuedPacket = s.queued.front();
            s.queued.pop_front();
            av_packet_move_ref(s.held.get(), queuedPacket);
            av_packet_free(&queuedPacket);
            s.hasHeld = true;
            return true;
        }

        for (int retries = 0; !demuxEnded;)
        {
            const int result = av_read_frame(format.get(), packet.get());
            if (result == AVERROR(EAGAIN) && ++retries <= maxDemuxRetries)
                continue;
            if (result < 0)
            {
                demuxEnded = true;
                // A file cut short ends like a complete one; other errors end with an error.
                demuxFailed = result != AVERROR_EOF && !(format->pb != nullptr && avio_feof(format->pb));
                return false;
            }

            const int owner = packet->stream_index;
            if (owner == index)
            {
                av_packet_move_ref(s.held.get(), packet.get());
                s.hasHeld = true;
                return true;
            }
            if (owner >= 0 && owner < static_cast<int>(streams.size()))
            {
                auto& other = *streams[static_cast<std::size_t>(owner)];
                if (other.selected && other.codec && !other.ended && !other.failed &&
                    other.queued.size() < maxQueuedPackets)
                {
                    AVPacket* copy = av_packet_alloc();
                    if (copy != nullptr)
                    {
                        av_packet_move_ref(copy, packet.get());
                        other.queued.push_back(copy);
                        continue;
                    }
                }
            }
            av_packet_unref(packet.get());
        }
        return false;
    }

    bool usableFrame(const StreamState& s) const
    {
        if (s.codec->codec_type == AVMEDIA_TYPE_VIDEO)
            return frame->width > 0 && frame->height > 0 && frame->format >= 0;
        return frame->nb_samples > 0 && frame->format >= 0 && frame->sample_rate > 0 &&
               frame->ch_layout.nb_channels > 0 && frame->ch_layout.nb_channels <= maxAudioChannels;
    }

    // Decodes this stream's next frame into `frame`.
    Outcome decodeNext(StreamState& s)
    {
        if (s.failed)
            return Outcome::Error;
        if (s.ended)
            return Outcome::End;

        const int index = s.stream->index;
        AVCodecContext* context = s.codec.get();
        for (;;)
        {
            const int received = avcodec_receive_frame(context, frame.get());
            if (received == 0)
            {
                if (usableFrame(s))
                {
                    s.failures = 0;
                    return Outcome::Frame;
                }
                av_frame_unref(frame.get());
                if (++s.failures > maxConsecutiveFailures)
                    return fail(s);
                continue;
            }
            if (received == AVERROR_EOF)
                return finish(s);
            if (received != AVERROR(EAGAIN))
            {
                if (++s.failures > maxConsecutiveFailures)
                    return fail(s);
                continue;
            }
            if (s.drainSent)
                return finish(s); // a drained decoder that asks for more has nothing left

            if (!s.hasHeld && !nextPacketFor(s, index))
            {
                avcodec_send_packet(context, nullptr);
                s.drainSent = true;
                continue;
            }

            const int sent = avcodec_send_packet(context, s.held.get());
            if (sent == AVERROR(EAGAIN))
            {
                // Keep the packet for after the next frame; a decoder that never takes it fails.
                if (++s.failures > maxConsecutiveFailures)
                    return fail(s);
                continue;
            }
            av_packet_unref(s.held.get());
            s.hasHeld = false;
            if (sent == AVERROR_EOF)
                return finish(s);
            if (sent < 0 && ++s.failures > maxConsecutiveFailures)
                return fail(s);
        }
    }

    std::int64_t frameTime(StreamState& s, std::int64_t duration) const
    {
        const std::int64_t pts = frame->best_effort_timestamp;
        const std::int64_t time = pts != AV_NOPTS_VALUE ? streamTime(*s.stream, pts)
                                                        : (s.nextTime != AV_NOPTS_VALUE ? s.nextTime : 0);
        s.nextTime = duration > 0 ? saturatingAdd(time, duration) : AV_NOPTS_VALUE;
        return time;
    }

    bool prepareScaler(StreamState& s, bool nv12)
    {
        const int source = frame->format;
        const AVCodecParameters* par = s.stream->codecpar;
        const bool fullRange =
            isYuvjFormat(source) || frame->color_range == AVCOL_RANGE_JPEG ||
            (frame->color_range == AVCOL_RANGE_UNSPECIFIED && par->color_range == AVCOL_RANGE_JPEG);
        const int colourSpace =
            par->color_space != AVCOL_SPC_UNSPECIFIED ? par->color_space : frame->colorspace;
        int matrix = SWS_CS_ITU601;
        if (colourSpace == AVCOL_SPC_BT709)
            matrix = SWS_CS_ITU709;
        else if (colourSpace == AVCOL_SPC_SMPTE240M)
            matrix = SWS_CS_SMPTE240M;
        else if (colourSpace == AVCOL_SPC_BT2020_NCL || colourSpace == AVCOL_SPC_BT2020_CL)
            matrix = SWS_CS_BT2020;

        if (s.scaler && s.scalerFormat == source && s.scalerWidth == frame->width &&
            s.scalerHeight == frame->height && s.scalerFullRange == fullRange && s.scalerMatrix == matrix)
            return true;

        const int flags = SWS_BILINEAR | SWS_ACCURATE_RND | (nv12 ? 0 : SWS_FULL_CHR_H_INT);
        s.scaler.reset(sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(source),
                                      frame->width, frame->height, nv12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_BGRA,
                                      flags, nullptr, nullptr, nullptr));
        if (!s.scaler)
            return false;
        // NV12 keeps the source's values as they are (range included); RGB comes out full range.
        const int* coefficients = sws_getCoefficients(matrix);
        sws_setColorspaceDetails(s.scaler.get(), coefficients, fullRange ? 1 : 0, coefficients,
                                 nv12 ? (fullRange ? 1 : 0) : 1, 0, 1 << 16, 1 << 16);
        s.scalerFormat = source;
        s.scalerWidth = frame->width;
        s.scalerHeight = frame->height;
        s.scalerFullRange = fullRange;
        s.scalerMatrix = matrix;
        return true;
    }

    MemorySample* deliverVideo(StreamState& s, DWORD& flags, LONGLONG& time)
    {
        if (!pictureFits(frame->width, frame->height))
        {
            s.failed = true;
            return nullptr;
        }
        if (frame->width != s.width || frame->height != s.height)
        {
            setVideoType(s, frame->width, frame->height);
            flags |= MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED;
        }
        const bool nv12 = s.subtype == MFVideoFormat_NV12;
        if (!prepareScaler(s, nv12))
        {
            s.failed = true;
            return nullptr;
        }

        const AVRational rate =
            isValidRate(s.stream->avg_frame_rate) ? s.stream->avg_frame_rate : s.stream->r_frame_rate;
        std::int64_t duration = 0;
        if (frame->pkt_duration > 0)
            duration = av_rescale_q(frame->pkt_duration, s.stream->time_base, hundredNs);
        else if (isValidRate(rate))
            duration = av_rescale(10000000, rate.den, rate.num);
        time = frameTime(s, duration);

        const auto paddedWidth = static_cast<std::size_t>(roundUp16(s.width));
        const auto paddedHeight = static_cast<std::size_t>(roundUp16(s.height));
        const std::size_t stride = nv12 ? paddedWidth : 4 * paddedWidth;
        const std::size_t lumaBytes = stride * paddedHeight;
        const std::size_t total = nv12 ? lumaBytes + stride * (paddedHeight / 2) : lumaBytes;

        auto* sample = s.pool.acquire();
        auto& buffer = *sample->getBuffer();
        auto& bytes = buffer.bytes();
        if (bytes.size() != total)
        {
            // Padding is never written by the scaler: start it as black once.
            bytes.resize(total);
            std::fill(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(lumaBytes), nv12 ? 16 : 0);
            std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(lumaBytes), bytes.end(), 128);
        }

        std::uint8_t* planes[4] = {bytes.data(), nv12 ? bytes.data() + lumaBytes : nullptr, nullptr, nullptr};
        int pitches[4] = {static_cast<int>(stride), nv12 ? static_cast<int>(stride) : 0, 0, 0};
        if (sws_scale(s.scaler.get(), frame->data, frame->linesize, 0, frame->height, planes, pitches) <= 0)
        {
            sample->Release();
            s.failed = true;
            return nullptr;
        }

        buffer.setCurrentLength(static_cast<DWORD>(total));
        buffer.setTwoDimensional(true, 0, static_cast<LONG>(stride));
        sample->setTime(time);
        sample->setDuration(duration);
        return sample;
    }

    bool prepareResampler(StreamState& s, DWORD& flags)
    {
        const AVChannelLayout& layout = frame->ch_layout;
        if (s.resampler && s.resamplerFormat == frame->format && s.resamplerRate == frame->sample_rate &&
            av_channel_layout_compare(&s.resamplerLayout, &layout) == 0)
            return true;

        s.resampler.reset();
        av_channel_layout_uninit(&s.resamplerLayout);
        if (av_channel_layout_copy(&s.resamplerLayout, &layout) < 0)
            return false;

        // Same layout and rate on both sides: only the sample format changes, nothing is remixed.
        AVChannelLayout converted{};
        if (layout.order == AV_CHANNEL_ORDER_UNSPEC || !av_channel_layout_check(&layout))
            av_channel_layout_default(&converted, layout.nb_channels);
        else if (av_channel_layout_copy(&converted, &layout) < 0)
            return false;
        SwrContext* context = nullptr;
        const int made =
            swr_alloc_set_opts2(&context, &converted, AV_SAMPLE_FMT_FLT, frame->sample_rate, &converted,
                                static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&converted);
        ResamplerPtr resampler(context);
        if (made < 0 || !resampler || swr_init(resampler.get()) < 0)
            return false;

        s.resampler = std::move(resampler);
        s.resamplerFormat = frame->format;
        s.resamplerRate = frame->sample_rate;
        if (layout.nb_channels != s.channels || frame->sample_rate != s.sampleRate)
        {
            setAudioType(s, layout.nb_channels, frame->sample_rate);
            flags |= MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED;
        }
        return true;
    }

    MemorySample* deliverAudio(StreamState& s, DWORD& flags, LONGLONG& time)
    {
        if (!prepareResampler(s, flags))
        {
            s.failed = true;
            return nullptr;
        }

        const int channels = s.channels;
        const int capacity = swr_get_out_samples(s.resampler.get(), frame->nb_samples);
        if (capacity <= 0)
            return nullptr;

        auto* sample = s.pool.acquire();
        auto& buffer = *sample->getBuffer();
        auto& bytes = buffer.bytes();
        bytes.resize(static_cast<std::size_t>(capacity) * static_cast<std::size_t>(channels) * sizeof(float));
        std::uint8_t* out = bytes.data();
        const int converted =
            swr_convert(s.resampler.get(), &out, capacity,
                        const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
        if (converted <= 0)
        {
            sample->Release();
            if (converted < 0)
                s.failed = true;
            return nullptr;
        }

        const std::int64_t duration = av_rescale(converted, 10000000, s.sampleRate);
        time = frameTime(s, duration);
        buffer.setCurrentLength(static_cast<DWORD>(static_cast<std::size_t>(converted) *
                                                   static_cast<std::size_t>(channels) * sizeof(float)));
        buffer.setTwoDimensional(false);
        sample->setTime(time);
        sample->setDuration(duration);
        return sample;
    }

    FormatPtr format;
    PacketPtr packet;
    FramePtr frame;
    const bool processing;
    std::vector<std::unique_ptr<StreamState>> streams;
    int firstVideo = -1;
    int firstAudio = -1;
    bool demuxEnded = false;
    bool demuxFailed = false;

    struct PendingSeek
    {
        int stream = -1; // whose first frame after the seek is still to be checked
        std::int64_t target = 0;
        std::int64_t seekedTo = 0;
        int retries = 0;
    };
    PendingSeek pendingSeek;
};

HRESULT openError(int error)
{
    if (error == AVERROR(ENOENT) || error == AVERROR(ENOTDIR))
        return HRESULT_FILE_NOT_FOUND;
    if (error == AVERROR(EACCES) || error == AVERROR(EPERM))
        return accessDenied;
    return MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
}

} // namespace

HRESULT createFfmpegSourceReader(const wchar_t* url, IMFAttributes* attributes, IMFSourceReader** reader)
{
    if (url == nullptr || reader == nullptr)
        return E_POINTER;
    *reader = nullptr;

    try
    {
        juce::String location(url);
        // Only local files: a plain path goes to the file protocol even when it contains a colon.
        if (!location.contains("://"))
            location = "file:" + location;

        UINT32 videoProcessing = 0;
        if (attributes != nullptr &&
            FAILED(attributes->GetUINT32(MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING, &videoProcessing)))
            videoProcessing = 0;

        AVDictionary* options = nullptr;
        av_dict_set(&options, "protocol_whitelist", "file", 0);
        AVFormatContext* opened = nullptr;
        const int openResult = avformat_open_input(&opened, location.toRawUTF8(), nullptr, &options);
        av_dict_free(&options);
        if (openResult < 0)
            return openError(openResult);
        FormatPtr format(opened);

        if (avformat_find_stream_info(format.get(), nullptr) < 0 || format->nb_streams == 0)
            return MF_E_UNSUPPORTED_BYTESTREAM_TYPE;

        PacketPtr packet(av_packet_alloc());
        FramePtr frame(av_frame_alloc());
        if (!packet || !frame)
            return E_OUTOFMEMORY;

        *reader = new FfmpegSourceReader(std::move(format), std::move(packet), std::move(frame),
                                         videoProcessing != 0);
        return S_OK;
    }
    catch (const std::bad_alloc&)
    {
        return E_OUTOFMEMORY;
    }
}

} // namespace crv::mf
