#include "DotSprite.h"

#include "GranularGeometry.h"

#include <cmath>

namespace crv::ui
{
namespace
{
float radiusOf (DotSprite::Shape shape, float size) { return shape == DotSprite::Shape::disc ? size * 0.5f : size; }

void drawShape (juce::Graphics& g, DotSprite::Shape shape, float size, juce::Colour colour, juce::Point<float> centre)
{
    const float radius = radiusOf (shape, size);
    if (shape == DotSprite::Shape::glow)
    {
        glowDot (g, centre, radius, colour);
        return;
    }
    g.setColour (colour);
    g.fillEllipse (juce::Rectangle<float> (2.0f * radius, 2.0f * radius).withCentre (centre));
}
} // namespace

DotSprite::DotSprite (Shape s, float shapeSize)
    : shape (s), size (shapeSize), margin ((int) std::ceil (radiusOf (s, shapeSize)) + 1)
{
}

void DotSprite::drawDirectly (juce::Graphics& g, juce::Point<float> centre, juce::Colour colour) const
{
    drawShape (g, shape, size, colour, centre);
}

const juce::Image& DotSprite::imageFor (juce::Colour colour, int stepX, int stepY) const
{
    const auto key = (std::uint64_t) colour.getARGB() | ((std::uint64_t) (stepY * steps + stepX) << 32);
    if (const auto found = images.find (key); found != images.end())
        return found->second;
    if (images.size() >= maxImages)
        images.clear();

    juce::Image image (juce::Image::ARGB, 2 * margin + 1, 2 * margin + 1, true);
    {
        juce::Graphics g (image);
        drawShape (g, shape, size, colour,
                   { (float) margin + (float) stepX / (float) steps, (float) margin + (float) stepY / (float) steps });
    }
    return images.emplace (key, image).first->second;
}

void DotSprite::draw (juce::Graphics& g, juce::Point<float> centre, juce::Colour colour) const
{
    // Far-off places (a bar may lie well beside the picture) are left to JUCE, as are NaNs.
    constexpr float far = 1.0e6f;
    if (g.getInternalContext().getPhysicalPixelScaleFactor() != 1.0f || ! (std::abs (centre.x) < far)
        || ! (std::abs (centre.y) < far))
    {
        drawDirectly (g, centre, colour);
        return;
    }
    // The pixel that holds the centre, and the centre's place in it in eighths (a ninth eighth
    // belongs to the next pixel).
    const auto place = [] (float v, int& pixel, int& step)
    {
        const float whole = std::floor (v);
        pixel = (int) whole;
        step = juce::roundToInt ((v - whole) * (float) steps);
        if (step == steps)
        {
            ++pixel;
            step = 0;
        }
    };
    int x, y, stepX, stepY;
    place (centre.x, x, stepX);
    place (centre.y, y, stepY);
    g.setOpacity (1.0f);
    g.drawImageAt (imageFor (colour, stepX, stepY), x - margin, y - margin);
}
} // namespace crv::ui
