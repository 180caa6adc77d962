#include "FrameScaling.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace crv::ui
{
namespace
{
// Two 8-bit channels at a time (bits 0-7 and 16-23): a + (b - a) * w / 256, for w in 0..256.
inline std::uint32_t mixPairs (std::uint32_t a, std::uint32_t b, std::uint32_t w) noexcept
{
    return ((a * (256 - w) + b * w) >> 8) & 0x00FF00FFu;
}

inline std::uint32_t mixPixels (std::uint32_t a, std::uint32_t b, std::uint32_t w) noexcept
{
    return mixPairs (a & 0x00FF00FFu, b & 0x00FF00FFu, w) | (mixPairs ((a >> 8) & 0x00FF00FFu, (b >> 8) & 0x00FF00FFu, w) << 8);
}

// A premultiplied ARGB pixel over an opaque one, as JUCE blends it.
inline std::uint32_t over (std::uint32_t src, std::uint32_t dst) noexcept
{
    const std::uint32_t alpha = 0x100 - (src >> 24);
    const auto clamp = [] (std::uint32_t x) { return (x | (0x01000100u - ((x >> 8) & 0x00010001u))) & 0x00FF00FFu; };
    const std::uint32_t rb = (src & 0x00FF00FFu) + (((dst & 0x00FF00FFu) * alpha >> 8) & 0x00FF00FFu);
    const std::uint32_t ag = ((src >> 8) & 0x00FF00FFu) + ((((dst >> 8) & 0x00FF00FFu) * alpha >> 8) & 0x00FF00FFu);
    return clamp (rb) | (clamp (ag) << 8);
}

// Where destination pixels sample an axis of the source: the two neighbours, the weight of the
// second, and how much of the pixel the target span covers (0..256).
struct AxisSample
{
    int first, second;
    std::uint32_t weight, coverage;
};

std::vector<AxisSample> sampleAxis (int sourceSize, float start, float length, int pixels)
{
    std::vector<AxisSample> samples ((size_t) pixels);
    const float scale = (float) sourceSize / length;
    for (int i = 0; i < pixels; ++i)
    {
        const float position = juce::jlimit (0.0f, (float) (sourceSize - 1), ((float) i + 0.5f - start) * scale - 0.5f);
        const int first = (int) position;
        const float covered = std::min ((float) i + 1.0f, start + length) - std::max ((float) i, start);
        samples[(size_t) i] = { first, std::min (first + 1, sourceSize - 1),
                                (std::uint32_t) juce::roundToInt ((position - (float) first) * 256.0f),
                                (std::uint32_t) juce::roundToInt (juce::jlimit (0.0f, 1.0f, covered) * 256.0f) };
    }
    return samples;
}

// The same arithmetic four pixels at a time where the processor has SSE2 (every x86-64 one):
// each byte comes out as mixPixels gives it, so both ways make the same picture.
#if defined(__SSE2__) || defined(_M_X64)

// One pixel of a stretched row: its two source pixels mixed byte by byte with the column's
// weights, as four 32-bit lanes.
inline __m128i stretchOne (const std::uint32_t* line, const AxisSample& column, __m128i weights) noexcept
{
    // Neighbouring source pixels come in one load, but for the last column, whose two are one.
    const __m128i both = column.second == column.first + 1
                             ? _mm_loadl_epi64 (reinterpret_cast<const __m128i*> (line + column.first))
                             : _mm_unpacklo_epi32 (_mm_cvtsi32_si128 ((int) line[column.first]),
                                                   _mm_cvtsi32_si128 ((int) line[column.second]));
    const __m128i pair = _mm_unpacklo_epi8 (both, _mm_srli_si128 (both, 4));
    return _mm_srli_epi32 (_mm_madd_epi16 (_mm_unpacklo_epi8 (pair, _mm_setzero_si128()), weights), 8);
}

using ColumnWeights = std::array<short, 8>; // [256 - w, w] for each of a pixel's four bytes

void stretchRow (const std::uint32_t* line, const AxisSample* columns, const ColumnWeights* weights, std::uint32_t* out,
                 int width)
{
    const auto w = [weights] (int x) { return _mm_loadu_si128 (reinterpret_cast<const __m128i*> (weights[x].data())); };
    int x = 0;
    for (; x + 4 <= width; x += 4)
    {
        const __m128i low = _mm_packs_epi32 (stretchOne (line, columns[x], w (x)), stretchOne (line, columns[x + 1], w (x + 1)));
        const __m128i high = _mm_packs_epi32 (stretchOne (line, columns[x + 2], w (x + 2)), stretchOne (line, columns[x + 3], w (x + 3)));
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (out + x), _mm_packus_epi16 (low, high));
    }
    for (; x < width; ++x)
        out[x] = mixPixels (line[columns[x].first], line[columns[x].second], columns[x].weight);
}

// top and bottom mixed with the row's weight, dimmed, opaque.
void blendRows (const std::uint32_t* top, const std::uint32_t* bottom, std::uint32_t weight, std::uint32_t dim,
                std::uint32_t* out, int width)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i topWeight = _mm_set1_epi16 ((short) (256 - weight)), bottomWeight = _mm_set1_epi16 ((short) weight);
    const __m128i dimWeight = _mm_set1_epi16 ((short) dim), opaque = _mm_set1_epi32 ((int) 0xFF000000u);
    const auto half = [&] (__m128i t, __m128i b)
    {
        const __m128i mixed = _mm_srli_epi16 (_mm_add_epi16 (_mm_mullo_epi16 (t, topWeight), _mm_mullo_epi16 (b, bottomWeight)), 8);
        return _mm_srli_epi16 (_mm_mullo_epi16 (mixed, dimWeight), 8);
    };
    int x = 0;
    for (; x + 4 <= width; x += 4)
    {
        const __m128i t = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (top + x));
        const __m128i b = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (bottom + x));
        const __m128i low = half (_mm_unpacklo_epi8 (t, zero), _mm_unpacklo_epi8 (b, zero));
        const __m128i high = half (_mm_unpackhi_epi8 (t, zero), _mm_unpackhi_epi8 (b, zero));
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (out + x), _mm_or_si128 (_mm_packus_epi16 (low, high), opaque));
    }
    for (; x < width; ++x)
        out[x] = mixPixels (0, mixPixels (top[x], bottom[x], weight) & 0x00FFFFFFu, dim) | 0xFF000000u;
}
#endif

