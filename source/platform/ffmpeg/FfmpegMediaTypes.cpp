// Output type negotiation: which types a stream can be read as, its decoder and the current type that
// describes the samples it delivers.

#include "FfmpegSourceReader.h"

#include <algorithm>
#include <new>

extern "C"
{
#include <libavutil/channel_layout.h>
}

namespace crv::mf::detail
{

int decodingThreads(int width, int height, AVRational rate)
{
    // FFmpeg's automatic count starts one thread per core and one more (17 on a 15-core machine)
    // for every open video, and a song may hold many instances; so the count follows the pixel
    // rate, in units of 1080p30's. Measured with corvalune_decoder_thread_benchmarks (wall time over
    // the clip's duration, and CPU time against one thread): one thread decodes 1080p30 at 16 Mbit/s
    // in about a third of real time for 5 to 30 % less CPU than two, since frame threading pays for
    // handing every frame between threads; 1080p60 at 20 Mbit/s needs 0.4 of real time on one, which
    // leaves too little for the frame conversion on the same thread, and 0.36 on two; 4K30 at
    // 50 Mbit/s takes about half of real time on two. 4K60 at 45 Mbit/s cannot keep up on two (0.86
    // of real time before any conversion) and takes 0.65 on three, 0.5 on four, 0.45 on five and no
    // less on more, for about the same CPU time from two threads up.
    constexpr double unit = 1920.0 * 1080.0 * 30.0;
    const double fps = isValidRate(rate) ? static_cast<double>(rate.num) / rate.den : 30.0;
    const double units = static_cast<double>(std::max(width, 1)) * std::max(height, 1) * fps / unit;
    if (units <= 1.0)
        return 1;
    if (units <= 2.0)
        return 2;
    if (units <= 4.0)
        return 3;
    if (units <= 8.0)
        return 5;
    return 8;
}

HRESULT FfmpegSourceReader::SetCurrentMediaType(DWORD streamIndex, DWORD*, IMFMediaType* mediaType)
{
    if (errorReported)
        return invalidRequest;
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

HRESULT FfmpegSourceReader::beginOutput(StreamState& s, IMFMediaType& requested, bool video, GUID& subtype,
                                        CodecPtr& opened)
{
    GUID major = GUID_NULL;
    if (SUCCEEDED(requested.GetGUID(MF_MT_MAJOR_TYPE, &major)) &&
        major != (video ? MFMediaType_Video : MFMediaType_Audio))
        return MF_E_INVALIDMEDIATYPE;
    if (FAILED(requested.GetGUID(MF_MT_SUBTYPE, &subtype)))
        return MF_E_INVALIDMEDIATYPE;
    const bool supported = video ? subtype == MFVideoFormat_NV12 || subtype == MFVideoFormat_RGB32
                                 : subtype == MFAudioFormat_Float;
    if (!supported)
        return MF_E_INVALIDMEDIATYPE;
    return s.codec ? S_OK : openDecoder(s, video, opened);
}

HRESULT FfmpegSourceReader::openDecoder(StreamState& s, bool video, CodecPtr& opened)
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
        context->thread_count = decodingThreads(par->width, par->height, frameRate(*s.stream));
        context->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
        context->max_pixels = decoderMaxPixels;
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

//==============================================================================
HRESULT FfmpegSourceReader::setVideoOutput(StreamState& s, IMFMediaType& requested)
{
    GUID subtype = GUID_NULL;
    CodecPtr opened;
    const HRESULT hr = beginOutput(s, requested, true, subtype, opened);
    if (FAILED(hr))
        return hr;
    const AVCodecContext* context = s.codec ? s.codec.get() : opened.get();
    // Windows' decoders give NV12 only for 8-bit 4:2:0 pictures, and the video processing the reader
    // may add converts to RGB32, not to NV12: so NV12 is offered only where the decoder itself
    // would give it, and RGB32 only with processing. A format not known yet (no picture of the
    // stream decoded so far) counts as 4:2:0, the decoders' usual output.
    const auto native = context->pix_fmt;
    const bool native420 = native == AV_PIX_FMT_NONE || native == AV_PIX_FMT_YUV420P ||
                           native == AV_PIX_FMT_YUVJ420P || native == AV_PIX_FMT_NV12;
    if (subtype == MFVideoFormat_NV12 ? !native420 : !processing)
        return MF_E_INVALIDMEDIATYPE;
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

void FfmpegSourceReader::setVideoType(StreamState& s, int width, int height)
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

//==============================================================================
HRESULT FfmpegSourceReader::setAudioOutput(StreamState& s, IMFMediaType& requested)
{
    GUID subtype = GUID_NULL;
    CodecPtr opened;
    const HRESULT hr = beginOutput(s, requested, false, subtype, opened);
    if (FAILED(hr))
        return hr;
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

void FfmpegSourceReader::setAudioType(StreamState& s, int channels, int rate)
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

} // namespace crv::mf::detail
