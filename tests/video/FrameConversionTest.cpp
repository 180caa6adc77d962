// Frame conversion: size fitting, box filter, NV12 and RGB32 conversion, crop, rotation and the
// failures of convertSample, on buffers built in memory.

#include "FrameConversion.h"
#include "DecoderState.h"
#include "ScriptedSourceReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

using namespace crv;
using namespace crv::test;

namespace
{

VideoFormat rgbFormat(int width, int height, int stride)
{
    VideoFormat f;
    f.isNV12 = false;
    f.width = f.cropWidth = width;
    f.height = f.cropHeight = height;
    f.stride = stride;
    return f;
}

VideoFormat nv12Format(int width, int height, int stride, bool bt709, bool fullRange)
{
    VideoFormat f;
    f.isNV12 = true;
    f.width = f.cropWidth = width;
    f.height = f.cropHeight = height;
    f.stride = stride;
    f.isBT709 = bt709;
    f.isFullRange = fullRange;
    return f;
}

// A frame whose every field shows whether a conversion wrote to it.
VideoFrame markedFrame()
{
    VideoFrame f;
    f.width = 7;
    f.height = 3;
    f.time = 1.25;
    f.sequence = 99;
    f.pixels.assign(21, 0xDEADBEEFu);
    return f;
}

void expectUntouched(const VideoFrame& f)
{
    EXPECT_EQ(f.width, 7);
    EXPECT_EQ(f.height, 3);
    EXPECT_EQ(f.time, 1.25);
    EXPECT_EQ(f.sequence, 99u);
    ASSERT_EQ(f.pixels.size(), 21u);
    for (const auto p : f.pixels)
        EXPECT_EQ(p, 0xDEADBEEFu);
}

// The byte rule: integer part of x + 0.5 (toward zero), clamped to 0..255. Single precision.
int expectedByte(float x)
{
    const int v = static_cast<int>(x + 0.5f);
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

std::uint32_t expectedPack(float r, float g, float b)
{
    return 0xFF000000u | static_cast<std::uint32_t>(expectedByte(r)) << 16 |
           static_cast<std::uint32_t>(expectedByte(g)) << 8 | static_cast<std::uint32_t>(expectedByte(b));
}

// The YCbCr to RGB formula, in single precision, on box means.
std::uint32_t expectedYuv(float yMean, float cbMean, float crMean, bool bt709, bool fullRange)
{
    const float offset = fullRange ? 0.0f : 16.0f;
    const float lumaScale = fullRange ? 1.0f : 1.1643835f;
    const float chromaScale = fullRange ? 1.0f : 1.1383928f;
    const float rCr = bt709 ? 1.5748f : 1.402f;
    const float gCb = bt709 ? 0.1873f : 0.3441f;
    const float gCr = bt709 ? 0.4681f : 0.7141f;
    const float bCb = bt709 ? 1.8556f : 1.772f;
    const float y = (yMean - offset) * lumaScale;
    const float cb = (cbMean - 128.0f) * chromaScale;
    const float cr = (crMean - 128.0f) * chromaScale;
    return expectedPack(cr * rCr + y, (y - cb * gCb) - cr * gCr, cb * bCb + y);
}

// The NV12 box conversion of a picture's area, written independently of the code: row and
// column boxes, chroma pairs and rows that the box touches, means in single precision.
std::vector<std::uint32_t> referenceNv12(Nv12Picture& p, const VideoFormat& f, int dw, int dh)
{
    std::vector<std::uint32_t> out(static_cast<size_t>(dw) * static_cast<size_t>(dh));
    const auto bound = [](int k, int src, int dst)
    { return static_cast<int>((static_cast<std::int64_t>(k) * src) / dst); };
    for (int i = 0; i < dh; ++i)
    {
        const int r0 = bound(i, f.cropHeight, dh);
        const int r1 = std::max(r0 + 1, bound(i + 1, f.cropHeight, dh));
        const int q0 = (f.cropY + r0) / 2;
        const int q1 = std::max(q0 + 1, (f.cropY + r1 + 1) / 2);
        for (int k = 0; k < dw; ++k)
        {
            const int b0 = bound(k, f.cropWidth, dw);
            const int b1 = bound(k + 1, f.cropWidth, dw);
            const int c1 = std::max(b0 + 1, b1);
            std::uint32_t ySum = 0, yCount = 0, cbSum = 0, crSum = 0, cCount = 0;
            for (int r = r0; r < r1; ++r)
                for (int c = b0; c < c1; ++c)
                {
                    ySum += p.y(f.cropX + c, f.cropY + r);
                    ++yCount;
                }
            const int p0 = (f.cropX + b0) / 2;
            const int p1 = std::max(p0 + 1, (f.cropX + b1 + 1) / 2);
            for (int q = q0; q < q1; ++q)
                for (int pair = p0; pair < p1; ++pair)
                {
                    cbSum += p.cb(pair, q);
                    crSum += p.cr(pair, q);
                    ++cCount;
                }
            out[static_cast<size_t>(i) * static_cast<size_t>(dw) + static_cast<size_t>(k)] =
                expectedYuv(static_cast<float>(ySum) / static_cast<float>(yCount),
                            static_cast<float>(cbSum) / static_cast<float>(cCount),
                            static_cast<float>(crSum) / static_cast<float>(cCount), f.isBT709, f.isFullRange);
        }
    }
    return out;
}

// A picture whose every pixel differs from its neighbours in all three channels.
Rgb32Picture patternedRgb(int w, int h)
{
    Rgb32Picture p = Rgb32Picture::uniform(w, h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const auto r = static_cast<std::uint32_t>((x * 3 + y * 5) % 256);
            const auto g = static_cast<std::uint32_t>((x * x + 7 * y) % 256);
            const auto b = static_cast<std::uint32_t>((x ^ (y * 7)) % 256);
            p.at(x, y) = 0x5A000000u | r << 16 | g << 8 | b;
        }
    return p;
}

Nv12Picture patternedNv12(int w, int h)
{
    Nv12Picture p = Nv12Picture::uniform(w, h, 0, 0, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.y(x, y) = static_cast<std::uint8_t>(16 + (x * 7 + y * 3) % 220);
    for (int q = 0; q < p.chromaRows(); ++q)
        for (int pair = 0; pair < p.chromaRowBytes() / 2; ++pair)
        {
            p.cb(pair, q) = static_cast<std::uint8_t>(64 + (pair * 5 + q * 11) % 128);
            p.cr(pair, q) = static_cast<std::uint8_t>(64 + (pair * 13 + q * 3) % 128);
        }
    return p;
}

std::uint32_t opaque(std::uint32_t v) { return 0xFF000000u | (v & 0x00FFFFFFu); }

juce::String convert(const ComRef<IMFSample>& sample, DecoderState& state, VideoFrame& frame)
{
    return convertSample(sample.get(), state, frame);
}

} // namespace

//==============================================================================
TEST(FitFrameSize, TableOfSizes)
{
    struct Case
    {
        int w, h, ew, eh;
    };
    const Case cases[] = {
        {1920, 1080, 640, 360}, {1080, 1920, 360, 640}, {320, 240, 320, 240},
        {641, 1, 640, 1},       {1, 1, 1, 1},           {0, 0, 1, 1},
        {640, 640, 640, 640},   {3840, 2160, 640, 360}, {1280, 721, 640, 361}, // 360.5 rounds away from zero
        {0, 100, 1, 100},       {1, 5000, 1, 640},
    };
    for (const auto& c : cases)
    {
        int w = -1, h = -1;
        fitFrameSize(c.w, c.h, w, h);
        EXPECT_EQ(w, c.ew) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.eh) << c.w << "x" << c.h;
        EXPECT_GE(w, 1);
        EXPECT_GE(h, 1);
    }
}

TEST(ColumnBounds, BoundsAreProportionalWithOneMoreEntryThanColumns)
{
    std::vector<std::int32_t> bounds;
    computeColumnBounds(bounds, 640, 1920);
    ASSERT_EQ(bounds.size(), 641u);
    for (int k = 0; k <= 640; ++k)
        EXPECT_EQ(bounds[static_cast<size_t>(k)], 3 * k);

    computeColumnBounds(bounds, 3, 10);
    EXPECT_EQ(bounds, (std::vector<std::int32_t>{0, 3, 6, 10}));

    computeColumnBounds(bounds, 640, 640);
    ASSERT_EQ(bounds.size(), 641u);
    for (int k = 0; k <= 640; ++k)
        EXPECT_EQ(bounds[static_cast<size_t>(k)], k);

    // Needs 64 bits: k * srcWidth overflows 32 bits here.
    computeColumnBounds(bounds, 640, 0x7FFFFF00);
    EXPECT_EQ(bounds[640], 0x7FFFFF00);
    EXPECT_EQ(bounds[320], 0x7FFFFF00 / 2);
}

//==============================================================================
TEST(ToByte, RoundsHalfUpTruncatesAndClamps)
{
    EXPECT_EQ(toByte(0.0f), 0);
    EXPECT_EQ(toByte(0.49f), 0);
    EXPECT_EQ(toByte(0.5f), 1);
    EXPECT_EQ(toByte(127.5f), 128);
    EXPECT_EQ(toByte(2.4999f), 2);
    EXPECT_EQ(toByte(254.5f), 255);
    EXPECT_EQ(toByte(255.4f), 255);
    EXPECT_EQ(toByte(300.0f), 255);
    EXPECT_EQ(toByte(1e9f), 255);
    EXPECT_EQ(toByte(-0.4f), 0);
    EXPECT_EQ(toByte(-0.9f), 0);
    EXPECT_EQ(toByte(-1000.0f), 0);
}

TEST(ToByte, IntegerPartsBeyondTheRangeOfIntStillClamp)
{
    EXPECT_EQ(toByte(3e9f), 255);
    EXPECT_EQ(toByte(1e20f), 255);
    EXPECT_EQ(toByte(-3e9f), 0);
    EXPECT_EQ(packArgb(3e9f, 0.0f, 0.0f), 0xFFFF0000u);
}

TEST(PackArgb, AlphaOnTopThenRedGreenBlueClamped)
{
    EXPECT_EQ(packArgb(1.0f, 2.0f, 3.0f), 0xFF010203u);
    EXPECT_EQ(packArgb(300.0f, -5.0f, 127.5f), 0xFFFF0080u);
    EXPECT_EQ(packArgb(0.0f, 0.0f, 0.0f), 0xFF000000u);
    EXPECT_EQ(packArgb(255.0f, 255.0f, 255.0f), 0xFFFFFFFFu);
}

//==============================================================================
namespace
{
std::uint32_t convertUniformNv12(std::uint8_t y, std::uint8_t cb, std::uint8_t cr, bool bt709, bool fullRange)
{
    const auto picture = Nv12Picture::uniform(2, 2, y, cb, cr);
    const auto buffer = makeNv12Buffer(picture);
    DecoderState state;
    state.format = nv12Format(2, 2, strideOf(picture, {}), bt709, fullRange);
    VideoFrame frame;
    const auto error = convert(makeSample(buffer, 0.0, 0.0), state, frame);
    EXPECT_TRUE(error.isEmpty()) << error;
    EXPECT_EQ(frame.width, 2);
    EXPECT_EQ(frame.height, 2);
    if (frame.pixels.size() != 4u)
    {
        ADD_FAILURE() << "pixel count " << frame.pixels.size();
        return 0;
    }
    for (const auto p : frame.pixels)
        EXPECT_EQ(p, frame.pixels[0]);
    return frame.pixels[0];
}
} // namespace

TEST(Nv12Colour, LimitedRangeBlackAndWhiteForBothMatrices)
{
    for (const bool bt709 : {true, false})
    {
        EXPECT_EQ(convertUniformNv12(16, 128, 128, bt709, false), 0xFF000000u) << "bt709 " << bt709;
        EXPECT_EQ(convertUniformNv12(235, 128, 128, bt709, false), 0xFFFFFFFFu) << "bt709 " << bt709;
    }
}

TEST(Nv12Colour, FullRangeBlackAndWhiteForBothMatrices)
{
    for (const bool bt709 : {true, false})
    {
        EXPECT_EQ(convertUniformNv12(0, 128, 128, bt709, true), 0xFF000000u) << "bt709 " << bt709;
        EXPECT_EQ(convertUniformNv12(255, 128, 128, bt709, true), 0xFFFFFFFFu) << "bt709 " << bt709;
    }
}

TEST(Nv12Colour, FullRangeGreyKeepsItsLuma)
{
    EXPECT_EQ(convertUniformNv12(100, 128, 128, true, true), 0xFF646464u);
    EXPECT_EQ(convertUniformNv12(100, 128, 128, false, true), 0xFF646464u);
}

TEST(Nv12Colour, ResultsBeyondTheRangeClamp)
{
    // Limited, luma 16..235 beyond its nominal range and extreme chroma.
    EXPECT_EQ(convertUniformNv12(255, 128, 128, true, false), 0xFFFFFFFFu);
    EXPECT_EQ(convertUniformNv12(0, 128, 128, false, false), 0xFF000000u);
    // Strong red: red clamps at 255, green and blue clamp at 0.
    EXPECT_EQ(convertUniformNv12(128, 16, 255, true, false), expectedYuv(128, 16, 255, true, false));
    EXPECT_EQ(convertUniformNv12(128, 16, 255, true, false) & 0x00FF0000u, 0x00FF0000u);
    EXPECT_EQ(convertUniformNv12(128, 16, 255, true, false) & 0x000000FFu, 0u);
    // Strong blue at full range.
    const auto blue = convertUniformNv12(128, 255, 0, false, true);
    EXPECT_EQ(blue, expectedYuv(128, 255, 0, false, true));
    EXPECT_EQ(blue & 0xFFu, 0xFFu);
    EXPECT_EQ(blue & 0x00FF0000u, 0u);
}

TEST(Nv12Colour, KnownColourFollowsTheFormula)
{
    // BT.709 limited Y=63, Cb=102, Cr=240: red clamps, green and blue end near 0.
    const auto expected709 = expectedYuv(63, 102, 240, true, false);
    EXPECT_EQ(convertUniformNv12(63, 102, 240, true, false), expected709);
    EXPECT_EQ(expected709, 0xFFFF0100u);
    // The same samples through BT.601 and at full range differ, as the matrix says.
    EXPECT_EQ(convertUniformNv12(63, 102, 240, false, false), expectedYuv(63, 102, 240, false, false));
    EXPECT_EQ(convertUniformNv12(63, 102, 240, true, true), expectedYuv(63, 102, 240, true, true));
    EXPECT_EQ(convertUniformNv12(90, 150, 110, false, true), expectedYuv(90, 150, 110, false, true));
    EXPECT_EQ(convertUniformNv12(90, 150, 110, true, false), expectedYuv(90, 150, 110, true, false));
    EXPECT_NE(expectedYuv(90, 150, 110, false, true), expectedYuv(90, 150, 110, true, true));
}

//==============================================================================
namespace
{
// 8 x 6 NV12 where every luma byte and every chroma pair is different.
Nv12Picture distinctNv12()
{
    Nv12Picture p = Nv12Picture::uniform(8, 6, 0, 0, 0);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x)
            p.y(x, y) = static_cast<std::uint8_t>(100 + 2 * (x + 8 * y) % 97);
    for (int q = 0; q < 3; ++q)
        for (int pair = 0; pair < 4; ++pair)
        {
            p.cb(pair, q) = static_cast<std::uint8_t>(110 + 3 * pair + 12 * q);
            p.cr(pair, q) = static_cast<std::uint8_t>(150 - 4 * pair - 13 * q);
        }
    return p;
}
} // namespace

