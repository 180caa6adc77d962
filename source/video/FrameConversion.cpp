#include "FrameConversion.h"

#include "DecoderState.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define CRV_FRAME_SSE2 1
#else
#define CRV_FRAME_SSE2 0
#endif

// The box loops of fixed length are meant to be unrolled; -O2 alone leaves them as loops.
#if defined(__GNUC__) && !defined(__clang__)
#define CRV_UNROLL _Pragma("GCC unroll 4")
#elif defined(__clang__)
#define CRV_UNROLL _Pragma("unroll 4")
#else
#define CRV_UNROLL
#endif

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

// A row of the largest picture is a few microseconds of work: checking before each is cheap and
// ends a conversion soon after the stop.
bool stopRaised(const std::atomic<bool>* stop)
{
    return stop != nullptr && stop->load(std::memory_order_relaxed);
}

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

namespace
{
// The box of output column k: source columns [c0, c0 + width) and chroma pairs [p0, p0 + pairs).
// Worked out once per conversion from the column bounds, not per row or pixel.
struct ColumnBox
{
    std::int32_t c0, width, p0, pairs;
};

// Columns are converted in chunks: the chunk's source span is summed down its rows into 16-bit
// accumulators on the stack, then across each box.
constexpr int chunkColumns = 64;
constexpr int maxFastBoxWidth = 16;
// 16-bit column sums hold up to 257 rows (257 x 255 = 65535).
constexpr int maxFastRows = 257;
constexpr int accumulatorSize = 4 * chunkColumns * maxFastBoxWidth + 16;

// The sums of one chunk of output columns, then their pixels.
struct ChunkSums
{
    std::uint32_t s0[chunkColumns], s1[chunkColumns], s2[chunkColumns]; // red, green, blue or Y, Cb, Cr
    std::uint32_t n0[chunkColumns], n1[chunkColumns];                   // divisors
};

// The boxes live in the caller's scratch vector, four unsigned words per column.
class ColumnBoxes
{
public:
    ColumnBoxes(std::vector<std::uint32_t>& scratch, const std::vector<std::int32_t>& bounds, int dstWidth,
                int cropX)
        : words((scratch.resize(4 * static_cast<size_t>(dstWidth) + chunkCount(dstWidth)), scratch.data()))
    {
        for (int k = 0; k < dstWidth; ++k)
        {
            const int c0 = bounds[static_cast<size_t>(k)];
            const int next = bounds[static_cast<size_t>(k) + 1];
            const int c1 = std::max(c0 + 1, next);
            const int p0 = (cropX + c0) / 2;
            const int p1 = std::max(p0 + 1, (cropX + next + 1) / 2);
            std::uint32_t* w = scratch.data() + 4 * static_cast<size_t>(k);
            w[0] = static_cast<std::uint32_t>(c0);
            w[1] = static_cast<std::uint32_t>(c1 - c0);
            w[2] = static_cast<std::uint32_t>(p0);
            w[3] = static_cast<std::uint32_t>(p1 - p0);
            widest = std::max({widest, c1 - c0, 2 * (p1 - p0)});
        }
        // A chunk whose boxes are all alike gets loops of fixed length.
        std::uint32_t* shapes = scratch.data() + 4 * static_cast<size_t>(dstWidth);
        for (int k0 = 0; k0 < dstWidth; k0 += chunkColumns)
        {
            const ColumnBox first = (*this)[k0];
            bool alike = true;
            for (int k = k0 + 1; k < std::min(k0 + chunkColumns, dstWidth); ++k)
                alike = alike && (*this)[k].width == first.width && (*this)[k].pairs == first.pairs;
            shapes[k0 / chunkColumns] = alike ? static_cast<std::uint32_t>(first.width << 8 | first.pairs) : 0u;
        }
        chunkShapes = shapes;
    }

    static size_t chunkCount(int dstWidth) { return (static_cast<size_t>(dstWidth) + chunkColumns - 1) / chunkColumns; }

    // Width << 8 | pairs when every box of the chunk starting at column k0 has them, else 0.
    std::uint32_t chunkShape(int k0) const { return chunkShapes[k0 / chunkColumns]; }

    ColumnBox operator[](int k) const
    {
        const std::uint32_t* w = words + 4 * static_cast<std::ptrdiff_t>(k);
        return {static_cast<std::int32_t>(w[0]), static_cast<std::int32_t>(w[1]), static_cast<std::int32_t>(w[2]),
                static_cast<std::int32_t>(w[3])};
    }