// One source row stretched across the destination's columns: each source row is stretched once
// and then serves every destination row that samples it.
class StretchedRow
{
public:
    explicit StretchedRow (size_t width) : pixels (width) {}

    template <typename Stretch>
    const std::uint32_t* of (const juce::Image::BitmapData& in, int row, Stretch&& stretch)
    {
        if (row != sourceRow)
        {
            stretch (reinterpret_cast<const std::uint32_t*> (in.getLinePointer (row)), pixels.data());
            sourceRow = row;
        }
        return pixels.data();
    }

private:
    std::vector<std::uint32_t> pixels;
    int sourceRow = -1;
};

// A row of 0xAARRGGBB words into an RGB image's line, the alpha left out.
void storeRgb (const std::uint32_t* pixels, juce::uint8* line, int width)
{
    if constexpr (juce::PixelRGB::indexB == 0 && juce::PixelRGB::indexG == 1 && juce::PixelRGB::indexR == 2)
    {
        // Blue, green, red are the words' first three bytes in memory. Each store reaches a byte or
        // two into the next pixel, which the next store overwrites, so the last ones go apart.
        int x = 0;
#if defined(__SSE2__) || defined(_M_X64)
        // Four pixels at a time: each 64-bit half packs its two pixels' six bytes.
        const __m128i lowPixel = _mm_set1_epi64x (0x0000000000FFFFFFll), highPixel = _mm_set1_epi64x (0x0000FFFFFF000000ll);
        for (; x + 5 <= width; x += 4)
        {
            const __m128i four = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (pixels + x));
            const __m128i packed = _mm_or_si128 (_mm_and_si128 (four, lowPixel), _mm_and_si128 (_mm_srli_epi64 (four, 8), highPixel));
            _mm_storel_epi64 (reinterpret_cast<__m128i*> (line + 3 * x), packed);
            _mm_storel_epi64 (reinterpret_cast<__m128i*> (line + 3 * x + 6), _mm_srli_si128 (packed, 8));
        }
#endif
        for (; x + 1 < width; ++x)
            std::memcpy (line + 3 * x, pixels + x, 4);
        if (width > 0)
            std::memcpy (line + 3 * (width - 1), pixels + width - 1, 3);
    }
    else
    {
        for (int x = 0; x < width; ++x)
            reinterpret_cast<juce::PixelRGB*> (line + 3 * x)
                ->setARGB (0xFF, (juce::uint8) (pixels[x] >> 16), (juce::uint8) (pixels[x] >> 8), (juce::uint8) pixels[x]);
    }
}
} // namespace

