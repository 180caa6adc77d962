#include "GranularGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace crv::ui
{
GranularLayout computeGranularLayout (juce::Rectangle<float> bounds)
{
    // Margins of 24 at the sides and 20 at top and bottom; a 192-px right column for the thumbnail
    // and the video-to-sound panel; every gap shrinks before anything goes negative.
    const float left = bounds.getX() + 24.0f, top = bounds.getY() + 20.0f;
    const float width = std::max (bounds.getWidth() - 48.0f, 0.0f);
    const float height = std::max (bounds.getHeight() - 40.0f, 0.0f);

    const float side = std::min (width, 192.0f);
    const float columnGap = std::min (width - side, 28.0f);
    const float main = width - side - columnGap;

    GranularLayout layout;
    const float statusHeight = std::min (height, 20.0f);
    layout.statusArea = { left, top, main, statusHeight };

    const float gapBelowStatus = std::min (height - statusHeight, 14.0f);
    const float rest = height - statusHeight - gapBelowStatus;
    const float rulerHeight = std::min (rest, 14.0f);
    layout.rulerArea = { left, top + height - rulerHeight, main, rulerHeight };

    const float panelSpace = rest - rulerHeight;
    const float gapAboveRuler = std::min (panelSpace, 8.0f);
    const float panelTop = top + statusHeight + gapBelowStatus;
    layout.waveformArea = { left, panelTop, main, panelSpace - gapAboveRuler };
    layout.plotArea = { left + 18.0f, panelTop + 22.0f, std::max (main - 36.0f, 0.0f),
                        std::max ((panelSpace - gapAboveRuler) - 44.0f, 0.0f) };

    const float thumbnailHeight = std::min (height, 108.0f);
    layout.thumbnailArea = { left + width - side, top, side, thumbnailHeight };
    const float gapBelowThumbnail = std::min (height - thumbnailHeight, 26.0f);
    layout.modulationArea = { left + width - side, top + thumbnailHeight + gapBelowThumbnail, side,
                              height - thumbnailHeight - gapBelowThumbnail };
    return layout;
}

int waveformColumnCount (float plotWidth)
{
    return std::max (2, static_cast<int> (plotWidth * 0.5f));
}

ColumnRange waveformColumnRange (int column, int numColumns, int numValues)
{
    const auto k = static_cast<std::int64_t> (column);
    const auto n = static_cast<std::int64_t> (std::max (numColumns, 1));
    const auto values = static_cast<std::int64_t> (numValues);
    const auto start = k * values / n;
    const auto end = std::min (std::max (start + 1, (k + 1) * values / n), values);
    return { static_cast<int> (start), static_cast<int> (end) };
}

void waveformHalfHeights (const std::vector<float>& values, float plotWidth, float plotHeight, float floorPeak,
                          std::vector<float>& halfHeights)
{
    const int numValues = static_cast<int> (values.size());
    const int numColumns = waveformColumnCount (plotWidth);
    halfHeights.assign (static_cast<size_t> (numColumns), 0.6f);
    if (numValues < 2)
        return;

    // Comparisons written so that a value that is not a number never wins a maximum.
    float peak = 0.0f;
    for (const float v : values)
        if (v > peak)
            peak = v;

    const float half = plotHeight * 0.5f;
    const float scale = half / std::max (peak, floorPeak);
    for (int k = 0; k < numColumns; ++k)
    {
        const auto range = waveformColumnRange (k, numColumns, numValues);
        float m = 0.0f;
        for (int i = range.start; i < range.end; ++i)
            if (values[static_cast<size_t> (i)] > m)
                m = values[static_cast<size_t> (i)];
        const float v = m * scale;
        halfHeights[static_cast<size_t> (k)] = v < 0.6f ? 0.6f : (v < half ? v : half);
    }
}

double rulerTickStep (double lengthSeconds, float plotWidth)
{
    static constexpr double steps[] = { 0.05, 0.1, 0.25, 0.5, 1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0 };
    for (const double step : steps)
        if (step / lengthSeconds * static_cast<double> (plotWidth) >= 70.0)
            return step;
    return 60.0;
}

juce::String sampleDisplayName (const juce::String& fileName)
{
    return fileName.contains (".") ? fileName.upToLastOccurrenceOf (".", false, false) : fileName;
}

GrainReadout currentGrainReadout (GrainReadout published, GrainReadout base, GrainReadout parameters)
{
    // The block's value while the parameter is what the block read; before the first block (a NaN
    // base) the parameter itself, there being no modulation to carry over.
    const auto shifted = [] (float shown, float from, float to)
    { return from == to ? shown : (std::isfinite (from) ? juce::jlimit (0.0f, 1.0f, shown + (to - from)) : to); };
    const auto scaled = [] (float shown, float from, float to)
    { return from == to ? shown : (from > 0.0f ? shown * (to / from) : to); };
    return { shifted (published.position, base.position, parameters.position),
             shifted (published.spray, base.spray, parameters.spray),
             scaled (published.sizeMs, base.sizeMs, parameters.sizeMs) };
}

juce::String formatStatusReadout (float position, float spray, float sizeMs, int grains)
{
    const auto sep = juce::String::fromUTF8 ("   \xc2\xb7   ");
    return "Position " + juce::String (juce::roundToInt (position * 100.0f)) + "%" + sep + "Spray "
           + juce::String (juce::roundToInt (spray * 100.0f)) + "%" + sep + "Size "
           + juce::String (juce::roundToInt (sizeMs)) + " ms" + sep + juce::String (grains) + " grains";
}

juce::String formatTimeLabel (double seconds, int decimals)
{
    if (seconds >= 60.0)
    {
        const int whole = static_cast<int> (seconds);
        return juce::String::formatted ("%d:%02d", whole / 60, whole % 60);
    }
    return juce::String (seconds, seconds < 10.0 ? decimals : 0) + "s";
}

namespace
{
// The decimal places that write a tick step exactly: 0.05 needs 2, 0.5 one, whole seconds none.
int decimalsOf (double step)
{
    int decimals = 0;
    for (double scaled = step; decimals < 3 && std::abs (scaled - std::round (scaled)) > 1e-9; scaled *= 10.0)
        ++decimals;
    return decimals;
}
} // namespace

std::vector<RulerTick> makeRulerTicks (double lengthSeconds, float plotWidth, bool liveSource)
{
    std::vector<RulerTick> ticks;
    if (! (lengthSeconds > 0.0))
        return ticks;

    const double step = rulerTickStep (lengthSeconds, plotWidth);
    // With one decimal, ticks 0.05 s apart would read 0.1s twice.
    const int decimals = std::max (1, decimalsOf (step));
    for (double t = 0.0; t <= lengthSeconds + 0.000001; t += step)
    {
        juce::String label;
        if (! liveSource)
            label = formatTimeLabel (t, decimals);
        else if (step * 0.5 > lengthSeconds - t)
            label = "now";
        else
            label = "-" + formatTimeLabel (lengthSeconds - t, decimals);
        ticks.push_back ({ t, label });
    }
    return ticks;
}

std::optional<float> plotFractionAt (float x, juce::Rectangle<float> plot)
{
    if (! (plot.getWidth() > 0.0f))
        return std::nullopt;
    return juce::jlimit (0.0f, 1.0f, (x - plot.getX()) / plot.getWidth());
}

float positionForFraction (float t, float offset)
{
    return juce::jlimit (0.0f, 1.0f, t - offset);
}

float sprayForFraction (float t, float displayPosition)
{
    return juce::jlimit (0.0f, 1.0f, 2.0f * std::abs (t - displayPosition));
}

bool isNearSprayEdge (float x, juce::Rectangle<float> plot, float displayPosition, float spray)
{
    if (spray < 0.005f)
        return false;
    const float lo = juce::jlimit (0.0f, 1.0f, displayPosition - spray * 0.5f);
    const float hi = juce::jlimit (0.0f, 1.0f, displayPosition + spray * 0.5f);
    return std::abs (x - (plot.getX() + plot.getWidth() * lo)) < 7.0f
           || std::abs (x - (plot.getX() + plot.getWidth() * hi)) < 7.0f;
}

void glowDot (juce::Graphics& g, juce::Point<float> centre, float radius, juce::Colour colour)
{
    g.setGradientFill (juce::ColourGradient (colour, centre, colour.withAlpha (0.0f),
                                             { centre.x + radius, centre.y }, true));
    g.fillEllipse (centre.x - radius, centre.y - radius, 2.0f * radius, 2.0f * radius);
}
} // namespace crv::ui
