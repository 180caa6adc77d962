// The decoded colours of each codec against FFmpeg's own conversion of the same file: the same
// picture of eight flat tiles (make_test_media.sh, colours_*) through H.264, HEVC at 8 and 10 bits,
// VP9 and AV1, compared at the middle of every tile.

#include "VideoDecoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace
{

// These fix how both pictures are indexed. The raw RGB output must be exactly 640 * 360 * 3 =
// 691200 bytes, and the decoded frame must have the same width and height.
constexpr int width = 640, height = 360;
constexpr int tolerance = 2; // steps of 255, per channel

struct CodecCase
{
    // Becomes the suffix of the test's name, so it must be unique and hold only letters, digits
    // and underscores, as GoogleTest requires.
    const char* name;
    const char* file;
    const char* encoder; // what make_test_media.sh needed for the file
};

// FFmpeg's conversion of the first frame to RGB, with the matrix and range the clip is tagged with.
std::vector<std::uint8_t> ffmpegPicture(const juce::File& clip)
{
    juce::ChildProcess ffmpeg;
    // The filter states the input matrix and range outright and asks for full-range output, so the
    // bytes span 0 to 255 like the decoder's channels. Only the first frame is written, as packed
    // RGB without a header.
    const juce::StringArray args{CORVALUNE_FFMPEG,
                                 "-nostdin",
                                 "-hide_banner",
                                 "-loglevel",
                                 "error",
                                 "-i",
                                 clip.getFullPathName(),
                                 "-frames:v",
                                 "1",
                                 "-vf",
                                 "scale=in_color_matrix=bt601:in_range=tv:out_range=pc,format=rgb24",
                                 "-f",
                                 "rawvideo",
                                 "-"};
    // Only standard output is captured, so error text cannot mix with the pixels. An empty result
    // then fails the caller's size check.
    if (!ffmpeg.start(args, juce::ChildProcess::wantStdOut))
        return {};
    juce::MemoryOutputStream out;
    char chunk[65536];
    // The pipe is drained before waiting for the exit, because ffmpeg would block on a full pipe
    // and never finish.
    for (;;)
    {
        const int got = ffmpeg.readProcessOutput(chunk, sizeof(chunk));
        if (got <= 0)
            break;
        out.write(chunk, static_cast<size_t>(got));
    }
    ffmpeg.waitForProcessToFinish(60000);
    const auto* bytes = static_cast<const std::uint8_t*>(out.getData());
    return {bytes, bytes + out.getDataSize()};
}

class ColourMatch : public ::testing::TestWithParam<CodecCase>
{
};

TEST_P(ColourMatch, EveryTileIsWithinTwoStepsOfFfmpegsOwnConversion)
{
    const auto clip = juce::File(CORVALUNE_TEST_MEDIA_DIR).getChildFile(GetParam().file);
    // A missing clip skips this codec alone; the other cases still run.
    if (!clip.existsAsFile())
        GTEST_SKIP() << "this ffmpeg has no " << GetParam().encoder << " encoder";

    const auto reference = ffmpegPicture(clip);
    ASSERT_EQ(reference.size(), static_cast<size_t>(width * height * 3)) << "ffmpeg could not convert the clip";

    crv::VideoDecoder decoder;
    juce::String error;
    ASSERT_TRUE(decoder.open(clip, error)) << error;
    std::shared_ptr<crv::VideoFrame> frame;
    // The first frame may not be ready when open returns, so it is polled for, and the deadline
    // keeps a failed decode from hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((frame = decoder.getLatestFrame()) == nullptr && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_NE(frame, nullptr) << "decoder error: \"" << decoder.getLastError() << "\"";
    ASSERT_EQ(frame->width, width);
    ASSERT_EQ(frame->height, height);

    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 4; ++column)
        {
            // Tiles are 160 by 180 pixels, so the last centre is x = 560, y = 270. Sampling there
            // avoids the edges, where chroma subsampling and compression mix neighbouring colours.
            const int x = 80 + 160 * column, y = 90 + 180 * row;
            const std::uint32_t ours = frame->pixels[static_cast<size_t>(y * width + x)];
            const auto* theirs = &reference[static_cast<size_t>((y * width + x) * 3)];
            // Our pixel is one word with red in bits 16 to 23, while the reference has three bytes
            // per pixel. For column 1, row 0, that is pixel 90 * 640 + 240 = 57840 and byte
            // 173520.
            const int channels[3][2] = {{static_cast<int>((ours >> 16) & 0xFF), theirs[0]},
                                        {static_cast<int>((ours >> 8) & 0xFF), theirs[1]},
                                        {static_cast<int>(ours & 0xFF), theirs[2]}};
            for (const auto& [mine, ffmpegs] : channels)
                EXPECT_LE(std::abs(mine - ffmpegs), tolerance)
                    << "tile " << column << "," << row << ": ours " << ((ours >> 16) & 0xFF) << ","
                    << ((ours >> 8) & 0xFF) << "," << (ours & 0xFF) << ", FFmpeg's " << int{theirs[0]} << ","
                    << int{theirs[1]} << "," << int{theirs[2]};
        }
}

INSTANTIATE_TEST_SUITE_P(Codecs, ColourMatch,
                         ::testing::Values(CodecCase{"H264", "colours_h264.mp4", "libx264"},
                                           CodecCase{"Hevc", "colours_hevc.mp4", "libx265"},
                                           CodecCase{"Hevc10Bit", "colours_hevc10.mp4", "libx265"},
                                           CodecCase{"Vp9", "colours_vp9.mp4", "libvpx-vp9"},
                                           CodecCase{"Av1", "colours_av1.mp4", "libsvtav1 or libaom-av1"}),
                         [](const ::testing::TestParamInfo<CodecCase>& tested)
                         { return std::string(tested.param.name); });

} // namespace
