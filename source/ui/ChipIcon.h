#pragma once

// The line-drawn icons of the header chips, shared with the granular view's empty state.

#include <juce_graphics/juce_graphics.h>

namespace crv::ui
{
namespace ChipIcon
{
enum : int
{
    video = 0,    // a screen with a play triangle
    waveform = 1, // five vertical strokes of different lengths
    cross = 2,    // an X
    list = 3      // a box under two shorter lines
};
} // namespace ChipIcon

// Strokes the icon of the given kind centred on area's centre; the icon keeps its size whatever
// the area. Any other kind draws nothing.
void drawChipIcon (juce::Graphics& g, int kind, juce::Rectangle<float> area, juce::Colour colour);
} // namespace crv::ui
