// Frames into samples: video scaled into NV12 or RGB32 pictures padded the way a hardware decoder
// pads them, audio converted to interleaved float, each in a pooled sample with its time stamp.

#include "FfmpegSourceReader.h"

#include <algorithm>

extern "C"
{
#include <libavutil/channel_layout.h>
}

namespace crv::mf::detail
{

std::int64_t FfmpegSourceReader::frameTime(StreamState& s, std::int64_t duration) const
{
    const std::int64_t pts = frame->best_effort_timestamp;
    const std::int64_t time =
        pts != AV_NOPTS_VALUE ? streamTime(*s.stream, pts) : (s.nextTime != AV_NOPTS_VALUE ? s.nextTime : 0);
    s.nextTime = duration > 0 ? saturatingAdd(time, duration) : AV_NOPTS_VALUE;
    return time;
}

//==============================================================================
bool FfmpegSourceReader::prepareScaler(StreamState& s, bool nv12)
{
    const int source = frame->format;
    const AVCodecParameters* par = s.stream->codecpar;
    const bool fullRange =
        isYuvjFormat(source) || frame->color_range == AVCOL_RANGE_JPEG ||
        (frame->color_range == AVCOL_RANGE_UNSPECIFIED && par->color_range == AVCOL_RANGE_JPEG);
    const int colourSpace = par->color_space != AVCOL_SPC_UNSPECIFIED ? par->color_space : frame->colorspace;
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

MemorySample* FfmpegSourceReader::deliverVideo(StreamState& s, DWORD& flags, LONGLONG& time)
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

    const AVRational rate = frameRate(*s.stream);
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

//==============================================================================
bool FfmpegSourceReader::prepareResampler(StreamState& s, DWORD& flags)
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

MemorySample* FfmpegSourceReader::deliverAudio(StreamState& s, DWORD& flags, LONGLONG& time)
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
        swr_convert(s.resampler.get(), &out, capacity, const_cast<const std::uint8_t**>(frame->extended_data),
                    frame->nb_samples);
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

} // namespace crv::mf::detail
