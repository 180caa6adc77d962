// Position: seeking the demuxer, resetting every stream's decoding, and seeking again further back
// where the demuxer landed after the key frame the target needs.

#include "FfmpegSourceReader.h"

#include <algorithm>
#include <limits>

namespace crv::mf::detail
{

namespace
{

constexpr HRESULT unsupportedTimeFormat = makeHresult(0xC00D36C5u); // MF_E_UNSUPPORTED_TIME_FORMAT
constexpr int maxSeekRetries = 5;

} // namespace

HRESULT FfmpegSourceReader::SetCurrentPosition(REFGUID timeFormat, REFPROPVARIANT position)
{
    if (errorReported)
        return invalidRequest;
    if (stopped())
        return MF_E_SHUTDOWN;
    if (timeFormat != GUID_NULL)
        return unsupportedTimeFormat;
    if (position.vt != VT_I8)
        return E_INVALIDARG;

    const std::int64_t target = std::max<LONGLONG>(position.hVal.QuadPart, 0);
    const int reference = seekReferenceStream();
    demuxerUsed = true;
    if (!seekTo(reference, target))
        return stopped() ? MF_E_SHUTDOWN : E_FAIL;
    pendingSeek = {reference, target, target, 0};
    return S_OK;
}

bool FfmpegSourceReader::seekTo(int reference, std::int64_t target)
{
    int result = -1;
    if (reference >= 0)
    {
        const AVStream* st = format->streams[reference];
        const std::int64_t ts = demuxerTime(target, st->time_base, st->start_time);
        result = av_seek_frame(format.get(), reference, ts, AVSEEK_FLAG_BACKWARD);
        if (result < 0)
            result = avformat_seek_file(format.get(), reference, std::numeric_limits<std::int64_t>::min(), ts,
                                        ts, 0);
    }
    else
        result = av_seek_frame(format.get(), -1, demuxerTime(target, avTimeBase, format->start_time),
                               AVSEEK_FLAG_BACKWARD);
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

bool FfmpegSourceReader::landedAfterTarget(const StreamState& s)
{
    const std::int64_t pts = frame->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE)
        return false;
    return streamTime(*s.stream, pts) > pendingSeek.target && seekFurtherBack();
}

bool FfmpegSourceReader::seekFurtherBack()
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

int FfmpegSourceReader::seekReferenceStream() const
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

} // namespace crv::mf::detail
