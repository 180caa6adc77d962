#pragma once

// A decoded frame as the canvas and the granular view's thumbnail show it: stretched bilinearly
// over a rectangle, dimmed as by black at some alpha, and laid over the ground around it. Made
// once per new frame (or size), into an opaque image that a paint then copies: an opaque image
// is drawn as a copy, a transparent one blends every pixel.

#include <juce_graphics/juce_graphics.h>

namespace crv::ui
{
// Fills destination (an RGB image) with the frame stretched over target, in destination's pixels,
// darkened as filling it with black at `dimming` alpha would. Pixels that target covers only in
// part show the frame over `ground` in proportion, as drawing the frame's antialiased edges over
// that colour would; pixels outside it show the ground.
void scaleDimmedOnto (const juce::Image& frame, juce::Rectangle<float> target, juce::Image& destination,
                      juce::Colour ground, float dimming);
} // namespace crv::ui
