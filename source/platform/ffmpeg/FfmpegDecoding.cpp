// Reading: ReadSample pulls packets for the stream it is asked for, parks the other selected streams'
// packets in their queues and decodes until a frame can be delivered.

#include "FfmpegSourceReader.h"

#include <new>

namespace crv::mf::detail
{

namespace
{

constexpr DWORD anyStream = 0xFFFFFFFEu; // MF_SOURCE_READER_ANY_STREAM, ReadSample's name for ALL_STREAMS

// H.264 decoders reject single damaged packets and then carry on; only a long run means the
// stream cannot be decoded.
constexpr int maxConsecutiveFailures = 50;
constexpr std::size_t maxQueuedPackets = 512; // per selected stream that is not being read
constexpr int maxDemuxRetries = 100;

// Counts a failed decoder call; true once the run of them is too long to carry on.
bool tooManyFailures(StreamState& s) { return ++s.failures > maxConsecutiveFailures; }

} // namespace

HRESULT FfmpegSourceReader::ReadSample(DWORD streamIndex, DWORD, DWORD* actualStreamIndex, DWORD* streamFlags,
                                       LONGLONG* timestamp, IMFSample** sample)
{
    if (errorReported)
        return invalidRequest;
    if (streamFlags == nullptr || sample == nullptr)
        return E_POINTER;
    *streamFlags = 0;
    *sample = nullptr;
    if (timestamp != nullptr)
        *timestamp = 0;
    if (stopped())
        return MF_E_SHUTDOWN;

    int index = -1;
    const HRESULT hr = streamIndex == anyStream ? resolveAnyStream(index) : resolve(streamIndex, index);
    if (FAILED(hr))
        return hr;
    if (actualStreamIndex != nullptr)
        *actualStreamIndex = static_cast<DWORD>(index);

    auto& s = *streams[static_cast<std::size_t>(index)];
    if (!s.selected || !s.codec)
        return invalidRequest;
    demuxerUsed = true;

    try
    {
        for (;;)
        {
            const auto outcome = decodeNext(s);
            if (outcome == Outcome::Stopped)
                return MF_E_SHUTDOWN;
            if (outcome == Outcome::End && index == pendingSeek.stream && seekFurtherBack())
                continue;
            if (outcome == Outcome::End)
            {
                *streamFlags |= MF_SOURCE_READERF_ENDOFSTREAM;
                return S_OK;
            }
            if (outcome == Outcome::Error)
                return reportError(*streamFlags);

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
                return reportError(*streamFlags);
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

HRESULT FfmpegSourceReader::reportError(DWORD& streamFlags)
{
    streamFlags |= MF_SOURCE_READERF_ERROR;
    errorReported = true;
    return S_OK;
}

//==============================================================================
FfmpegSourceReader::Outcome FfmpegSourceReader::fail(StreamState& s)
{
    s.failed = true;
    return Outcome::Error;
}

FfmpegSourceReader::Outcome FfmpegSourceReader::finish(StreamState& s)
{
    s.ended = true;
    // A demuxer that stopped on an error ends the stream with that error once the decoder is drained.
    if (demuxFailed)
        return fail(s);
    return Outcome::End;
}

bool FfmpegSourceReader::nextPacketFor(StreamState& s, int index)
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
        if (result == AVERROR_EXIT && stopped())
            return false; // interrupted, not ended: the caller sees the stop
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

bool FfmpegSourceReader::usableFrame(const StreamState& s) const
{
    if (s.codec->codec_type == AVMEDIA_TYPE_VIDEO)
        return frame->width > 0 && frame->height > 0 && frame->format >= 0;
    return frame->nb_samples > 0 && frame->format >= 0 && frame->sample_rate > 0 &&
           frame->ch_layout.nb_channels > 0 && frame->ch_layout.nb_channels <= maxAudioChannels;
}

FfmpegSourceReader::Outcome FfmpegSourceReader::decodeNext(StreamState& s)
{
    if (s.failed)
        return Outcome::Error;
    if (s.ended)
        return Outcome::End;

    const int index = s.stream->index;
    AVCodecContext* context = s.codec.get();
    for (;;)
    {
        // Between decoder calls: one call decodes at most one picture.
        if (stopped())
            return Outcome::Stopped;
        const int received = avcodec_receive_frame(context, frame.get());
        if (received == 0)
        {
            if (usableFrame(s))
            {
                s.failures = 0;
                return Outcome::Frame;
            }
            av_frame_unref(frame.get());
            if (tooManyFailures(s))
                return fail(s);
            continue;
        }
        if (received == AVERROR_EOF)
            return finish(s);
        if (received != AVERROR(EAGAIN))
        {
            if (tooManyFailures(s))
                return fail(s);
            continue;
        }
        if (s.drainSent)
            return finish(s); // a drained decoder that asks for more has nothing left

        if (!s.hasHeld && !nextPacketFor(s, index))
        {
            if (stopped())
                return Outcome::Stopped;
            avcodec_send_packet(context, nullptr);
            s.drainSent = true;
            continue;
        }

        const int sent = avcodec_send_packet(context, s.held.get());
        if (sent == AVERROR(EAGAIN))
        {
            // Keep the packet for after the next frame; a decoder that never takes it fails.
            if (tooManyFailures(s))
                return fail(s);
            continue;
        }
        av_packet_unref(s.held.get());
        s.hasHeld = false;
        if (sent == AVERROR_EOF)
            return finish(s);
        if (sent < 0 && tooManyFailures(s))
            return fail(s);
    }
}

} // namespace crv::mf::detail
