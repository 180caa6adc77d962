#pragma once

// A decoded frame as the canvas and the granular view's thumbnail show it: stretched bilinearly
// over a rectangle, dimmed as by black at some alpha, and laid over the ground around it. Made
// once per new frame (or size), into an opaque image that a paint then copies: an opaque image
// is drawn as a copy, a transparent one blends every pixel.

#include <juce_graphics/juce_graphics.h>

#include <cstdint>

namespace crv::ui
{
// Fills destination (an RGB image) with the frame stretched over target, in destination's pixels,
// darkened as filling it with black at `dimming` alpha would. Pixels that target covers only in
// part show the frame over `ground` in proportion, as drawing the frame's antialiased edges over
// that colour would; pixels outside it show the ground.
void scaleDimmedOnto (const juce::Image& frame, juce::Rectangle<float> target, juce::Image& destination,
                      juce::Colour ground, float dimming);

// What scaleDimmedOnto makes of one frame over one target, in an image of the whole pixels that
// target touches, kept until another frame or target is asked for. Each owner asks with one
// ground and dimming. Message thread only.
class DimmedFrameCache
{
public:
    // The picture of the frame numbered `sequence` over target, to be drawn at getTopLeft(), in
    // the pixels target is given in.
    const juce::Image& get (const juce::Image& frame, std::uint64_t sequence, juce::Rectangle<float> target,
                            juce::Colour ground, float dimming);
    juce::Point<int> getTopLeft() const noexcept { return topLeft; }

private:
    juce::Image picture; // RGB; null until the first get
    juce::Rectangle<float> pictureTarget;
    std::uint64_t pictureSequence = 0;
    juce::Point<int> topLeft;
};
} // namespace crv::ui
