#pragma once

// A small round shape that a paint draws many times (a bar's segment dots and their glow), made
// once as an image for each colour and each place within a pixel, in eighths, and then drawn as
// that image: a blit of a few dozen pixels instead of rasterising an ellipse or a radial
// gradient every time. The image holds what filling the shape over transparent pixels gives, so
// the blit gives what filling it directly gives, its centre rounded to an eighth of a pixel.
//
// Only at one device pixel per component pixel: at any other scale the shape is drawn directly,
// so that it stays sharp. Message thread only.

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <unordered_map>

namespace crv::ui
{
class DotSprite
{
public:
    enum class Shape
    {
        disc, // a filled circle of `size` diameter
        glow  // a radial gradient from the colour at the centre to transparent at `size` radius
    };

    DotSprite (Shape shape, float size);

    void draw (juce::Graphics& g, juce::Point<float> centre, juce::Colour colour) const;

    // What draw does at another scale: the shape drawn directly.
    void drawDirectly (juce::Graphics& g, juce::Point<float> centre, juce::Colour colour) const;

    // At most this many images are kept; past it the cache starts afresh.
    static constexpr size_t maxImages = 4096;

private:
    static constexpr int steps = 8; // places per pixel along each axis

    const juce::Image& imageFor (juce::Colour colour, int stepX, int stepY) const;

    const Shape shape;
    const float size;
    const int margin; // pixels from the image's corner to the pixel that holds the centre
    mutable std::unordered_map<std::uint64_t, juce::Image> images; // by colour and place, made on first use
};
} // namespace crv::ui
