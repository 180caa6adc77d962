#include "ReferenceFrameConversion.h"

#include <algorithm>
#include <cmath>

namespace crv::reference
{

namespace
{
struct YuvConstants
{
    float lumaOffset, lumaScale, chromaScale;
    float redFromCr, greenFromCb, greenFromCr, blueFromCb;
};

YuvConstants yuvConstants(const VideoFormat& format)
{
    YuvConstants k{};
    if (format.isFullRange)
    {
        k.lumaOffset = 0.0f;
        k.lumaScale = 1.0f;
        k.chromaScale = 1.0f;
    }
    else
    {
        k.lumaOffset = 16.0f;
        k.lumaScale = 1.1643835f;
        k.chromaScale = 1.1383928f;
    }
    if (format.isBT709)
    {
        k.redFromCr = 1.5748f;
        k.greenFromCb = 0.1873f;
        k.greenFromCr = 0.4681f;
        k.blueFromCb = 1.8556f;
    }
    else
    {
        k.redFromCr = 1.402f;
        k.greenFromCb = 0.3441f;
        k.greenFromCr = 0.7141f;
        k.blueFromCb = 1.772f;
    }
    return k;
}

struct RowSpan
{
    int r0, r1;
};

RowSpan sourceRows(int i, int dstHeight, int srcHeight)
{
    const int r0 = static_cast<int>((static_cast<std::int64_t>(i) * srcHeight) / dstHeight);
    const int r1 =
        std::max(r0 + 1, static_cast<int>((static_cast<std::int64_t>(i + 1) * srcHeight) / dstHeight));
    return {r0, r1};
}

int referenceToByte(float x)
{
    // Clamped before the conversion: a float beyond int's range (or NaN) has no int value.
    const float v = x + 0.5f;
    if (!(v >= 0.0f))
        return 0;
    return v >= 255.0f ? 255 : static_cast<int>(v);
}

std::uint32_t referencePackArgb(float r, float g, float b)
{
    return 0xFF000000u | static_cast<std::uint32_t>(referenceToByte(r)) << 16 |
           static_cast<std::uint32_t>(referenceToByte(g)) << 8 | static_cast<std::uint32_t>(referenceToByte(b));
}

} // namespace

void convertRgb32(const std::uint8_t* scanline0, std::ptrdiff_t pitch, const VideoFormat& format,
                  std::uint32_t* dst, int dstWidth, int dstHeight, std::vector<std::uint32_t>& columnSums,
                  const std::vector<std::int32_t>& bounds)
{
    const auto columns = static_cast<size_t>(dstWidth);
    for (int i = 0; i < dstHeight; ++i)
    {
        const auto [r0, r1] = sourceRows(i, dstHeight, format.cropHeight);
        columnSums.assign(3 * columns, 0);

        for (int r = r0; r < r1; ++r)
        {
            const std::uint8_t* row = scanline0 + static_cast<std::ptrdiff_t>(format.cropY + r) * pitch;
            for (size_t k = 0; k < columns; ++k)
            {
                const int c0 = bounds[k];
                const int c1 = std::max(c0 + 1, static_cast<int>(bounds[k + 1]));
                std::uint32_t* sum = &columnSums[3 * k];
                for (int c = c0; c < c1; ++c)
                {
                    const std::uint8_t* px = row + static_cast<std::ptrdiff_t>(format.cropX + c) * 4;
                    sum[2] += px[0]; // blue
                    sum[1] += px[1]; // green
                    sum[0] += px[2]; // red
                }
            }
        }

        std::uint32_t* out = dst + static_cast<std::ptrdiff_t>(i) * dstWidth;
        for (size_t k = 0; k < columns; ++k)
        {
            const float n = static_cast<float>(std::max(bounds[k + 1] - bounds[k], 1) * (r1 - r0));
            const std::uint32_t* sum = &columnSums[3 * k];
            out[k] = referencePackArgb(static_cast<float>(sum[0]) / n, static_cast<float>(sum[1]) / n,
                              static_cast<float>(sum[2]) / n);
        }
    }
}

void convertNv12(const std::uint8_t* scanline0, std::ptrdiff_t pitch, const VideoFormat& format,
                 std::uint32_t* dst, int dstWidth, int dstHeight, std::vector<std::uint32_t>& columnSums,
                 const std::vector<std::int32_t>& bounds)
{
    const YuvConstants k = yuvConstants(format);
    const auto columns = static_cast<size_t>(dstWidth);
    const std::uint8_t* chromaPlane = scanline0 + static_cast<std::ptrdiff_t>(format.height) * pitch;

    for (int i = 0; i < dstHeight; ++i)
    {
        const auto [r0, r1] = sourceRows(i, dstHeight, format.cropHeight);
        columnSums.assign(5 * columns, 0); // luma, Cb, Cr, luma count, chroma count per column

        for (int r = r0; r < r1; ++r)
        {
            const std::uint8_t* row =
                scanline0 + static_cast<std::ptrdiff_t>(format.cropY + r) * pitch + format.cropX;
            for (size_t col = 0; col < columns; ++col)
            {
                const int c0 = bounds[col];
                const int c1 = std::max(c0 + 1, static_cast<int>(bounds[col + 1]));
                std::uint32_t* sum = &columnSums[5 * col];
                for (int c = c0; c < c1; ++c)
                    sum[0] += row[c];
                sum[3] += static_cast<std::uint32_t>(c1 - c0);
            }
        }

        const int q0 = (format.cropY + r0) / 2;
        const int q1 = std::max(q0 + 1, (format.cropY + r1 + 1) / 2);
        for (int q = q0; q < q1; ++q)
        {
            const std::uint8_t* row = chromaPlane + static_cast<std::ptrdiff_t>(q) * pitch;
            for (size_t col = 0; col < columns; ++col)
            {
                const int p0 = (format.cropX + bounds[col]) / 2;
                const int p1 = std::max(p0 + 1, (format.cropX + bounds[col + 1] + 1) / 2);
                std::uint32_t* sum = &columnSums[5 * col];
                for (int p = p0; p < p1; ++p)
                {
                    sum[1] += row[2 * p];
                    sum[2] += row[2 * p + 1];
                    sum[4] += 1;
                }
            }
        }

        std::uint32_t* out = dst + static_cast<std::ptrdiff_t>(i) * dstWidth;
        for (size_t col = 0; col < columns; ++col)
        {
            const std::uint32_t* sum = &columnSums[5 * col];
            const float lumaCount = static_cast<float>(std::max(sum[3], 1u));
            const float chromaCount = static_cast<float>(std::max(sum[4], 1u));
            const float y = (static_cast<float>(sum[0]) / lumaCount - k.lumaOffset) * k.lumaScale;
            const float cb = (static_cast<float>(sum[1]) / chromaCount - 128.0f) * k.chromaScale;
            const float cr = (static_cast<float>(sum[2]) / chromaCount - 128.0f) * k.chromaScale;
            const float red = cr * k.redFromCr + y;
            const float green = (y - cb * k.greenFromCb) - cr * k.greenFromCr;
            const float blue = cb * k.blueFromCb + y;
            out[col] = referencePackArgb(red, green, blue);
        }
    }
}

void rotateFrame(const std::uint32_t* src, int w, int h, int degrees, std::uint32_t* dst)
{
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const std::uint32_t s = src[static_cast<std::ptrdiff_t>(y) * w + x];
            switch (degrees)
            {
                case 90:
                    dst[static_cast<std::ptrdiff_t>(x) * h + (h - 1 - y)] = s;
                    break;
                case 180:
                    dst[static_cast<std::ptrdiff_t>(h - 1 - y) * w + (w - 1 - x)] = s;
                    break;
                case 270:
                    dst[static_cast<std::ptrdiff_t>(w - 1 - x) * h + y] = s;
                    break;
                default:
                    dst[static_cast<std::ptrdiff_t>(y) * w + x] = s;
                    break;
            }
        }
}

} // namespace crv::reference
