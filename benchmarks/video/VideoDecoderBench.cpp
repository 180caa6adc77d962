// What the video path costs the decoding thread: the conversion of one decoded picture into the
// small ARGB frame, and the throughput of decoding a 1080p H.264 clip through the same reader and
// conversion the decoder uses, next to FFmpeg's own command line doing the same work on one thread.

#include "BenchSupport.h"
#include "DecoderState.h"
#include "ReferenceFrameConversion.h"

#include <juce_core/juce_core.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{

using crv::bench::cpuSeconds;
using crv::bench::runToCompletion;
using crv::bench::secondsSince;

// A decoded 4:2:0 picture as the reader delivers it: the coded height rounded up to 16 rows, the
// picture area at the top left, filled with a pattern that is neither flat nor periodic in a box.
struct Picture
{
    crv::VideoFormat format;
    std::vector<std::uint8_t> bytes;
};

Picture makePicture(int width, int height, bool nv12)
{
    Picture p;
    auto& f = p.format;
    f.isNV12 = nv12;
    f.width = width;
    f.height = (height + 15) / 16 * 16;
    f.cropWidth = width;
    f.cropHeight = height;
    f.stride = nv12 ? width : 4 * width;
    f.isBT709 = true;
    const int rows = nv12 ? f.height + f.height / 2 : f.height;
    p.bytes.resize(static_cast<size_t>(rows) * static_cast<size_t>(f.stride));
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < f.stride; ++x)
            p.bytes[static_cast<size_t>(y) * static_cast<size_t>(f.stride) + static_cast<size_t>(x)] =
                static_cast<std::uint8_t>((x * 7 + y * 13 + (x * y >> 5)) & 0xFF);
    return p;
}

enum class Converter
{
    current,
    stoppable, // with the decoding thread's stop flag, lowered, checked before every row
    plain      // the per-pixel conversion it replaced, kept with the tests as their reference
};

void convertIntoFrame(benchmark::State& state, bool nv12, Converter converter)
{
    const auto picture =
        makePicture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), nv12);
    int fw = 0, fh = 0;
    crv::fitFrameSize(picture.format.cropWidth, picture.format.cropHeight, fw, fh);
    std::vector<std::int32_t> bounds;
    std::vector<std::uint32_t> sums;
    std::vector<std::uint32_t> frame(static_cast<size_t>(fw) * static_cast<size_t>(fh));
    const auto* bytes = picture.bytes.data();
    const auto& f = picture.format;
    const std::atomic<bool> lowered{false};
    const std::atomic<bool>* stop = converter == Converter::stoppable ? &lowered : nullptr;

    for (auto _ : state)
    {
        // As convertSample does, per frame.
        crv::computeColumnBounds(bounds, fw, f.cropWidth);
        if (converter == Converter::plain)
        {
            if (nv12)
                crv::reference::convertNv12(bytes, f.stride, f, frame.data(), fw, fh, sums, bounds);
            else
                crv::reference::convertRgb32(bytes, f.stride, f, frame.data(), fw, fh, sums, bounds);
        }
        else if (nv12)
            crv::convertNv12(bytes, f.stride, f, frame.data(), fw, fh, sums, bounds, stop);
        else
            crv::convertRgb32(bytes, f.stride, f, frame.data(), fw, fh, sums, bounds, stop);
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(picture.bytes.size()));
    state.SetLabel(std::to_string(fw) + "x" + std::to_string(fh) + " frames");
}

// The floor the conversion is measured against: reading the same picture's bytes once, 16 at a
// time, with nothing done to them but a sum that keeps the reads alive.
void readPictureOnce(benchmark::State& state, bool nv12)
{
    const auto picture =
        makePicture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), nv12);
    const size_t words = picture.bytes.size() / sizeof(std::uint64_t);
    std::vector<std::uint64_t> copy(words);
    std::memcpy(copy.data(), picture.bytes.data(), words * sizeof(std::uint64_t));
    for (auto _ : state)
    {
        std::uint64_t a = 0, b = 0;
        for (size_t i = 0; i + 1 < words; i += 2)
        {
            a += copy[i];
            b += copy[i + 1];
        }
        benchmark::DoNotOptimize(a + b);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(words * sizeof(std::uint64_t)));
    state.SetLabel(std::to_string(words * sizeof(std::uint64_t) / 1000) + " kB");
}

// 8192 x 4320 is the largest picture the decoder takes.
BENCHMARK_CAPTURE(convertIntoFrame, nv12, true, Converter::current)
    ->Args({1920, 1080})
    ->Args({1280, 720})
    ->Args({8192, 4320});
BENCHMARK_CAPTURE(convertIntoFrame, nv12_stoppable, true, Converter::stoppable)
    ->Args({1920, 1080})
    ->Args({1280, 720})
    ->Args({8192, 4320});
BENCHMARK_CAPTURE(convertIntoFrame, nv12_plain, true, Converter::plain)->Args({1920, 1080})->Args({1280, 720});
BENCHMARK_CAPTURE(readPictureOnce, nv12, true)->Args({1920, 1080});
BENCHMARK_CAPTURE(convertIntoFrame, rgb32, false, Converter::current)->Args({1920, 1080})->Args({1280, 720});
BENCHMARK_CAPTURE(convertIntoFrame, rgb32_stoppable, false, Converter::stoppable)
    ->Args({1920, 1080})
    ->Args({1280, 720});
