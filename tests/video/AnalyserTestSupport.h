#pragma once

// Shared by the analyser tests and benchmarks: a parameter block whose raw values the test sets
// exactly (out-of-range values included, which the real tree would clamp), frame builders, and
// small clips generated with FFmpeg for the passes that need the decoder.

#include "AnalysisSnapshot.h"
#include "ParameterRefs.h"
#include "VideoFrame.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>

namespace crv::testing
{

// Raw parameter values behind a ParameterRefs block. Only the fields the analyser reads are bound;
// the others stay null, so a stray read of an unrelated parameter crashes instead of passing.
class TestParameters
{
public:
    TestParameters()
    {
        size_t next = 0;
        const auto bind = [this, &next](RawValue& ref, float value)
        {
            ref = &storage[next++];
            ref->store(value);
        };
        bind(refs.videoSync, 1.0f); // Free Run
        bind(refs.videoSpeed, 1.0f);
        bind(refs.videoOffset, 0.0f);
        bind(refs.videoLoop, 1.0f);
        bind(refs.videoPlay, 1.0f);
        bind(refs.scanWidth, 1.0f);
        bind(refs.scanSmooth, 0.0f);
        bind(refs.scanHysteresis, 0.0f);
        for (auto& bar : refs.barRefs)
        {
            bind(bar.on, 0.0f);
            bind(bar.mode, 0.0f);
            bind(bar.x, 0.5f);
            bind(bar.y, 0.5f);
            bind(bar.angle, 0.0f);
            bind(bar.length, 1.0f);
            bind(bar.segments, 16.0f);
            bind(bar.threshold, 0.5f);
            bind(bar.sweep, 0.0f);
            bind(bar.rate, 0.25f);
            bind(bar.channel, 0.0f);
            bind(bar.octave, 0.0f);
        }
    }

    TestParameters(const TestParameters&) = delete;
    TestParameters& operator=(const TestParameters&) = delete;

    static void set(RawValue ref, float value) { ref->store(value); }
    BarRefs& bar(int index) { return refs.barRefs[index]; }

    ParameterRefs refs{};

private:
    std::array<std::atomic<float>, 8 + 12 * numBars> storage{};
};

inline std::uint32_t argb(int r, int g, int b)
{
    return 0xFF000000u | (static_cast<std::uint32_t>(r) << 16) | (static_cast<std::uint32_t>(g) << 8) |
           static_cast<std::uint32_t>(b);
}

inline std::uint32_t grey(int level) { return argb(level, level, level); }

inline VideoFrame makeFrame(int width, int height, const std::function<std::uint32_t(int x, int y)>& colourAt)
{
    VideoFrame frame;
    frame.width = width;
    frame.height = height;
    frame.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            frame.pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
                colourAt(x, y);
    return frame;
}

inline VideoFrame uniformFrame(int width, int height, std::uint32_t colour)
{
    return makeFrame(width, height, [colour](int, int) { return colour; });
}

// Rec. 709 luma of one pixel, channels scaled by 1/255.
inline double referenceLuma(std::uint32_t pixel)
{
    const double r = static_cast<double>((pixel >> 16) & 0xFFu) / 255.0;
    const double g = static_cast<double>((pixel >> 8) & 0xFFu) / 255.0;
    const double b = static_cast<double>(pixel & 0xFFu) / 255.0;
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

// Small clips made with FFmpeg's lavfi sources into one temporary directory per test program.
class ClipMaker
{
public:
#ifdef CORVALUNE_FFMPEG
    static constexpr const char* ffmpegProgram = CORVALUNE_FFMPEG;
#else
    static constexpr const char* ffmpegProgram = "ffmpeg";
#endif

    static juce::File directory()
    {
        // Removed again when the program ends.
        struct Holder
        {
            juce::File dir = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                 .getChildFile("corvalune-analyser-clips-" + juce::Uuid().toString());
            Holder() { dir.createDirectory(); }
            ~Holder() { dir.deleteRecursively(); }
        };
        static const Holder holder;
        return holder.dir;
    }

    // Writes the lavfi source through libx264 (lossless 4:4:4, every frame a key frame) into name,
    // once per program run. Returns the file, or a non-existent one when FFmpeg failed.
    static juce::File make(const juce::String& name, const juce::String& lavfiSource)
    {
        const auto file = directory().getChildFile(name);
        if (file.existsAsFile())
            return file;
        juce::StringArray args{ffmpegProgram,
                               "-nostdin",
                               "-hide_banner",
                               "-loglevel",
                               "error",
                               "-y",
                               "-f",
                               "lavfi",
                               "-i",
                               lavfiSource,
                               "-c:v",
                               "libx264",
                               "-qp",
                               "0",
                               "-g",
                               "1",
                               "-pix_fmt",
                               "yuv444p",
                               file.getFullPathName()};
        juce::ChildProcess process;
        if (!process.start(args, juce::ChildProcess::wantStdErr))
            return {};
        const auto output = process.readAllProcessOutput();
        if (!process.waitForProcessToFinish(60000) || process.getExitCode() != 0)
        {
            DBG(output);
            file.deleteFile();
        }
        return file;
    }
};

} // namespace crv::testing
