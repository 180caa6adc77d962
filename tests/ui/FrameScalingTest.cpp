// The canvas's picture against the scaling it replaced: the same pixels, for frames stretched up
// and down, over targets with fractional edges and beyond the destination, as the old translucent
// image drawn over the well gave them.

#include "FrameScaling.h"
#include "LookTestSupport.h"
#include "Palette.h"
#include "ReferenceFrameScaling.h"

#include <gtest/gtest.h>

namespace
{
juce::Image noise (int width, int height)
{
    juce::Random random (width * 7919 + height);
    juce::Image image (juce::Image::ARGB, width, height, false);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelAt (x, y, juce::Colour (0xFF000000u | (juce::uint32) random.nextInt (0x1000000)));
    return image;
}

// An image drawn over the well, as the canvas paints it.
juce::Image overWell (const juce::Image& picture)
{
    juce::Image image (juce::Image::ARGB, picture.getWidth(), picture.getHeight(), false);
    image.clear (image.getBounds(), crv::ui::Palette::well);
    juce::Graphics g (image);
    g.drawImageAt (picture, 0, 0);
    return image;
}

TEST (FrameScaling, GivesThePictureOfTheScalingItReplaced)
{
    struct Case
    {
        const char* what;
        int frameWidth, frameHeight;
        juce::Rectangle<float> target;
        int width, height;
    };
    const Case cases[] = {
        { "the editor's canvas", 640, 360, { 0.0f, 0.0f, 756.0f, 425.25f }, 756, 426 },
        { "fractional edges", 640, 360, { 0.4f, 0.7f, 711.11f, 400.0f }, 712, 401 },
        { "scaled down", 640, 360, { 0.25f, 0.0f, 320.5f, 180.3f }, 321, 181 },
        { "a portrait frame", 360, 640, { 2.5f, 0.0f, 240.0f, 426.6f }, 245, 427 },
        { "a target beyond the destination", 64, 36, { -3.5f, -2.25f, 140.0f, 80.0f }, 128, 72 },
        { "a single pixel", 1, 1, { 0.5f, 0.5f, 9.0f, 9.0f }, 10, 10 },
    };
    for (const auto& c : cases)
    {
        const auto frame = noise (c.frameWidth, c.frameHeight);
        juce::Image reference (juce::Image::ARGB, c.width, c.height, false);
        crv::ui::testing::referenceScaleDimmedInto (frame, c.target, reference);
        juce::Image opaque (juce::Image::RGB, c.width, c.height, false);
        crv::ui::scaleDimmedOnto (frame, c.target, opaque, crv::ui::Palette::well, 0.14f);
        EXPECT_TRUE (crv::ui::testing::samePicture (overWell (opaque), overWell (reference))) << c.what;
    }
}
} // namespace