    int widest = 1; // the widest box in source columns (chroma pairs count two)

private:
    const std::uint32_t* words;
    const std::uint32_t* chunkShapes = nullptr;
};

// The box sums of one chunk from its 16-bit column sums. Width and Pairs > 0 fix the loops' lengths
// for chunks whose boxes are all alike; 0 takes them from each box.
template <int Width, int Pairs>
void nv12BoxSums(const ColumnBoxes& boxes, int k0, int count, int rows, int chromaRows,
                 const std::uint16_t* lumaAcc, const std::uint16_t* chromaAcc, ChunkSums& sums)
{
    const int firstColumn = boxes[k0].c0;
    const int firstPair = boxes[k0].p0;
    for (int c = 0; c < count; ++c)
    {
        const ColumnBox box = boxes[k0 + c];
        const int width = Width > 0 ? Width : box.width;
        const int pairs = Pairs > 0 ? Pairs : box.pairs;
        unsigned y = 0, cb = 0, cr = 0;
        const std::uint16_t* luma = lumaAcc + (box.c0 - firstColumn);
        CRV_UNROLL
        for (int x = 0; x < width; ++x)
            y += luma[x];
        const std::uint16_t* chroma = chromaAcc + 2 * (box.p0 - firstPair);
        CRV_UNROLL
        for (int p = 0; p < pairs; ++p)
        {
            cb += chroma[2 * p];
            cr += chroma[2 * p + 1];
        }
        sums.s0[c] = y;
        sums.s1[c] = cb;
        sums.s2[c] = cr;
        sums.n0[c] = static_cast<std::uint32_t>(width * rows);
        sums.n1[c] = static_cast<std::uint32_t>(pairs * chromaRows);
    }
}

template <int Width>
void rgbBoxSums(const ColumnBoxes& boxes, int k0, int count, int rows, const std::uint16_t* acc, ChunkSums& sums)
{
    const int first = boxes[k0].c0;
    for (int k = 0; k < count; ++k)
    {
        const ColumnBox box = boxes[k0 + k];
        const int width = Width > 0 ? Width : box.width;
        const std::uint16_t* px = acc + 4 * (box.c0 - first);
        unsigned b = 0, g = 0, r = 0;
        CRV_UNROLL
        for (int c = 0; c < width; ++c, px += 4)
        {
            b += px[0];
            g += px[1];
            r += px[2];
        }
        sums.s0[k] = r;
        sums.s1[k] = g;
        sums.s2[k] = b;
        // width = max(bounds[k + 1] - bounds[k], 1)
        sums.n0[k] = static_cast<std::uint32_t>(width * rows);
    }
}

// acc[j] = the sum of first[r * pitch + j] over `rows` rows, for j in [0, count); rows x 255 must
// fit 16 bits.
void sumRows(const std::uint8_t* first, std::ptrdiff_t pitch, int rows, int count, std::uint16_t* acc)
{
    int j = 0;
#if CRV_FRAME_SSE2
    const __m128i zero = _mm_setzero_si128();
    for (; j + 16 <= count; j += 16)
    {
        const std::uint8_t* p = first + j;
        __m128i lo = zero, hi = zero;
        for (int r = 0; r < rows; ++r, p += pitch)
        {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(v, zero));
            hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(v, zero));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(acc + j), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(acc + j + 8), hi);
    }
#endif
    for (; j < count; ++j)
    {
        unsigned s = 0;
        const std::uint8_t* p = first + j;
        for (int r = 0; r < rows; ++r, p += pitch)
            s += *p;
        acc[j] = static_cast<std::uint16_t>(s);
    }
}

#if CRV_FRAME_SSE2
// toByte on four lanes: max with zero also turns NaN into 0, as the scalar form does.
__m128i toBytes(__m128 x)
{
    const __m128 v = _mm_add_ps(x, _mm_set1_ps(0.5f));
    return _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(255.0f)));
}

void storeArgb(std::uint32_t* out, __m128 r, __m128 g, __m128 b)
{
    const __m128i px = _mm_or_si128(_mm_or_si128(_mm_slli_epi32(toBytes(r), 16), _mm_slli_epi32(toBytes(g), 8)),
                                    _mm_or_si128(toBytes(b), _mm_set1_epi32(static_cast<int>(0xFF000000u))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), px);
}
#endif


// s0..s2 < 2^31 here: the float conversion of a signed lane is exact for them.
void rgbPixels(const ChunkSums& s, int count, std::uint32_t* out)
{
    int k = 0;
#if CRV_FRAME_SSE2
    for (; k + 4 <= count; k += 4)
    {
        const auto load = [k](const std::uint32_t* a) {
            return _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k)));
        };
        const __m128 n = load(s.n0);
        storeArgb(out + k, _mm_div_ps(load(s.s0), n), _mm_div_ps(load(s.s1), n), _mm_div_ps(load(s.s2), n));
    }