TEST(Nv12Crop, OffsetsPickTheLumaAndTheChromaUnderEachPixel)
{
    struct Crop
    {
        int x, y, w, h;
    };
    for (const Crop crop : {Crop{0, 0, 8, 6}, Crop{1, 1, 1, 1}, Crop{2, 2, 1, 1}, Crop{3, 3, 2, 2},
                            Crop{1, 2, 5, 3}, Crop{2, 1, 4, 5}, Crop{7, 5, 1, 1}})
    {
        Nv12Picture picture = distinctNv12();
        const auto buffer = makeNv12Buffer(picture, {16});
        DecoderState state;
        state.format = nv12Format(8, 6, 16, false, true);
        state.format.cropX = crop.x;
        state.format.cropY = crop.y;
        state.format.cropWidth = crop.w;
        state.format.cropHeight = crop.h;
        VideoFrame frame;
        ASSERT_TRUE(convert(makeSample(buffer, 0, 0), state, frame).isEmpty());
        ASSERT_EQ(frame.width, crop.w);
        ASSERT_EQ(frame.height, crop.h);
        for (int r = 0; r < crop.h; ++r)
            for (int c = 0; c < crop.w; ++c)
            {
                const int x = crop.x + c, y = crop.y + r;
                const auto expected = expectedYuv(picture.y(x, y), picture.cb(x / 2, y / 2),
                                                  picture.cr(x / 2, y / 2), false, true);
                EXPECT_EQ(frame.pixels[static_cast<size_t>(r * crop.w + c)], expected)
                    << "crop " << crop.x << "," << crop.y << " pixel " << c << "," << r;
            }
    }
}

