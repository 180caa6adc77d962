#pragma once

// The arithmetic of the granular view, kept apart from the component so it can be checked on its
// own: where the six areas lie, how the waveform values become columns, where the ruler ticks go
// and what they read, and how a mouse position becomes a grain position or spray.

#include <juce_graphics/juce_graphics.h>

#include <optional>
#include <vector>

namespace crv::ui
{
struct GranularLayout
{
    juce::Rectangle<float> statusArea;
    juce::Rectangle<float> waveformArea;
    juce::Rectangle<float> plotArea; // inside waveformArea; grain positions 0..1 span its width
    juce::Rectangle<float> rulerArea;
    juce::Rectangle<float> thumbnailArea;
    juce::Rectangle<float> modulationArea;
};

GranularLayout computeGranularLayout (juce::Rectangle<float> bounds);

// One column per 2 px of the plot, never fewer than 2.
int waveformColumnCount (float plotWidth);

// The values column `column` of `numColumns` covers: [start, end), at least one value, within
// [0, numValues).
struct ColumnRange
{
    int start = 0;
    int end = 0;
};
ColumnRange waveformColumnRange (int column, int numColumns, int numValues);

// Half heights of the mirrored waveform, one per column: each column's peak scaled so that the
// largest value (or `floorPeak`, whichever is larger) reaches half the plot height; a column never
// drops below a 0.6 px hairline, so silence still shows as a thin band.
void waveformHalfHeights (const std::vector<float>& values, float plotWidth, float plotHeight, float floorPeak,
                          std::vector<float>& halfHeights);

// The distance between ruler ticks: the first step at least 70 px apart, 60 s when none is.
double rulerTickStep (double lengthSeconds, float plotWidth);

// The sample's file name as the status line shows it: without its last extension.
juce::String sampleDisplayName (const juce::String& fileName);

// A grain position (0..1), spray (0..1) and size in ms.
struct GrainReadout
{
    float position = 0, spray = 0, sizeMs = 0;
};

// What the view shows of the grains. The audio thread publishes each block's settings, modulation
// included, with the parameter values it read (`base`, NaN before the first block). A parameter
// that has moved since (between blocks, or with none at all: no audio device, a host that suspends
// an idle instrument) is shown as it stands with the last block's modulation on it, shifted for
// position and spray and scaled for size; the published values would lag behind the mouse.
GrainReadout currentGrainReadout (GrainReadout published, GrainReadout base, GrainReadout parameters);

// The status line's right-hand readout of what the audio thread last played.
juce::String formatStatusReadout (float position, float spray, float sizeMs, int grains);

// "0.0s", "15s", "12.5s", "1:30"; below 10 s with `decimals` places ("0.05s" with 2).
juce::String formatTimeLabel (double seconds, int decimals = 1);

struct RulerTick
{
    double seconds = 0; // from the start of the source
    juce::String label; // live input counts back from "now"
};
std::vector<RulerTick> makeRulerTicks (double lengthSeconds, float plotWidth, bool liveSource);

// Where x falls across the plot, clamped to 0..1; nothing for a plot without width, which leaves
// no position to aim at.
std::optional<float> plotFractionAt (float x, juce::Rectangle<float> plot);

// The parameter value that puts the displayed playhead under fraction t when modulation holds the
// display `offset` away from the parameter.
float positionForFraction (float t, float offset);

// The spray whose window, centred on the displayed playhead, has an edge at fraction t.
float sprayForFraction (float t, float displayPosition);

// True when x lies within 7 px of an edge of the spray window; no edges below a spray of 0.005.
bool isNearSprayEdge (float x, juce::Rectangle<float> plot, float displayPosition, float spray);

// A soft round light: colour at the centre fading to transparent at `radius`.
void glowDot (juce::Graphics& g, juce::Point<float> centre, float radius, juce::Colour colour);
} // namespace crv::ui
