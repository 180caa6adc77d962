// What the source reader's files share about FFmpeg: owning pointers for its handles, the limits the
// reader enforces and the time and size arithmetic between FFmpeg's units and Media Foundation's.

#pragma once

#include "../MediaFoundation.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace crv::mf::detail
{

constexpr HRESULT invalidRequest = makeHresult(0xC00D36B2u); // MF_E_INVALIDREQUEST

constexpr AVRational hundredNs{1, 10000000};
// AV_TIME_BASE_Q is a compound literal, which C++ does not have.
constexpr AVRational avTimeBase{1, AV_TIME_BASE};
// The decoders are told a little more than Windows' limit (MediaFoundation.h): FFmpeg checks the
// picture it allocates, whose rows are padded to up to 64 pixels, against it.
constexpr std::int64_t decoderMaxPixels = platform::largestPicturePixels + 64 * platform::largestPictureSide;
constexpr int maxAudioChannels = 64; // what libswresample handles
constexpr std::size_t samplePoolSize = 4;

inline int roundUp16(int value) { return (value + 15) & ~15; }

inline std::int64_t saturatingAdd(std::int64_t a, std::int64_t b)
{
    std::int64_t result = 0;
    if (__builtin_add_overflow(a, b, &result))
        return b > 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min() + 1;
    return result;
}

inline std::int64_t saturatingSub(std::int64_t a, std::int64_t b)
{
    std::int64_t result = 0;
    if (__builtin_sub_overflow(a, b, &result))
        return b < 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min() + 1;
    return result;
}

// A time stamp of the stream in 100 ns from the stream's start, as the samples carry it.
inline std::int64_t streamTime(const AVStream& st, std::int64_t pts)
{
    return av_rescale_q(st.start_time != AV_NOPTS_VALUE ? saturatingSub(pts, st.start_time) : pts,
                        st.time_base, hundredNs);
}

// The way back: 100 ns from the start into the demuxer's time stamps in `timeBase`.
inline std::int64_t demuxerTime(std::int64_t time, AVRational timeBase, std::int64_t startTime)
{
    std::int64_t ts = av_rescale_q(time, hundredNs, timeBase);
    if (startTime != AV_NOPTS_VALUE)
        ts = saturatingAdd(ts, startTime);
    return ts;
}

inline bool isValidRate(AVRational r) { return r.num > 0 && r.den > 0; }

// The average frame rate where the container knows it, else the base rate; either may be invalid.
inline AVRational frameRate(const AVStream& st)
{
    return isValidRate(st.avg_frame_rate) ? st.avg_frame_rate : st.r_frame_rate;
}

inline UINT64 packPair(std::uint32_t high, std::uint32_t low)
{
    return (static_cast<UINT64>(high) << 32) | low;
}

inline bool isYuvjFormat(int format)
{
    return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P ||
           format == AV_PIX_FMT_YUVJ440P || format == AV_PIX_FMT_YUVJ411P;
}

// How many threads decode a video stream of this picture size and frame rate (an invalid rate counts
// as 30 frames per second): as few as keep decoding well ahead of real time.
int decodingThreads(int width, int height, AVRational rate);

inline bool pictureFits(std::int64_t width, std::int64_t height)
{
    return platform::pictureFitsDecoders(width, height);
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

} // namespace crv::mf::detail