TEST(Rgb32Crop, OffsetsPickTheRightPixels)
{
    Rgb32Picture picture = patternedRgb(9, 7);
    const auto buffer = makeRgb32Buffer(picture);
    DecoderState state;
    state.format = rgbFormat(9, 7, 36);
    state.format.cropX = 3;
    state.format.cropY = 1;
    state.format.cropWidth = 5;
    state.format.cropHeight = 4;
    VideoFrame frame;
    ASSERT_TRUE(convert(makeSample(buffer, 0, 0), state, frame).isEmpty());
    ASSERT_EQ(frame.width, 5);
    ASSERT_EQ(frame.height, 4);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 5; ++c)
            EXPECT_EQ(frame.pixels[static_cast<size_t>(r * 5 + c)], opaque(picture.at(3 + c, 1 + r)));
}

TEST(Rgb32Colour, BytesAreBlueGreenRedAndTheFourthIsIgnored)
{
    Rgb32Picture picture = Rgb32Picture::uniform(2, 1, 0);
    picture.at(0, 0) = 0x00123456u; // fourth byte 0
    picture.at(1, 0) = 0x7F0A0B0Cu; // fourth byte 0x7F
    const auto buffer = makeRgb32Buffer(picture);
    EXPECT_EQ(buffer->bytes()[0], 0x56);
    EXPECT_EQ(buffer->bytes()[2], 0x12);
    DecoderState state;
    state.format = rgbFormat(2, 1, 8);
    VideoFrame frame;
    ASSERT_TRUE(convert(makeSample(buffer, 0, 0), state, frame).isEmpty());
    EXPECT_EQ(frame.pixels, (std::vector<std::uint32_t>{0xFF123456u, 0xFF0A0B0Cu}));
}