BENCHMARK_CAPTURE(convertIntoFrame, rgb32_plain, false, Converter::plain)
    ->Args({1920, 1080})
    ->Args({1280, 720});
BENCHMARK_CAPTURE(readPictureOnce, rgb32, false)->Args({1920, 1080});

// A quarter turn of a fitted frame, as a rotated video pays it once per frame.
void rotateQuarter(benchmark::State& state, Converter converter)
{
    std::vector<std::uint32_t> src(640 * 360), dst(src.size());
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<std::uint32_t>(i * 2654435761u);
    for (auto _ : state)
    {
        if (converter == Converter::plain)
            crv::reference::rotateFrame(src.data(), 640, 360, 90, dst.data());
        else
            crv::rotateFrame(src.data(), 640, 360, 90, dst.data());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK_CAPTURE(rotateQuarter, current, Converter::current);
BENCHMARK_CAPTURE(rotateQuarter, plain, Converter::plain);

// 3 s of moving test pattern at 1080p30, made once and kept in the temporary folder.
juce::File benchmarkClip()
{
    const auto clip = crv::bench::clipMadeWith("testsrc2_1920x1080_30fps_3s.mp4",
                                               {"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30:d=3", "-c:v",
                                                "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p"});
    return clip.existsAsFile() ? clip : juce::File();
}

// Decodes the whole clip as the decoding thread does: a reader with video processing on, the
// output configured and its format read, then every sample converted into one frame. Returns the
// number of frames, or -1 on a failure.
int decodeClip(const juce::File& clip, crv::DecoderState& decoderState, crv::VideoFrame& frame)
{
    HRESULT hr = S_OK;
    const auto reader = crv::createSourceReader(clip, true, hr);
    if (!reader || FAILED(crv::configureVideoOutput(reader.get())) ||
        !crv::readVideoFormat(reader.get(), decoderState.format))
        return -1;

    int frames = 0;
    for (;;)
    {
        DWORD flags = 0;
        LONGLONG timestamp = 0;
        crv::ComRef<IMFSample> sample;
        hr = reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, &flags, &timestamp,
                                sample.put());
        if (FAILED(hr) || (flags & MF_SOURCE_READERF_ERROR) != 0)
            return -1;
        if ((flags & MF_SOURCE_READERF_ENDOFSTREAM) != 0)
            return frames;
        if ((flags & MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED) != 0)
            crv::readVideoFormat(reader.get(), decoderState.format);
        if (!sample)
            continue;
        if (crv::convertSample(sample.get(), decoderState, frame).isNotEmpty())
            return -1;
        ++frames;
    }
}

// Our open-decode-convert of the clip against FFmpeg's command line decoding it on one thread and
// scaling with its area filter into BGRA, in the same iteration. Both are counted by the CPU time
// of all their threads (our decoding threads included), not by wall time: CPU time is what a user
// pays. The iteration time is our path's CPU time.
void decode1080pClip(benchmark::State& state)
{
    const auto clip = benchmarkClip();
    if (clip == juce::File())
    {
        state.SkipWithError("could not make the clip with ffmpeg");
        return;
    }
    const crv::MediaFoundationSession session;
    if (!session.mediaFoundationStarted)
    {
        state.SkipWithError("Media Foundation did not start");
        return;
    }

    crv::DecoderState decoderState;
    crv::VideoFrame frame;
    double ourCpu = 0.0, ffmpegCpu = 0.0, ourWall = 0.0;
    std::int64_t frames = 0;
    const auto ffmpegCommand = crv::bench::ffmpegScalingReference(clip);

    for (auto _ : state)
    {
        const double cpuStart = cpuSeconds(RUSAGE_SELF);
        const auto start = std::chrono::steady_clock::now();
        const int decoded = decodeClip(clip, decoderState, frame);
        ourWall += secondsSince(start);
        const double cpu = cpuSeconds(RUSAGE_SELF) - cpuStart;
        if (decoded <= 0 || frame.width != 640 || frame.height != 360)
        {
            state.SkipWithError("the clip did not decode into 640 x 360 frames");
            return;
        }
        state.SetIterationTime(cpu);
        ourCpu += cpu;
        frames += decoded;

        const double childStart = cpuSeconds(RUSAGE_CHILDREN);
        if (!runToCompletion(ffmpegCommand))
        {
            state.SkipWithError("ffmpeg failed to decode the clip");
            return;
        }
        ffmpegCpu += cpuSeconds(RUSAGE_CHILDREN) - childStart;
    }

    state.counters["our_cpu_s"] = ourCpu / static_cast<double>(state.iterations());
    state.counters["ffmpeg_1thread_cpu_s"] = ffmpegCpu / static_cast<double>(state.iterations());
    state.counters["cpu_vs_ffmpeg"] = ourCpu / ffmpegCpu;
    state.counters["our_wall_fps"] = static_cast<double>(frames) / ourWall;
    state.SetItemsProcessed(frames);
}
BENCHMARK(decode1080pClip)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
