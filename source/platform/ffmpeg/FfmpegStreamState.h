// What the source reader keeps for each FFmpeg stream: its decoder, its packets, its output type and
// the converters and samples that put frames into that type.

#pragma once

#include "../ComRef.h"
#include "../mf/MfObjects.h"
#include "FfmpegHandles.h"

#include <deque>
#include <vector>

extern "C"
{
#include <libavutil/channel_layout.h>
}

namespace crv::mf::detail
{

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

} // namespace crv::mf::detail
