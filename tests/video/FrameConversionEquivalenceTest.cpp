// The optimised frame conversion against the plain per-pixel conversion it replaced
// (ReferenceFrameConversion): byte for byte over a table of sizes, crops, strides, ranges and
// matrices, on random bytes so that every sum, rounding and clamp is exercised. Each buffer holds
// exactly the bytes the format needs, so that a read past them shows under AddressSanitizer.

#include "FrameConversion.h"
#include "ReferenceFrameConversion.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace crv;

namespace
{

struct ConversionCase
{
    bool nv12;
    int codedW, codedH, cropX, cropY, cropW, cropH;
    int padding;      // stride beyond the row's bytes
    bool bottomUp;    // negative pitch, walked from the last row in memory
    bool bt709, full; // NV12 only
    int outW = 0, outH = 0; // 0: as fitFrameSize gives
};

// The bytes of a buffer of the case's format, filled with random bytes; returns scanline0 and pitch.
struct Buffer
{
    std::vector<std::uint8_t> bytes;
    const std::uint8_t* scanline0 = nullptr;
    std::ptrdiff_t pitch = 0;
};

Buffer makeBuffer(const ConversionCase& c, juce::Random& random)
{
    const int rowBytes = c.nv12 ? (c.codedW + 1) / 2 * 2 : 4 * c.codedW;
    const int stride = rowBytes + c.padding;
    const int rows = c.nv12 ? c.codedH + (c.codedH + 1) / 2 : c.codedH;
    Buffer b;
    // The last row ends at its bytes, not at the stride.
    b.bytes.resize(static_cast<size_t>(rows - 1) * static_cast<size_t>(stride) + static_cast<size_t>(rowBytes));
    for (auto& byte : b.bytes)
        byte = static_cast<std::uint8_t>(random.nextInt(256));
    if (c.bottomUp)
    {
        // Rows run upward from the last one in memory; NV12's chroma rows follow the luma rows in
        // the walk's direction.
        b.pitch = -stride;
        b.scanline0 = b.bytes.data() + static_cast<std::ptrdiff_t>(rows - 1) * stride;
    }
    else
    {
        b.pitch = stride;
        b.scanline0 = b.bytes.data();
    }
    return b;
}

VideoFormat formatOf(const ConversionCase& c, std::ptrdiff_t pitch)
{
    VideoFormat f;
    f.isNV12 = c.nv12;
    f.width = c.codedW;
    f.height = c.codedH;
    f.cropX = c.cropX;
    f.cropY = c.cropY;
    f.cropWidth = c.cropW;
    f.cropHeight = c.cropH;
    f.stride = static_cast<int>(pitch);
    f.isBT709 = c.bt709;
    f.isFullRange = c.full;
    return f;
}

const ConversionCase conversionCases[] = {
    // NV12: the common sizes, both matrices and ranges, odd crops, strides and bottom-up buffers.
    {true, 1920, 1088, 0, 0, 1920, 1080, 0, false, true, false},
    {true, 1920, 1080, 0, 0, 1920, 1080, 64, false, false, true},
    {true, 1283, 725, 3, 5, 1280, 720, 5, false, true, true},
    {true, 1280, 720, 0, 0, 1280, 720, 0, true, false, false},
    {true, 640, 480, 0, 0, 640, 480, 0, false, true, false},
    {true, 1001, 11, 1, 1, 999, 7, 3, false, false, true},
    {true, 3840, 2160, 0, 0, 3840, 2160, 0, false, true, false},
    {true, 1080, 1920, 0, 0, 1080, 1920, 0, false, true, true},
    {true, 853, 481, 1, 1, 851, 479, 1, true, true, false},
    {true, 1, 1, 0, 0, 1, 1, 0, false, true, false},
    {true, 7, 3, 0, 0, 7, 3, 0, false, false, false},
    // Boxes wider than 16 columns, and boxes of more than 257 rows, take the general path.
    {true, 12001, 21, 1, 1, 12000, 20, 0, false, true, false},
    {true, 40, 601, 0, 1, 40, 600, 0, false, false, true, 4, 2},
    // Enlarging (never done by the decoder, but the conversion is defined for it).
    {true, 7, 5, 0, 0, 7, 5, 0, false, true, false, 9, 8},
    // RGB32.
    {false, 1920, 1080, 0, 0, 1920, 1080, 0, false, true, false},
    {false, 1920, 1080, 0, 0, 1920, 1080, 0, true, true, false},
    {false, 1283, 725, 3, 5, 1280, 720, 12, false, true, false},
    {false, 1280, 720, 0, 0, 1280, 720, 0, false, true, false},
    {false, 640, 480, 0, 0, 640, 480, 0, true, true, false},
    {false, 1001, 11, 1, 1, 999, 7, 4, false, true, false},
    {false, 1080, 1920, 0, 0, 1080, 1920, 0, false, true, false},
    {false, 853, 481, 1, 1, 851, 479, 0, true, true, false},
    {false, 1, 1, 0, 0, 1, 1, 0, false, true, false},
    {false, 12001, 21, 1, 1, 12000, 20, 0, false, true, false},
    {false, 40, 601, 0, 1, 40, 600, 0, true, true, false, 4, 2},
    {false, 7, 5, 0, 0, 7, 5, 0, false, true, false, 9, 8},
};

TEST(FrameConversionEquivalence, MatchesThePlainConversionByteForByte)
{
    juce::Random random(18);
    for (const auto& c : conversionCases)
    {
        const Buffer buffer = makeBuffer(c, random);
        const VideoFormat format = formatOf(c, buffer.pitch);
        int outW = c.outW, outH = c.outH;
        if (outW == 0)
            fitFrameSize(c.cropW, c.cropH, outW, outH);
        std::vector<std::int32_t> bounds;
        computeColumnBounds(bounds, outW, c.cropW);

        const auto pixels = static_cast<size_t>(outW) * static_cast<size_t>(outH);
        std::vector<std::uint32_t> expected(pixels), actual(pixels, 0x12345678u);
        std::vector<std::uint32_t> referenceSums, sums(3, 0xFFFFFFFFu); // stale scratch must not matter
        if (c.nv12)
        {
            reference::convertNv12(buffer.scanline0, buffer.pitch, format, expected.data(), outW, outH,
                                   referenceSums, bounds);
            convertNv12(buffer.scanline0, buffer.pitch, format, actual.data(), outW, outH, sums, bounds);
        }
        else
        {
            reference::convertRgb32(buffer.scanline0, buffer.pitch, format, expected.data(), outW, outH,
                                    referenceSums, bounds);
            convertRgb32(buffer.scanline0, buffer.pitch, format, actual.data(), outW, outH, sums, bounds);
        }

        int mismatches = 0;
        for (size_t i = 0; i < pixels; ++i)
            if (actual[i] != expected[i] && ++mismatches <= 3)
                ADD_FAILURE() << (c.nv12 ? "NV12 " : "RGB32 ") << c.codedW << "x" << c.codedH << " pixel "
                              << i << ": " << std::hex << actual[i] << " != " << expected[i];
        EXPECT_EQ(mismatches, 0) << (c.nv12 ? "NV12 " : "RGB32 ") << c.codedW << "x" << c.codedH << " crop "
                                 << c.cropX << "," << c.cropY << " " << c.cropW << "x" << c.cropH;
    }
}

// Uniform pictures at the extremes of each range and matrix, where the clamps decide the bytes.
TEST(FrameConversionEquivalence, ExtremeUniformPicturesMatch)
{
    const std::uint8_t levels[] = {0, 16, 128, 235, 240, 255};
    for (const bool bt709 : {false, true})
        for (const bool full : {false, true})
            for (const auto y : levels)
                for (const auto cb : levels)
                    for (const auto cr : levels)
                    {
                        const ConversionCase c{true, 96, 54, 0, 0, 96, 54, 0, false, bt709, full};
                        std::vector<std::uint8_t> bytes(96 * 54 * 3 / 2);
                        std::fill(bytes.begin(), bytes.begin() + 96 * 54, y);
                        for (size_t i = 96 * 54; i < bytes.size(); i += 2)
                        {
                            bytes[i] = cb;
                            bytes[i + 1] = cr;
                        }
                        const VideoFormat format = formatOf(c, 96);
                        std::vector<std::int32_t> bounds;
                        computeColumnBounds(bounds, 32, 96);
                        std::vector<std::uint32_t> expected(32 * 18), actual(32 * 18), s1, s2;
                        reference::convertNv12(bytes.data(), 96, format, expected.data(), 32, 18, s1, bounds);
                        convertNv12(bytes.data(), 96, format, actual.data(), 32, 18, s2, bounds);
                        ASSERT_EQ(actual, expected) << int(y) << " " << int(cb) << " " << int(cr) << " "
                                                    << bt709 << full;
                    }
}

TEST(FrameConversionEquivalence, RotationMatchesThePlainTurn)
{
    const int sizes[][2] = {{1, 1}, {33, 17}, {17, 33}, {64, 65}, {640, 360}, {360, 640}, {5, 200}};
    juce::Random random(5);
    for (const auto& size : sizes)
    {
        const int w = size[0], h = size[1];
        std::vector<std::uint32_t> src(static_cast<size_t>(w * h));
        for (auto& p : src)
            p = static_cast<std::uint32_t>(random.nextInt());
        for (const int degrees : {0, 90, 180, 270})
        {
            std::vector<std::uint32_t> expected(src.size()), actual(src.size());
            reference::rotateFrame(src.data(), w, h, degrees, expected.data());
            rotateFrame(src.data(), w, h, degrees, actual.data());
            EXPECT_EQ(actual, expected) << w << "x" << h << " by " << degrees;
        }
    }
}

} // namespace
