// The canvas's cached dots against the shapes drawn directly: the same pixels where the centre
// lies on an eighth of a pixel (within a level, where the rasteriser rounds the shape's outline
// differently at another place), within a few levels anywhere else, and at another scale the
// shape is drawn directly.

#include "DotSprite.h"
#include "LookTestSupport.h"
#include "Palette.h"

#include <gtest/gtest.h>

namespace
{
using crv::ui::DotSprite;
namespace Palette = crv::ui::Palette;

// Each way of drawing over the same well-coloured ground, at a scale.
juce::Image drawn (const DotSprite& sprite, juce::Point<float> centre, juce::Colour colour, bool directly,
                   float scale = 1.0f)
{
    juce::Image image (juce::Image::ARGB, (int) (40 * scale), (int) (40 * scale), false);
    image.clear (image.getBounds(), Palette::well);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    if (directly)
        sprite.drawDirectly (g, centre, colour);
    else
        sprite.draw (g, centre, colour);
    return image;
}

int largestDifference (const juce::Image& a, const juce::Image& b)
{
    int largest = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            for (const int d : { p.getRed() - q.getRed(), p.getGreen() - q.getGreen(), p.getBlue() - q.getBlue() })
                largest = std::max (largest, std::abs (d));
        }
    return largest;
}

TEST (DotSprite, DrawsWhatFillingTheShapeDirectlyDraws)
{
    struct Case
    {
        const char* what;
        DotSprite::Shape shape;
        float size;
        juce::Colour colour;
    };
    const Case cases[] = {
        { "an unlit segment dot", DotSprite::Shape::disc, 2.3f, Palette::text.withAlpha (0.37f) },
        { "a lit segment dot", DotSprite::Shape::disc, 4.2f, Palette::accent.brighter (0.35f).withAlpha (0.92f) },
        { "a gate's glow", DotSprite::Shape::glow, 12.0f, Palette::accent.withAlpha (0.5f) },
    };
    for (const auto& c : cases)
    {
        const DotSprite sprite (c.shape, c.size);
        for (const auto centre : { juce::Point<float> (20.0f, 20.0f), juce::Point<float> (20.375f, 19.625f),
                                   juce::Point<float> (19.875f, 20.5f) })
            EXPECT_LE (largestDifference (drawn (sprite, centre, c.colour, false), drawn (sprite, centre, c.colour, true)), 1)
                << c.what << " at " << centre.toString();

        // Elsewhere the centre moves by at most a sixteenth of a pixel.
        const juce::Point<float> between (20.3f, 19.93f);
        EXPECT_LE (largestDifference (drawn (sprite, between, c.colour, false), drawn (sprite, between, c.colour, true)),
                   c.shape == DotSprite::Shape::disc ? 24 : 6)
            << c.what;
        EXPECT_GT (drawn (sprite, between, c.colour, false).getPixelAt (20, 19).getRed(), Palette::well.getRed() + 10)
            << c.what << ": something is drawn";
    }
}

TEST (DotSprite, AtAnotherScaleTheShapeIsDrawnDirectly)
{
    const DotSprite sprite (DotSprite::Shape::disc, 4.2f);
    const juce::Point<float> centre (20.3f, 19.93f);
    const auto colour = Palette::text.withAlpha (0.5f);
    EXPECT_TRUE (crv::ui::testing::samePicture (drawn (sprite, centre, colour, false, 2.0f),
                                                drawn (sprite, centre, colour, true, 2.0f)));
}
} // namespace
