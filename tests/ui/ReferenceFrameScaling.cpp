// The canvas's frame scaling as it was before it became separable and opaque, kept to check the
// present one against: the frame stretched bilinearly over target (edges antialiased by
// coverage), dimmed as by black at alpha 0.14, premultiplied ARGB.

#include "ReferenceFrameScaling.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace crv::ui::testing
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

// The picture stretched bilinearly over target (in the destination's pixels, edges antialiased
// by coverage) and dimmed as by black at alpha 0.14; premultiplied, as JUCE's ARGB images are.
void scaleDimmedInto (const juce::Image& source, juce::Rectangle<float> target, juce::Image& destination)
{
    const juce::Image::BitmapData in (source, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData out (destination, juce::Image::BitmapData::writeOnly);
    const auto columns = sampleAxis (source.getWidth(), target.getX(), target.getWidth(), destination.getWidth());
    const auto rows = sampleAxis (source.getHeight(), target.getY(), target.getHeight(), destination.getHeight());
    constexpr std::uint32_t dim = 220; // 1 - 0.14, of 256

    for (int y = 0; y < destination.getHeight(); ++y)
    {
        const auto& row = rows[(size_t) y];
        const auto* upper = reinterpret_cast<const std::uint32_t*> (in.getLinePointer (row.first));
        const auto* lower = reinterpret_cast<const std::uint32_t*> (in.getLinePointer (row.second));
        auto* line = reinterpret_cast<std::uint32_t*> (out.getLinePointer (y));
        for (int x = 0; x < destination.getWidth(); ++x)
        {
            const auto& column = columns[(size_t) x];
            const auto top = mixPixels (upper[column.first], upper[column.second], column.weight);
            const auto bottom = mixPixels (lower[column.first], lower[column.second], column.weight);
            auto pixel = (mixPixels (top, bottom, row.weight) & 0x00FFFFFFu);
            pixel = mixPixels (0, pixel, dim) | 0xFF000000u;
            const std::uint32_t coverage = (column.coverage * row.coverage) >> 8;
            line[x] = coverage >= 256 ? pixel : mixPixels (0, pixel, coverage);
        }
    }
}
} // namespace

void referenceScaleDimmedInto (const juce::Image& source, juce::Rectangle<float> target, juce::Image& destination)
{
    scaleDimmedInto (source, target, destination);
}
} // namespace crv::ui::testing