#endif
    for (; k < count; ++k)
    {
        const auto n = static_cast<float>(s.n0[k]);
        out[k] = packArgb(static_cast<float>(s.s0[k]) / n, static_cast<float>(s.s1[k]) / n,
                          static_cast<float>(s.s2[k]) / n);
    }
}

void yuvPixels(const ChunkSums& s, int count, const YuvConstants& c, std::uint32_t* out)
{
    int k = 0;
#if CRV_FRAME_SSE2
    const __m128 lumaOffset = _mm_set1_ps(c.lumaOffset), lumaScale = _mm_set1_ps(c.lumaScale);
    const __m128 chromaScale = _mm_set1_ps(c.chromaScale), half = _mm_set1_ps(128.0f);
    for (; k + 4 <= count; k += 4)
    {
        const auto load = [k](const std::uint32_t* a) {
            return _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k)));
        };
        const __m128 chromaCount = load(s.n1);
        const __m128 y = _mm_mul_ps(_mm_sub_ps(_mm_div_ps(load(s.s0), load(s.n0)), lumaOffset), lumaScale);
        const __m128 cb = _mm_mul_ps(_mm_sub_ps(_mm_div_ps(load(s.s1), chromaCount), half), chromaScale);
        const __m128 cr = _mm_mul_ps(_mm_sub_ps(_mm_div_ps(load(s.s2), chromaCount), half), chromaScale);
        const __m128 red = _mm_add_ps(_mm_mul_ps(cr, _mm_set1_ps(c.redFromCr)), y);
        const __m128 green = _mm_sub_ps(_mm_sub_ps(y, _mm_mul_ps(cb, _mm_set1_ps(c.greenFromCb))),
                                        _mm_mul_ps(cr, _mm_set1_ps(c.greenFromCr)));
        const __m128 blue = _mm_add_ps(_mm_mul_ps(cb, _mm_set1_ps(c.blueFromCb)), y);
        storeArgb(out + k, red, green, blue);
    }
#endif
    for (; k < count; ++k)
    {
        const auto lumaCount = static_cast<float>(s.n0[k]);
        const auto chromaCount = static_cast<float>(s.n1[k]);
        const float y = (static_cast<float>(s.s0[k]) / lumaCount - c.lumaOffset) * c.lumaScale;
        const float cb = (static_cast<float>(s.s1[k]) / chromaCount - 128.0f) * c.chromaScale;
        const float cr = (static_cast<float>(s.s2[k]) / chromaCount - 128.0f) * c.chromaScale;
        const float red = cr * c.redFromCr + y;
        const float green = (y - cb * c.greenFromCb) - cr * c.greenFromCr;
        const float blue = cb * c.blueFromCb + y;
        out[k] = packArgb(red, green, blue);
    }
}
} // namespace

bool convertRgb32(const std::uint8_t* scanline0, std::ptrdiff_t pitch, const VideoFormat& format,
                  std::uint32_t* dst, int dstWidth, int dstHeight, std::vector<std::uint32_t>& columnSums,
                  const std::vector<std::int32_t>& bounds, const std::atomic<bool>* stop)
{
    const ColumnBoxes boxes(columnSums, bounds, dstWidth, format.cropX);
    const int widest = boxes.widest;
    const std::uint8_t* area = scanline0 + static_cast<std::ptrdiff_t>(format.cropX) * 4;
    alignas(16) std::uint16_t acc[accumulatorSize];
    ChunkSums sums;

    for (int i = 0; i < dstHeight; ++i)
    {
        if (stopRaised(stop))
            return false;
        const auto [r0, r1] = sourceRows(i, dstHeight, format.cropHeight);
        const int rows = r1 - r0;
        const std::uint8_t* top = area + static_cast<std::ptrdiff_t>(format.cropY + r0) * pitch;
        const bool fast = widest <= maxFastBoxWidth && rows <= maxFastRows;

        for (int k0 = 0; k0 < dstWidth; k0 += chunkColumns)
        {
            const int count = std::min(chunkColumns, dstWidth - k0);
            if (fast)
            {
                const int first = boxes[k0].c0;
                sumRows(top + static_cast<std::ptrdiff_t>(first) * 4, pitch, rows,
                        4 * (boxes[k0 + count - 1].c0 + boxes[k0 + count - 1].width - first), acc);
                switch (boxes.chunkShape(k0) >> 8)
                {
                    case 1: rgbBoxSums<1>(boxes, k0, count, rows, acc, sums); break;
                    case 2: rgbBoxSums<2>(boxes, k0, count, rows, acc, sums); break;
                    case 3: rgbBoxSums<3>(boxes, k0, count, rows, acc, sums); break;
                    case 4: rgbBoxSums<4>(boxes, k0, count, rows, acc, sums); break;
                    default: rgbBoxSums<0>(boxes, k0, count, rows, acc, sums); break;
                }
            }
            else
                for (int k = 0; k < count; ++k)
                {
                    std::uint32_t b = 0, g = 0, r = 0;
                    for (int y = 0; y < rows; ++y)
                    {
                        const std::uint8_t* px = top + y * pitch + static_cast<std::ptrdiff_t>(boxes[k0 + k].c0) * 4;
                        for (int c = 0; c < boxes[k0 + k].width; ++c, px += 4)
                        {
                            b += px[0];
                            g += px[1];
                            r += px[2];
                        }
                    }
                    sums.s0[k] = r;
                    sums.s1[k] = g;
                    sums.s2[k] = b;
                    sums.n0[k] = static_cast<std::uint32_t>(boxes[k0 + k].width * rows);
                }

            std::uint32_t* out = dst + static_cast<std::ptrdiff_t>(i) * dstWidth + k0;
            if (fast)
                rgbPixels(sums, count, out);
            else
                for (int k = 0; k < count; ++k)
                {
                    const auto n = static_cast<float>(sums.n0[k]);
                    out[k] = packArgb(static_cast<float>(sums.s0[k]) / n, static_cast<float>(sums.s1[k]) / n,
                                      static_cast<float>(sums.s2[k]) / n);
                }
        }
    }
    return true;
}

