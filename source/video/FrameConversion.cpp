#include "FrameConversion.h"

#include "DecoderState.h"

#include <algorithm>
#include <cmath>

namespace crv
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
} // namespace

void fitFrameSize(int width, int height, int& outWidth, int& outHeight)
{
    float scale = static_cast<float>(maxFrameSide) / static_cast<float>(std::max(std::max(width, height), 1));
    scale = std::min(scale, 1.0f);
    outWidth = std::max(static_cast<int>(std::lroundf(static_cast<float>(width) * scale)), 1);
    outHeight = std::max(static_cast<int>(std::lroundf(static_cast<float>(height) * scale)), 1);
}

void computeColumnBounds(std::vector<std::int32_t>& bounds, int dstWidth, int srcWidth)
{
    bounds.resize(static_cast<size_t>(dstWidth) + 1);
    for (int k = 0; k <= dstWidth; ++k)
        bounds[static_cast<size_t>(k)] =
            static_cast<std::int32_t>((static_cast<std::int64_t>(k) * srcWidth) / dstWidth);
}

int toByte(float x)
{
    // Clamped before the conversion: a float beyond int's range (or NaN) has no int value.
    const float v = x + 0.5f;
    if (!(v >= 0.0f))
        return 0;
    return v >= 255.0f ? 255 : static_cast<int>(v);
}

std::uint32_t packArgb(float r, float g, float b)
{
    return 0xFF000000u | static_cast<std::uint32_t>(toByte(r)) << 16 |
           static_cast<std::uint32_t>(toByte(g)) << 8 | static_cast<std::uint32_t>(toByte(b));
}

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
            out[k] = packArgb(static_cast<float>(sum[0]) / n, static_cast<float>(sum[1]) / n,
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
            out[col] = packArgb(red, green, blue);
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

juce::String convertSample(IMFSample* sample, DecoderState& state, VideoFrame& frame)
{
    const VideoFormat& format = state.format;

    ComRef<IMFMediaBuffer> buffer;
    HRESULT hr = sample->ConvertToContiguousBuffer(buffer.put());
    if (FAILED(hr))
        return "Could not access the decoded frame (" + formatHresult(hr) + ")";

    const std::uint8_t* scanline0 = nullptr;
    std::ptrdiff_t pitch = 0;

    ComRef<IMF2DBuffer> twoD;
    BYTE* twoDScanline = nullptr;
    LONG twoDPitch = 0;
    if (SUCCEEDED(buffer->QueryInterface(IID_IMF2DBuffer, reinterpret_cast<void**>(twoD.put()))) &&
        SUCCEEDED(twoD->Lock2D(&twoDScanline, &twoDPitch)))
    {
        scanline0 = twoDScanline;
        pitch = twoDPitch;
    }
    else
    {
        twoD.reset();
        BYTE* data = nullptr;
        DWORD currentLength = 0;
        hr = buffer->Lock(&data, nullptr, &currentLength);
        if (FAILED(hr))
            return "Could not lock the decoded frame (" + formatHresult(hr) + ")";

        // In 64 bits, so that a hostile format cannot overflow into a small size. For odd sizes or
        // a stride shorter than a row the last row reaches further than rows x stride: count it.
        const std::int64_t absStride = std::abs(static_cast<std::int64_t>(format.stride));
        const std::int64_t height = format.height;
        const std::int64_t rows = format.isNV12 ? (height * 3) / 2 : height;
        const std::int64_t lastRow = format.isNV12 ? height + (height + 1) / 2 - 1 : height - 1;
        const std::int64_t rowBytes = format.isNV12 ? (static_cast<std::int64_t>(format.width) + 1) / 2 * 2
                                                    : static_cast<std::int64_t>(format.width) * 4;
        const std::int64_t needed = std::max(rows * absStride, lastRow * absStride + rowBytes);
        if (static_cast<std::int64_t>(currentLength) < needed)
        {
            buffer->Unlock();
            return "The decoded frame is smaller than its format says (" + juce::String(currentLength) +
                   " bytes)";
        }
        // Walked from its last row upward, a bottom-up NV12 buffer would put its chroma rows before
        // the buffer's start.
        if (format.isNV12 && format.stride < 0)
        {
            buffer->Unlock();
            return juce::String("The decoded frame has a bottom-up layout that NV12 cannot have");
        }
        pitch = format.stride;
        scanline0 = format.stride >= 0
                        ? data
                        : data + static_cast<std::ptrdiff_t>(format.height - 1) * std::abs(format.stride);
    }

    int fw = 0, fh = 0;
    fitFrameSize(format.cropWidth, format.cropHeight, fw, fh);
    const bool rotated = state.rotation == 90 || state.rotation == 270;
    frame.width = rotated ? fh : fw;
    frame.height = rotated ? fw : fh;
    frame.pixels.resize(static_cast<size_t>(fw) * static_cast<size_t>(fh));

    std::uint32_t* target = frame.pixels.data();
    if (state.rotation != 0)
    {
        state.rotateScratch.resize(frame.pixels.size());
        target = state.rotateScratch.data();
    }

    computeColumnBounds(state.columnBounds, fw, format.cropWidth);
    if (format.isNV12)
        convertNv12(scanline0, pitch, format, target, fw, fh, state.columnSums, state.columnBounds);
    else
        convertRgb32(scanline0, pitch, format, target, fw, fh, state.columnSums, state.columnBounds);

    if (state.rotation != 0)
        rotateFrame(state.rotateScratch.data(), fw, fh, state.rotation, frame.pixels.data());

    if (twoD)
        twoD->Unlock2D();
    else
        buffer->Unlock();
    return {};
}

} // namespace crv