void scaleDimmedOnto (const juce::Image& frame, juce::Rectangle<float> target, juce::Image& destination, juce::Colour ground,
                      float dimming)
{
    jassert (destination.getFormat() == juce::Image::RGB && frame.getFormat() == juce::Image::ARGB);
    const juce::Image::BitmapData in (frame, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData out (destination, juce::Image::BitmapData::writeOnly);
    jassert (out.pixelStride == 3);
    const int width = destination.getWidth();
    const auto columns = sampleAxis (frame.getWidth(), target.getX(), target.getWidth(), width);
    const auto rows = sampleAxis (frame.getHeight(), target.getY(), target.getHeight(), destination.getHeight());
    // What of each channel a black fill at that alpha leaves, of 256, as JUCE blends it.
    const std::uint32_t dim = 256u - juce::Colours::black.withAlpha (dimming).getAlpha();
    const std::uint32_t groundPixel = ground.getARGB() | 0xFF000000u;

#if defined(__SSE2__) || defined(_M_X64)
    std::vector<ColumnWeights> weights ((size_t) width);
    for (size_t x = 0; x < weights.size(); ++x)
    {
        const auto w = (short) columns[x].weight;
        weights[x] = { (short) (256 - w), w, (short) (256 - w), w, (short) (256 - w), w, (short) (256 - w), w };
    }
    const auto stretch = [&] (const std::uint32_t* line, std::uint32_t* into)
    { stretchRow (line, columns.data(), weights.data(), into, width); };
#else
    const auto stretch = [&] (const std::uint32_t* line, std::uint32_t* into)
    {
        for (int x = 0; x < width; ++x)
            into[x] = mixPixels (line[columns[(size_t) x].first], line[columns[(size_t) x].second], columns[(size_t) x].weight);
    };
#endif

    std::vector<int> partColumns; // the columns target covers only in part: a few at each side
    for (int x = 0; x < width; ++x)
        if (columns[(size_t) x].coverage < 256)
            partColumns.push_back (x);

    // Two rows in hand: consecutive destination rows share their source rows (row r is kept in
    // the slot of its parity, so the pair a destination row needs is never in one slot).
    StretchedRow slots[2] { StretchedRow ((size_t) width), StretchedRow ((size_t) width) };
    std::vector<std::uint32_t> blended ((size_t) width);
    for (int y = 0; y < destination.getHeight(); ++y)
    {
        const auto& row = rows[(size_t) y];
        const auto* upper = slots[row.first & 1].of (in, row.first, stretch);
        const auto* lower = row.second == row.first ? upper : slots[row.second & 1].of (in, row.second, stretch);

#if defined(__SSE2__) || defined(_M_X64)
        blendRows (upper, lower, row.weight, dim, blended.data(), width);
#else
        for (int x = 0; x < width; ++x)
            blended[(size_t) x] = mixPixels (0, mixPixels (upper[x], lower[x], row.weight) & 0x00FFFFFFu, dim) | 0xFF000000u;
#endif

        // Where target covers a pixel only in part, the frame lies over the ground in proportion.
        const auto partly = [&] (int x)
        {
            const std::uint32_t coverage = (columns[(size_t) x].coverage * row.coverage) >> 8;
            if (coverage < 256)
                blended[(size_t) x] = over (mixPixels (0, blended[(size_t) x], coverage), groundPixel);
        };
        if (row.coverage < 256)
            for (int x = 0; x < width; ++x)
                partly (x);
        else
            for (const int x : partColumns)
                partly (x);
        storeRgb (blended.data(), out.getLinePointer (y), width);
    }
}

const juce::Image& DimmedFrameCache::get (const juce::Image& frame, std::uint64_t sequence,
                                          juce::Rectangle<float> target, juce::Colour ground, float dimming)
{
    const int x0 = (int) std::floor (target.getX()), y0 = (int) std::floor (target.getY());
    topLeft = { x0, y0 };
    if (picture.isValid() && pictureSequence == sequence && pictureTarget == target)
        return picture;

    const int width = std::max ((int) std::ceil (target.getRight()) - x0, 1);
    const int height = std::max ((int) std::ceil (target.getBottom()) - y0, 1);
    if (! picture.isValid() || picture.getWidth() != width || picture.getHeight() != height)
        picture = juce::Image (juce::Image::RGB, width, height, false);
    scaleDimmedOnto (frame, target.translated ((float) -x0, (float) -y0), picture, ground, dimming);
    pictureSequence = sequence;
    pictureTarget = target;
    return picture;
}
} // namespace crv::ui