//==============================================================================
struct BoxCase
{
    int w, h, outW, outH, box;
};

class Rgb32BoxFilter : public ::testing::TestWithParam<BoxCase>
{
};

TEST_P(Rgb32BoxFilter, AveragesWholeBoxes)
{
    const auto c = GetParam();
    const Rgb32Picture picture = patternedRgb(c.w, c.h);
    for (const bool twoD : {false, true})
    {
        const auto buffer = makeRgb32Buffer(picture, {0, false, twoD});
        DecoderState state;
        state.format = rgbFormat(c.w, c.h, 4 * c.w);
        VideoFrame frame;
        ASSERT_TRUE(convert(makeSample(buffer, 0, 0), state, frame).isEmpty());
        ASSERT_EQ(frame.width, c.outW);
        ASSERT_EQ(frame.height, c.outH);
        ASSERT_EQ(frame.pixels.size(), static_cast<size_t>(c.outW * c.outH));

        const int n = c.box * c.box;
        int mismatches = 0;
        for (int i = 0; i < c.outH; ++i)
            for (int k = 0; k < c.outW; ++k)
            {
                std::uint32_t sums[3] = {0, 0, 0};
                for (int y = i * c.box; y < (i + 1) * c.box; ++y)
                    for (int x = k * c.box; x < (k + 1) * c.box; ++x)
                    {
                        const auto v = picture.pixels[static_cast<size_t>(y) * static_cast<size_t>(c.w) +
                                                      static_cast<size_t>(x)];
                        sums[0] += (v >> 16) & 0xFF;
                        sums[1] += (v >> 8) & 0xFF;
                        sums[2] += v & 0xFF;
                    }
                // floor(mean + 1/2) in exact integers.
                const auto round = [n](std::uint32_t s)
                { return (2 * s + static_cast<std::uint32_t>(n)) / (2 * n); };
                const std::uint32_t expected =
                    0xFF000000u | round(sums[0]) << 16 | round(sums[1]) << 8 | round(sums[2]);
                const auto actual = frame.pixels[static_cast<size_t>(i * c.outW + k)];
                if (actual != expected && ++mismatches <= 5)
                    ADD_FAILURE() << "box " << k << "," << i << ": " << std::hex << actual
                                  << " != " << expected;
            }
        EXPECT_EQ(mismatches, 0) << (twoD ? "2-D buffer" : "contiguous buffer");
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, Rgb32BoxFilter,
                         ::testing::Values(BoxCase{1920, 1080, 640, 360, 3}, BoxCase{1280, 720, 640, 360, 2},
                                           BoxCase{640, 480, 640, 480, 1}));

TEST(Nv12BoxFilter, MatchesTheExpectedBoxesIncludingOddCrops)
{
    struct Case
    {
        int codedW, codedH, cropX, cropY, cropW, cropH, outW, outH;
        bool bt709, full;
    };
    const Case cases[] = {
        {1920, 1080, 0, 0, 1920, 1080, 640, 360, true, false}, // 3 x 3 boxes
        {1283, 725, 3, 5, 1280, 720, 640, 360, true, true},    // 2 x 2 boxes at odd offsets
        {640, 480, 0, 0, 640, 480, 640, 480, false, false},    // pixel by pixel
        {1000, 10, 1, 1, 999, 7, 640, 4, false, true},         // uneven boxes
    };
    for (const auto& c : cases)
    {
        Nv12Picture picture = patternedNv12(c.codedW, c.codedH);
        const auto buffer = makeNv12Buffer(picture);
        DecoderState state;
        state.format = nv12Format(c.codedW, c.codedH, strideOf(picture, {}), c.bt709, c.full);
        state.format.cropX = c.cropX;
        state.format.cropY = c.cropY;
        state.format.cropWidth = c.cropW;
        state.format.cropHeight = c.cropH;
        VideoFrame frame;
        ASSERT_TRUE(convert(makeSample(buffer, 0, 0), state, frame).isEmpty());
        ASSERT_EQ(frame.width, c.outW);
        ASSERT_EQ(frame.height, c.outH);
        const auto expected = referenceNv12(picture, state.format, c.outW, c.outH);
        ASSERT_EQ(frame.pixels.size(), expected.size());
        int mismatches = 0;
        for (size_t i = 0; i < expected.size(); ++i)
            if (frame.pixels[i] != expected[i] && ++mismatches <= 5)
                ADD_FAILURE() << c.codedW << "x" << c.codedH << " pixel " << i << ": " << std::hex
                              << frame.pixels[i] << " != " << expected[i];
        EXPECT_EQ(mismatches, 0) << c.codedW << "x" << c.codedH;
    }
}

//==============================================================================
TEST(Rgb32Stride, NegativeStrideGivesTheSameFrameAsItsTopDownTwin)
{
    const Rgb32Picture picture = patternedRgb(6, 4);
    DecoderState state;

    VideoFrame topDown;
    state.format = rgbFormat(6, 4, 32);
    ASSERT_TRUE(convert(makeSample(makeRgb32Buffer(picture, {32, false}), 0, 0), state, topDown).isEmpty());

    VideoFrame bottomUp;
    state.format = rgbFormat(6, 4, -32);
    ASSERT_TRUE(convert(makeSample(makeRgb32Buffer(picture, {32, true}), 0, 0), state, bottomUp).isEmpty());

    VideoFrame bottomUp2D; // the pitch comes from Lock2D
    state.format = rgbFormat(6, 4, -32);
    ASSERT_TRUE(
        convert(makeSample(makeRgb32Buffer(picture, {32, true, true}), 0, 0), state, bottomUp2D).isEmpty());

    ASSERT_EQ(topDown.pixels.size(), 24u);
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(topDown.pixels[static_cast<size_t>(i)], opaque(picture.pixels[static_cast<size_t>(i)]));
    EXPECT_EQ(bottomUp.pixels, topDown.pixels);
    EXPECT_EQ(bottomUp2D.pixels, topDown.pixels);
    EXPECT_EQ(bottomUp.width, 6);
    EXPECT_EQ(bottomUp.height, 4);
}

TEST(Nv12Stride, BottomUpTwoDimensionalBufferGivesTheSameFrame)
{
    Nv12Picture picture = distinctNv12();
    DecoderState state;
    state.format = nv12Format(8, 6, 12, true, false);
    VideoFrame topDown, bottomUp;
    ASSERT_TRUE(
        convert(makeSample(makeNv12Buffer(picture, {12, false, true}), 0, 0), state, topDown).isEmpty());
    ASSERT_TRUE(
        convert(makeSample(makeNv12Buffer(picture, {12, true, true}), 0, 0), state, bottomUp).isEmpty());
    EXPECT_EQ(bottomUp.pixels, topDown.pixels);
    EXPECT_EQ(topDown.pixels.size(), 48u);
}

//==============================================================================
TEST(RotateFrame, QuarterTurnsOnAnAsymmetricPicture)
{
    // a b c
    // d e f
    const std::vector<std::uint32_t> src = {'a', 'b', 'c', 'd', 'e', 'f'};
    std::vector<std::uint32_t> dst(6, 0);

    rotateFrame(src.data(), 3, 2, 90, dst.data());
    // 2 wide, 3 high, a quarter clockwise: the source's top-left lands top-right.
    EXPECT_EQ(dst, (std::vector<std::uint32_t>{'d', 'a', 'e', 'b', 'f', 'c'}));
    EXPECT_EQ(dst[1], src[0]);

    rotateFrame(src.data(), 3, 2, 180, dst.data());
    EXPECT_EQ(dst, (std::vector<std::uint32_t>{'f', 'e', 'd', 'c', 'b', 'a'}));

    rotateFrame(src.data(), 3, 2, 270, dst.data());
    EXPECT_EQ(dst, (std::vector<std::uint32_t>{'c', 'f', 'b', 'e', 'a', 'd'}));
}

TEST(RotateFrame, ThroughConvertSampleTurnsTheFittedFrame)
{
    // 640 x 360, every pixel holding its own coordinates (x in the low 10 bits, y above).
    Rgb32Picture picture = Rgb32Picture::uniform(640, 360, 0);
    for (int y = 0; y < 360; ++y)
        for (int x = 0; x < 640; ++x)
            picture.at(x, y) = static_cast<std::uint32_t>(y << 10 | x);
    const auto buffer = makeRgb32Buffer(picture);
    const auto source = [&picture](int x, int y) { return opaque(picture.at(x, y)); };

    for (const int degrees : {90, 180, 270})
    {
        DecoderState state;
        state.format = rgbFormat(640, 360, 2560);
        state.rotation = degrees;
        VideoFrame frame;
        ASSERT_TRUE(convert(makeSample(buffer, 0, 0), state, frame).isEmpty());
        const bool quarter = degrees != 180;
        ASSERT_EQ(frame.width, quarter ? 360 : 640);
        ASSERT_EQ(frame.height, quarter ? 640 : 360);
        ASSERT_EQ(frame.pixels.size(), 640u * 360u);
        const auto at = [&frame](int x, int y) {
            return frame
                .pixels[static_cast<size_t>(y) * static_cast<size_t>(frame.width) + static_cast<size_t>(x)];
        };

        if (degrees == 90)
        {
            EXPECT_EQ(at(359, 0), source(0, 0)); // top-right is the source's top-left
            EXPECT_EQ(at(0, 0), source(0, 359));
            EXPECT_EQ(at(0, 639), source(639, 359));
        }
        int mismatches = 0;
        for (int y = 0; y < 360; ++y)
            for (int x = 0; x < 640; ++x)
            {
                std::uint32_t got = 0;
                if (degrees == 90)
                    got = at(359 - y, x);
                else if (degrees == 180)
                    got = at(639 - x, 359 - y);
                else
                    got = at(y, 639 - x);
                if (got != source(x, y))
                    ++mismatches;
            }
        EXPECT_EQ(mismatches, 0) << degrees << " degrees";
    }
}

//==============================================================================
TEST(ConvertSampleErrors, ContiguousBufferFailureLeavesTheFrameUntouched)
{
    DecoderState state;
    state.format = rgbFormat(4, 2, 16);

    // A layer sample without a buffer fails with E_FAIL.
    auto empty = adopt(mf::MemorySample::create());
    VideoFrame frame = markedFrame();
    EXPECT_EQ(convertSample(empty.get(), state, frame), "Could not access the decoded frame (0x80004005)");
    expectUntouched(frame);

    auto failing = adopt(ScriptedSample::create());
    failing->convertResult = E_OUTOFMEMORY;
    EXPECT_EQ(convertSample(failing.get(), state, frame), "Could not access the decoded frame (0x8007000E)");
    expectUntouched(frame);
}

TEST(ConvertSampleErrors, LockFailureLeavesTheFrameUntouched)
{
    DecoderState state;
    state.format = rgbFormat(4, 2, 16);
    auto buffer = adopt(ScriptedBuffer::create());
    buffer->storage.assign(32, 0);
    buffer->currentLength = 32;
    buffer->lockResult = E_FAIL;
    auto sample = adopt(ScriptedSample::create());
    sample->buffer = share<IMFMediaBuffer>(buffer);

    VideoFrame frame = markedFrame();
    EXPECT_EQ(convertSample(sample.get(), state, frame), "Could not lock the decoded frame (0x80004005)");
    expectUntouched(frame);
    EXPECT_EQ(buffer->unlocks, 0);

    buffer->lockResult = MF_E_INVALIDMEDIATYPE; // a codec code gets no codec sentence here
    EXPECT_EQ(convertSample(sample.get(), state, frame), "Could not lock the decoded frame (0xC00D36B4)");
    expectUntouched(frame);
}

TEST(ConvertSampleErrors, FailedLock2DFallsBackToTheCheckedContiguousLock)
{
    DecoderState state;
    state.format = rgbFormat(4, 2, 16);
    auto buffer = adopt(ScriptedBuffer::create());
    buffer->storage.assign(32, 0x40);
    buffer->currentLength = 31;
    buffer->answers2D = true;
    buffer->lock2DResult = E_FAIL;
    buffer->pitch = 16;
    auto sample = adopt(ScriptedSample::create());
    sample->buffer = share<IMFMediaBuffer>(buffer);

    VideoFrame frame = markedFrame();
    EXPECT_EQ(convertSample(sample.get(), state, frame),
              "The decoded frame is smaller than its format says (31 bytes)");
    expectUntouched(frame);
    EXPECT_EQ(buffer->locks, 1);
    EXPECT_EQ(buffer->unlocks, 1);
    EXPECT_EQ(buffer->unlocks2D, 0);

    buffer->currentLength = 32;
    EXPECT_TRUE(convertSample(sample.get(), state, frame).isEmpty());
    EXPECT_EQ(frame.width, 4);
    EXPECT_EQ(frame.pixels, std::vector<std::uint32_t>(8, 0xFF404040u));
    EXPECT_EQ(buffer->locks, 2);
    EXPECT_EQ(buffer->unlocks, 2);
    EXPECT_EQ(buffer->unlocks2D, 0);
}

TEST(ConvertSampleErrors, ShortContiguousNv12BufferIsRefusedWithItsLength)
{
    const auto picture = Nv12Picture::uniform(640, 360, 16, 128, 128);
    // height x 3 / 2 x |stride| = 540 x 640 = 345600 bytes; one byte fewer.
    const auto shortBuffer = makeNv12Buffer(picture, {640, false, false, -1});
    DecoderState state;
    state.format = nv12Format(640, 360, 640, true, false);

    VideoFrame frame = markedFrame();
    EXPECT_EQ(convert(makeSample(shortBuffer, 0, 0), state, frame),
              "The decoded frame is smaller than its format says (345599 bytes)");
    expectUntouched(frame);
    EXPECT_FALSE(shortBuffer->isLocked());

    // The same with a negative stride: its magnitude counts.
    state.format.stride = -640;
    frame = markedFrame();
    EXPECT_EQ(convert(makeSample(shortBuffer, 0, 0), state, frame),
              "The decoded frame is smaller than its format says (345599 bytes)");
    expectUntouched(frame);
    EXPECT_FALSE(shortBuffer->isLocked());

    // Exactly height x 3 / 2 x stride bytes are accepted, and unlocked afterwards.
    state.format.stride = 640;
    const auto exactBuffer = makeNv12Buffer(picture, {640});
    EXPECT_EQ(exactBuffer->bytes().size(), 345600u);
    frame = markedFrame();
    EXPECT_TRUE(convert(makeSample(exactBuffer, 0, 0), state, frame).isEmpty());
    EXPECT_EQ(frame.width, 640);
    EXPECT_EQ(frame.height, 360);
    EXPECT_EQ(frame.pixels, std::vector<std::uint32_t>(640u * 360u, 0xFF000000u));
    EXPECT_FALSE(exactBuffer->isLocked());
}

TEST(ConvertSampleErrors, ContiguousNv12BufferWithANegativeStrideIsRefusedBeforeAnyByteIsRead)
{
    // Long enough, but walked from its last row upward its chroma rows would lie before its start.
    const auto picture = Nv12Picture::uniform(64, 36, 16, 128, 128);
    const auto bottomUp = makeNv12Buffer(picture, {64, true});
    DecoderState state;
    state.format = nv12Format(64, 36, 64, true, false);
    state.format.stride = -64;

    VideoFrame frame = markedFrame();
    EXPECT_EQ(convert(makeSample(bottomUp, 0, 0), state, frame),
              "The decoded frame has a bottom-up layout that NV12 cannot have");
    expectUntouched(frame);
    EXPECT_FALSE(bottomUp->isLocked());
}

TEST(ConvertSampleErrors, ShortContiguousRgb32BufferIsRefused)
{
    const auto picture = Rgb32Picture::uniform(4, 2, 0x00808080u);
    const auto shortBuffer = makeRgb32Buffer(picture, {16, false, false, -1});
    DecoderState state;
    state.format = rgbFormat(4, 2, 16);
    VideoFrame frame = markedFrame();
    EXPECT_EQ(convert(makeSample(shortBuffer, 0, 0), state, frame),
              "The decoded frame is smaller than its format says (31 bytes)");
    expectUntouched(frame);
    EXPECT_FALSE(shortBuffer->isLocked());
}

TEST(ConvertSampleErrors, OddHeightNv12OfExactlyRowsTimesStrideIsRefusedNotOverRead)
{
    // 4 x 3 NV12: rows x stride = 4 x 4 = 16 bytes, but the second chroma row ends at byte 20.
    const auto picture = Nv12Picture::uniform(4, 3, 16, 128, 128);
    const auto buffer = makeNv12Buffer(picture, {4, false, false, -4});
    DecoderState state;
    state.format = nv12Format(4, 3, 4, false, false);
    VideoFrame frame = markedFrame();
    EXPECT_EQ(convert(makeSample(buffer, 0, 0), state, frame),
              "The decoded frame is smaller than its format says (16 bytes)");
    expectUntouched(frame);

    const auto whole = makeNv12Buffer(picture, {4});
    EXPECT_TRUE(convert(makeSample(whole, 0, 0), state, frame).isEmpty());
    EXPECT_EQ(frame.pixels, std::vector<std::uint32_t>(12, 0xFF000000u));
}

TEST(ConvertSampleBuffers, TwoDimensionalPathHasNoLengthCheckAndIsUnlocked)
{
    const auto picture = Rgb32Picture::uniform(4, 2, 0x00204060u);
    // A current length of 0: the 2-D lock is used as it comes.
    const auto buffer = makeRgb32Buffer(picture, {16, false, true, -32});
    DecoderState state;
    state.format = rgbFormat(4, 2, 16);
    VideoFrame frame;
    EXPECT_TRUE(convert(makeSample(buffer, 0, 0), state, frame).isEmpty());
    EXPECT_EQ(frame.pixels, std::vector<std::uint32_t>(8, 0xFF204060u));
    EXPECT_FALSE(buffer->isLocked());

    // Counted on a scripted buffer: one Lock2D, one Unlock2D, no contiguous lock.
    auto scripted = adopt(ScriptedBuffer::create());
    scripted->storage = buffer->bytes();
    scripted->currentLength = 0;
    scripted->answers2D = true;
    scripted->pitch = 16;
    auto sample = adopt(ScriptedSample::create());
    sample->buffer = share<IMFMediaBuffer>(scripted);
    EXPECT_TRUE(convertSample(sample.get(), state, frame).isEmpty());
    EXPECT_EQ(scripted->locks2D, 1);
    EXPECT_EQ(scripted->unlocks2D, 1);
    EXPECT_EQ(scripted->locks, 0);
    EXPECT_EQ(scripted->unlocks, 0);
}

TEST(ConvertSampleBuffers, ContiguousPathIsUnlockedAfterwards)
{
    const auto picture = Nv12Picture::uniform(6, 4, 235, 128, 128);
    const auto buffer = makeNv12Buffer(picture);
    DecoderState state;
    state.format = nv12Format(6, 4, 6, false, false);
    VideoFrame frame;
    EXPECT_TRUE(convert(makeSample(buffer, 0, 0), state, frame).isEmpty());
    EXPECT_EQ(frame.pixels, std::vector<std::uint32_t>(24, 0xFFFFFFFFu));
    EXPECT_FALSE(buffer->isLocked());
    EXPECT_FALSE(buffer->isShared()); // the sample made for the call is gone, and no reference is kept
}

TEST(ConvertSampleBuffers, ReusedFrameIsResizedAndKeepsNoStalePixels)
{
    DecoderState state;
    VideoFrame frame;
    state.format = rgbFormat(640, 360, 2560);
    ASSERT_TRUE(
        convert(makeSample(makeRgb32Buffer(Rgb32Picture::uniform(640, 360, 0x111111)), 0, 0), state, frame)
            .isEmpty());
    const auto capacity = frame.pixels.capacity();
    state.format = rgbFormat(3, 2, 12);
    ASSERT_TRUE(
        convert(makeSample(makeRgb32Buffer(Rgb32Picture::uniform(3, 2, 0x222222)), 0, 0), state, frame)
            .isEmpty());
    EXPECT_EQ(frame.width, 3);
    EXPECT_EQ(frame.height, 2);
    EXPECT_EQ(frame.pixels, std::vector<std::uint32_t>(6, 0xFF222222u));
    EXPECT_EQ(frame.pixels.capacity(), capacity);
}

//==============================================================================
TEST(ConversionStop, ARaisedStopEndsTheConversionBeforeItWritesAnotherRow)
{
    const Nv12Picture nv12 = patternedNv12(64, 8);
    const Rgb32Picture rgb = patternedRgb(64, 8);
    const auto nv12Buffer = makeNv12Buffer(nv12);
    const auto rgbBuffer = makeRgb32Buffer(rgb);
    const struct
    {
        const char* name;
        VideoFormat format;
        ComRef<mf::MemoryBuffer> buffer;
    } cases[] = {
        {"NV12", nv12Format(64, 8, strideOf(nv12, {}), false, false), nv12Buffer},
        {"RGB32", rgbFormat(64, 8, strideOf(rgb, {})), rgbBuffer},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        BYTE* data = nullptr;
        ASSERT_EQ(c.buffer->Lock(&data, nullptr, nullptr), S_OK);
        std::vector<std::int32_t> bounds;
        computeColumnBounds(bounds, 64, 64);
        std::vector<std::uint32_t> sums;
        const auto run = [&](const std::atomic<bool>* stop, std::vector<std::uint32_t>& out)
        {
            out.assign(64 * 8, 0xDEADBEEFu);
            return c.format.isNV12
                       ? convertNv12(data, c.format.stride, c.format, out.data(), 64, 8, sums, bounds, stop)
                       : convertRgb32(data, c.format.stride, c.format, out.data(), 64, 8, sums, bounds, stop);
        };
        std::vector<std::uint32_t> unchecked, lowered, raised;
        EXPECT_TRUE(run(nullptr, unchecked));
        std::atomic<bool> stop{false};
        EXPECT_TRUE(run(&stop, lowered));
        EXPECT_EQ(lowered, unchecked) << "a stop that is not raised changes nothing";
        stop = true;
        EXPECT_FALSE(run(&stop, raised));
        EXPECT_EQ(raised, std::vector<std::uint32_t>(64 * 8, 0xDEADBEEFu));
        c.buffer->Unlock();
    }

    // Through convertSample: the decoding thread's stop signal ends it, and the buffer is unlocked.
    DecoderState state;
    state.format = rgbFormat(64, 8, strideOf(rgb, {}));
    state.stop = ReaderStopSignal::create();
    state.stop->requestStop();
    auto buffer = adopt(ScriptedBuffer::create());
    buffer->storage.assign(static_cast<size_t>(strideOf(rgb, {})) * 8, 0);
    buffer->currentLength = static_cast<DWORD>(buffer->storage.size());
    auto sample = adopt(ScriptedSample::create());
    sample->buffer = share<IMFMediaBuffer>(buffer);
    VideoFrame frame;
    EXPECT_EQ(convertSample(sample.get(), state, frame), "The frame conversion was stopped");
    EXPECT_EQ(buffer->locks, 1);
    EXPECT_EQ(buffer->unlocks, 1);
}

TEST(ConvertSampleErrors, APictureBeyondWhatWindowsDecodesIsRefusedBeforeItsBufferIsTouched)
{
    const struct
    {
        int cropWidth, cropHeight;
        const char* sentence;
    } cases[] = {
        {8193, 16, "The decoded frame is 8193 x 16 pixels, more than Windows can decode"},
        {16, 8193, "The decoded frame is 16 x 8193 pixels, more than Windows can decode"},
        {4336, 8192, "The decoded frame is 4336 x 8192 pixels, more than Windows can decode"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.sentence);
        DecoderState state;
        state.format = rgbFormat(c.cropWidth, c.cropHeight, 4 * c.cropWidth);
        auto buffer = adopt(ScriptedBuffer::create());
        auto sample = adopt(ScriptedSample::create());
        sample->buffer = share<IMFMediaBuffer>(buffer);
        VideoFrame frame = markedFrame();
        EXPECT_EQ(convertSample(sample.get(), state, frame), c.sentence);
        expectUntouched(frame);
        EXPECT_EQ(buffer->locks + buffer->locks2D, 0);
    }
}