bool convertNv12(const std::uint8_t* scanline0, std::ptrdiff_t pitch, const VideoFormat& format,
                 std::uint32_t* dst, int dstWidth, int dstHeight, std::vector<std::uint32_t>& columnSums,
                 const std::vector<std::int32_t>& bounds, const std::atomic<bool>* stop)
{
    const YuvConstants k = yuvConstants(format);
    const std::uint8_t* chromaPlane = scanline0 + static_cast<std::ptrdiff_t>(format.height) * pitch;
    const ColumnBoxes boxes(columnSums, bounds, dstWidth, format.cropX);
    const int widest = boxes.widest;
    alignas(16) std::uint16_t lumaAcc[accumulatorSize];
    alignas(16) std::uint16_t chromaAcc[accumulatorSize];
    ChunkSums sums;

    for (int i = 0; i < dstHeight; ++i)
    {
        if (stopRaised(stop))
            return false;
        const auto [r0, r1] = sourceRows(i, dstHeight, format.cropHeight);
        const int rows = r1 - r0;
        const int q0 = (format.cropY + r0) / 2;
        const int q1 = std::max(q0 + 1, (format.cropY + r1 + 1) / 2);
        const int chromaRows = q1 - q0;
        const std::uint8_t* lumaTop =
            scanline0 + static_cast<std::ptrdiff_t>(format.cropY + r0) * pitch + format.cropX;
        const std::uint8_t* chromaTop = chromaPlane + static_cast<std::ptrdiff_t>(q0) * pitch;
        const bool fast = widest <= maxFastBoxWidth && std::max(rows, chromaRows) <= maxFastRows;

        for (int k0 = 0; k0 < dstWidth; k0 += chunkColumns)
        {
            const int count = std::min(chunkColumns, dstWidth - k0);
            if (fast)
            {
                const int firstColumn = boxes[k0].c0;
                const int firstPair = boxes[k0].p0;
                sumRows(lumaTop + firstColumn, pitch, rows, boxes[k0 + count - 1].c0 + boxes[k0 + count - 1].width - firstColumn,
                        lumaAcc);
                sumRows(chromaTop + 2 * static_cast<std::ptrdiff_t>(firstPair), pitch, chromaRows,
                        2 * (boxes[k0 + count - 1].p0 + boxes[k0 + count - 1].pairs - firstPair), chromaAcc);
                switch (boxes.chunkShape(k0))
                {
                    case 1 << 8 | 1: nv12BoxSums<1, 1>(boxes, k0, count, rows, chromaRows, lumaAcc, chromaAcc, sums); break;
                    case 2 << 8 | 1: nv12BoxSums<2, 1>(boxes, k0, count, rows, chromaRows, lumaAcc, chromaAcc, sums); break;
                    case 2 << 8 | 2: nv12BoxSums<2, 2>(boxes, k0, count, rows, chromaRows, lumaAcc, chromaAcc, sums); break;
                    case 3 << 8 | 2: nv12BoxSums<3, 2>(boxes, k0, count, rows, chromaRows, lumaAcc, chromaAcc, sums); break;
                    case 4 << 8 | 2: nv12BoxSums<4, 2>(boxes, k0, count, rows, chromaRows, lumaAcc, chromaAcc, sums); break;
                    case 4 << 8 | 3: nv12BoxSums<4, 3>(boxes, k0, count, rows, chromaRows, lumaAcc, chromaAcc, sums); break;
                    default: nv12BoxSums<0, 0>(boxes, k0, count, rows, chromaRows, lumaAcc, chromaAcc, sums); break;
                }
            }
            else
                for (int c = 0; c < count; ++c)
                {
                    std::uint32_t y = 0, cb = 0, cr = 0;
                    for (int r = 0; r < rows; ++r)
                    {
                        const std::uint8_t* luma = lumaTop + r * pitch + boxes[k0 + c].c0;
                        for (int x = 0; x < boxes[k0 + c].width; ++x)
                            y += luma[x];
                    }
                    for (int q = 0; q < chromaRows; ++q)
                    {
                        const std::uint8_t* chroma = chromaTop + q * pitch + 2 * static_cast<std::ptrdiff_t>(boxes[k0 + c].p0);
                        for (int p = 0; p < boxes[k0 + c].pairs; ++p)
                        {
                            cb += chroma[2 * p];
                            cr += chroma[2 * p + 1];
                        }
                    }
                    sums.s0[c] = y;
                    sums.s1[c] = cb;
                    sums.s2[c] = cr;
                    sums.n0[c] = static_cast<std::uint32_t>(boxes[k0 + c].width * rows);
                    sums.n1[c] = static_cast<std::uint32_t>(boxes[k0 + c].pairs * chromaRows);
                }
            yuvPixels(sums, count, k, dst + static_cast<std::ptrdiff_t>(i) * dstWidth + k0);
        }
    }
    return true;
}

