// How many decoding threads a video needs: FFmpeg's H.264 decoder on a 1080p60 and a 4K30 clip (at
// bit rates of camera footage: 20 and 50 Mbit/s, noise included so the bits are real) and on the
// phone clips of the playback benchmarks (1080p30 at 16 Mbit/s, 4K60 at 45 Mbit/s, with B-frames),
// with 1 to 8 threads and with FFmpeg's automatic count (one per core and one more).
// Counters: load is the wall time of the decode over the clip's duration (below 1 keeps real time;
// the decoding thread also converts every frame, so it needs room to spare); cpu_per_video_s is the
// CPU time of all threads per second of video.

#include "BenchSupport.h"
#include "PhoneClips.h"

#include <juce_core/juce_core.h>

#include <benchmark/benchmark.h>

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <chrono>

namespace
{

struct Clip
{
    const char* name;
    const char* source;
    const char* bitRate, *maxRate, *buffer;
    double seconds;
    const crv::bench::PhoneClip* phone = nullptr; // made by the playback benchmarks' recipe instead
};

const Clip clips[] = {
    {"1080p60", "testsrc2=s=1920x1080:r=60:d=5,noise=alls=8:allf=t", "20M", "25M", "40M", 5.0},
    {"4k30", "testsrc2=s=3840x2160:r=30:d=3,noise=alls=8:allf=t", "50M", "60M", "100M", 3.0},
    {"phone 1080p30", "", "", "", "", crv::bench::phone1080p30.seconds, &crv::bench::phone1080p30},
    {"phone 4k60", "", "", "", "", crv::bench::phone4k60.seconds, &crv::bench::phone4k60},
};

juce::File clipFile(const Clip& clip)
{
    if (clip.phone != nullptr)
        return crv::bench::phoneClipFile(*clip.phone);
    return crv::bench::clipMadeWith(juce::String("threads_") + clip.name + "_" + clip.bitRate + ".mp4",
                                    {"-f", "lavfi", "-i", clip.source, "-c:v", "libx264", "-preset", "veryfast",
                                     "-b:v", clip.bitRate, "-maxrate", clip.maxRate, "-bufsize", clip.buffer,
                                     "-pix_fmt", "yuv420p"});
}

using crv::bench::cpuSeconds;

// Decodes every frame of the file with the given thread count, as the stand-in layer sets up its
// codec context. Returns the number of frames, or -1.
int decodeAll(const juce::File& file, int threads)
{
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, file.getFullPathName().toRawUTF8(), nullptr, nullptr) < 0)
        return -1;
    int frames = -1;
    AVCodecContext* context = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const int stream = avformat_find_stream_info(format, nullptr) >= 0
                           ? av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)
                           : -1;
    const AVCodec* codec =
        stream >= 0 ? avcodec_find_decoder(format->streams[stream]->codecpar->codec_id) : nullptr;
    if (codec != nullptr && (context = avcodec_alloc_context3(codec)) != nullptr &&
        avcodec_parameters_to_context(context, format->streams[stream]->codecpar) >= 0)
    {
        context->thread_count = threads;
        context->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
        if (avcodec_open2(context, codec, nullptr) >= 0)
        {
            frames = 0;
            const auto drain = [&]() {
                while (avcodec_receive_frame(context, frame) >= 0)
                    ++frames;
            };
            while (av_read_frame(format, packet) >= 0)
            {
                if (packet->stream_index == stream && avcodec_send_packet(context, packet) >= 0)
                    drain();
                av_packet_unref(packet);
            }
            avcodec_send_packet(context, nullptr);
            drain();
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    avformat_close_input(&format);
    return frames;
}

void decodeWithThreads(benchmark::State& state)
{
    const Clip& clip = clips[state.range(0)];
    const int threads = static_cast<int>(state.range(1));
    const auto file = clipFile(clip);
    if (!file.existsAsFile())
    {
        state.SkipWithError("could not make the clip with ffmpeg");
        return;
    }
    double cpu = 0.0, wall = 0.0;
    for (auto _ : state)
    {
        const double cpuStart = cpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        if (decodeAll(file, threads) <= 0)
        {
            state.SkipWithError("the clip did not decode");
            return;
        }
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += cpuSeconds() - cpuStart;
    }
    const double videoSeconds = clip.seconds * static_cast<double>(state.iterations());
    state.counters["load"] = wall / videoSeconds;
    state.counters["cpu_per_video_s"] = cpu / videoSeconds;
    state.SetLabel(juce::String(clip.name).toStdString() + (threads == 0 ? ", automatic" : ""));
}
BENCHMARK(decodeWithThreads)
    ->ArgsProduct({{0, 1}, {1, 2, 3, 4, 0}})
    ->ArgsProduct({{2, 3}, {1, 2, 3, 4, 5, 6, 8}})
    ->ArgNames({"clip", "threads"})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