namespace
{
// Quarter turns go through square tiles, so that both the rows read and the columns written stay
// in cache.
constexpr int rotationTile = 32;
} // namespace

void rotateFrame(const std::uint32_t* src, int w, int h, int degrees, std::uint32_t* dst)
{
    const auto at = [](int row, int column, int width) {
        return static_cast<std::ptrdiff_t>(row) * width + column;
    };
    if (degrees == 180)
    {
        const std::uint32_t* end = src + at(h, 0, w);
        std::reverse_copy(src, end, dst);
        return;
    }
    if (degrees != 90 && degrees != 270)
    {
        std::copy(src, src + at(h, 0, w), dst);
        return;
    }
    for (int y0 = 0; y0 < h; y0 += rotationTile)
        for (int x0 = 0; x0 < w; x0 += rotationTile)
        {
            const int y1 = std::min(y0 + rotationTile, h), x1 = std::min(x0 + rotationTile, w);
            for (int y = y0; y < y1; ++y)
            {
                const std::uint32_t* row = src + at(y, 0, w);
                if (degrees == 90)
                    for (int x = x0; x < x1; ++x)
                        dst[at(x, h - 1 - y, h)] = row[x];
                else
                    for (int x = x0; x < x1; ++x)
                        dst[at(w - 1 - x, y, h)] = row[x];
            }
        }
}

juce::String convertSample(IMFSample* sample, DecoderState& state, VideoFrame& frame)
{
    const VideoFormat& format = state.format;
    // What a conversion may cost: a decoder that delivers more than the stream announced is not
    // followed past what Windows' decoders take.
    if (!platform::pictureFitsDecoders(format.cropWidth, format.cropHeight))
        return "The decoded frame is " + juce::String(format.cropWidth) + " x " +
               juce::String(format.cropHeight) + " pixels, more than Windows can decode";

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
    const std::atomic<bool>* stop = state.stop ? &state.stop->flag() : nullptr;
    const bool complete = format.isNV12 ? convertNv12(scanline0, pitch, format, target, fw, fh,
                                                      state.columnSums, state.columnBounds, stop)
                                        : convertRgb32(scanline0, pitch, format, target, fw, fh,
                                                       state.columnSums, state.columnBounds, stop);

    if (complete && state.rotation != 0)
        rotateFrame(state.rotateScratch.data(), fw, fh, state.rotation, frame.pixels.data());

    if (twoD)
        twoD->Unlock2D();
    else
        buffer->Unlock();
    // A stopped conversion leaves the frame half written; the decoding thread, which is ending, never
    // publishes it.
    return complete ? juce::String() : juce::String("The frame conversion was stopped");
}

} // namespace crv
