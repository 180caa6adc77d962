// The canvas's drawing, painted headless into images and checked at chosen pixels: the frame
// fitted and dimmed, the placeholder and the drag-over outline, segment dots by their gates, the
// selected bar on top, and the trail a sliding bar leaves and a turning bar does not.

#include "Fonts.h"
#include "Palette.h"
#include "ScriptedVideo.h"
#include "VideoCanvas.h"
#include "VideoViewTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using crv::testing::brightness;
using crv::testing::describe;
using crv::testing::near;
using crv::testing::paintToImage;
using crv::testing::ParameterHost;
using crv::testing::placeBar;
using crv::ui::VideoCanvas;
namespace Palette = crv::ui::Palette;

namespace
{
TEST (CanvasPaint, AFrameIsFittedCentredAndDimmed)
{
    const juce::Colour picture (0xFF3080C0);
    crv::testing::ScriptedVideo video (640, 360, [&] (int) { return picture.getARGB(); }, 2);
    ParameterHost host;
    VideoCanvas canvas (host.tree, video.decoder);
    canvas.setBounds (0, 0, 1000, 400);
    ASSERT_TRUE (video.open());
    ASSERT_TRUE (video.showFrame (0));
    canvas.update (crv::AnalysisSnapshot());

    const auto r = canvas.getVideoBounds();
    EXPECT_NEAR (r.getWidth(), 711.11f, 0.01f);
    EXPECT_FLOAT_EQ (r.getHeight(), 400.0f);
    EXPECT_NEAR (r.getX(), 144.44f, 0.01f);
    EXPECT_FLOAT_EQ (r.getY(), 0.0f);

    const auto image = paintToImage (canvas);
    const auto dimmed = picture.overlaidWith (juce::Colours::black.withAlpha (0.14f));
    for (const auto& p : { juce::Point<int> (146, 200), juce::Point<int> (853, 200), juce::Point<int> (500, 0),
                           juce::Point<int> (500, 399), juce::Point<int> (500, 200) })
        EXPECT_TRUE (near (image.getPixelAt (p.x, p.y), dimmed)) << p.toString() << ": " << describe (image.getPixelAt (p.x, p.y));
    for (const auto& p : { juce::Point<int> (142, 200), juce::Point<int> (857, 200), juce::Point<int> (20, 20) })
        EXPECT_TRUE (near (image.getPixelAt (p.x, p.y), Palette::well, 0)) << p.toString();
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0) << "the corners are rounded off";
}

TEST (CanvasPaint, OnAScaledDisplayThePictureIsScaledOnceInTheDisplaysPixels)
{
    // Columns alternating light and dark: scaled to the canvas's own size and then up again by the
    // display, they would blur into grey.
    const juce::Colour light (0xFFE0E0E0), dark (0xFF202020);
    crv::testing::ScriptedVideo video (2, [&] (int)
    {
        auto picture = crv::test::Rgb32Picture::uniform (640, 360, 0);
        for (int row = 0; row < picture.height; ++row)
            for (int x = 0; x < picture.width; ++x)
                picture.at (x, row) = (x % 2 == 0 ? light : dark).getARGB();
        return picture;
    });
    ParameterHost host;
    VideoCanvas canvas (host.tree, video.decoder);
    canvas.setBounds (0, 0, 320, 180); // 640 x 360 display pixels at 200 %
    ASSERT_TRUE (video.open());
    ASSERT_TRUE (video.showFrame (0));
    canvas.update (crv::AnalysisSnapshot());

    juce::Image image (juce::Image::ARGB, 640, 360, true);
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (2.0f));
        canvas.paintEntireComponent (g, true);
    }
    for (int x = 300; x < 310; ++x)
    {
        const auto expected = (x % 2 == 0 ? light : dark).overlaidWith (juce::Colours::black.withAlpha (0.14f));
        EXPECT_TRUE (near (image.getPixelAt (x, 180), expected)) << x << ": " << describe (image.getPixelAt (x, 180));
    }
}

// Columns of the text band that hold ink at least `from` pixels right of the centre.
int inkColumnsRightOf (const juce::Image& image, int centreX, int from, int top, int bottom)
{
    int columns = 0;
    for (int x = centreX + from; x < image.getWidth(); ++x)
        for (int y = top; y < bottom; ++y)
            if (brightness (image.getPixelAt (x, y)) > brightness (Palette::well) + 60)
            {
                ++columns;
                break;
            }
    return columns;
}

TEST (CanvasPaint, WithoutAFrameThePlaceholderShowsAndADragChangesItsText)
{
    ParameterHost host;
    crv::VideoDecoder decoder;
    VideoCanvas canvas (host.tree, decoder);
    canvas.setBounds (0, 0, 1000, 400);
    const auto r = canvas.getVideoBounds();
    EXPECT_NEAR (r.getX(), 144.444f, 0.01f) << "16:9 without a frame";
    EXPECT_NEAR (r.getWidth(), 711.111f, 0.01f);
    EXPECT_FLOAT_EQ (r.getHeight(), 400.0f);

    // The centre is (500, 200): the screen icon's left edge at x 481, the text from y 196 to 216.
    const auto idle = paintToImage (canvas);
    EXPECT_GT (brightness (idle.getPixelAt (481, 170)), brightness (Palette::well) + 40) << "screen icon";
    EXPECT_TRUE (near (idle.getPixelAt (500, 150), Palette::well, 0)) << "above the icon";
    EXPECT_TRUE (near (idle.getPixelAt (1, 200), Palette::well, 0)) << "no outline";

    const float dropHalf = crv::ui::makeFont (14.0f, juce::Font::plain, 0.0f).getStringWidthFloat ("Drop a video") / 2.0f;
    const float releaseHalf = crv::ui::makeFont (14.0f, juce::Font::plain, 0.0f).getStringWidthFloat ("Release to load") / 2.0f;
    ASSERT_GT (releaseHalf, dropHalf + 4.0f);
    const int beyondDrop = (int) std::ceil (dropHalf) + 2;
    EXPECT_EQ (inkColumnsRightOf (idle, 500, beyondDrop, 196, 216), 0);
    EXPECT_GT (inkColumnsRightOf (idle, 500, (int) dropHalf - 8, 196, 216), 0) << "\"Drop a video\" is drawn";

    const juce::StringArray files { juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("a.mp4").getFullPathName() };
    canvas.fileDragEnter (files, 20, 20);
    const auto dragging = paintToImage (canvas);
    EXPECT_GT (inkColumnsRightOf (dragging, 500, beyondDrop, 196, 216), 1) << "\"Release to load\" is wider";
    const auto edge = dragging.getPixelAt (1, 200);
    EXPECT_GT (edge.getRed() - Palette::well.getRed(), 60) << "accent outline: " << describe (edge);
    EXPECT_GT (edge.getRed(), edge.getBlue() + 30);

    canvas.fileDragExit (files);
    const auto after = paintToImage (canvas);
    EXPECT_TRUE (near (after.getPixelAt (1, 200), Palette::well, 0));
    EXPECT_EQ (inkColumnsRightOf (after, 500, beyondDrop, 196, 216), 0);
}

// A 1000 x 450 canvas without a frame draws its picture area at (100, 0, 800, 450).
class CanvasBars : public ::testing::Test
{
protected:
    void SetUp() override { canvas.setBounds (0, 0, 1000, 450); }
    static juce::Point<int> px (float u, float v)
    {
        return { juce::roundToInt (100.0f + 800.0f * u), juce::roundToInt (450.0f * v) };
    }
    juce::Colour pixel (const juce::Image& image, juce::Point<int> p) const { return image.getPixelAt (p.x, p.y); }

    ParameterHost host;
    crv::VideoDecoder decoder;
    VideoCanvas canvas { host.tree, decoder };
    crv::AnalysisSnapshot snapshot;
};

TEST_F (CanvasBars, AnOpenGateLightsItsDotAndTheValueBrightensTheOthers)
{
    // Four segments along y 0.8: dots at u 0.2, 0.4, 0.6, 0.8.
    placeBar (snapshot, 0, 0.1f, 0.8f, 0.9f, 0.8f, 4);
    auto& bar = snapshot.bars[0];
    bar.segments[0].gate = true;
    bar.segments[1].value = 0.0f;
    bar.segments[2].value = 1.0f;
    bar.segments[3].value = 1.6f; // clamped to 1
    canvas.update (snapshot);
    const auto image = paintToImage (canvas);
    const int lit = brightness (pixel (image, px (0.2f, 0.8f)));
    const int dark = brightness (pixel (image, px (0.4f, 0.8f)));
    const int bright = brightness (pixel (image, px (0.6f, 0.8f)));
    EXPECT_GT (lit, bright + 40);
    EXPECT_GT (bright, dark + 40);
    EXPECT_NEAR (brightness (pixel (image, px (0.8f, 0.8f))), bright, 3);
    EXPECT_GT (brightness (pixel (image, px (0.2f, 0.8f) + juce::Point<int> (0, 6))), brightness (Palette::well) + 10)
        << "the lit dot glows";

    // Without a readout the same gates light nothing and the values count as 0.
    bar.readoutValid = false;
    canvas.update (snapshot);
    const auto invalid = paintToImage (canvas);
    EXPECT_NEAR (brightness (pixel (invalid, px (0.2f, 0.8f))), dark, 3);
    EXPECT_NEAR (brightness (pixel (invalid, px (0.6f, 0.8f))), dark, 3);
    EXPECT_GT (dark, brightness (Palette::well) + 100) << "the line itself still shows";

    // Switched off: gone.
    bar.active = false;
    canvas.update (snapshot);
    const auto off = paintToImage (canvas);
    for (const float u : { 0.2f, 0.4f, 0.6f })
        EXPECT_TRUE (near (pixel (off, px (u, 0.8f)), Palette::well, 0));
}

TEST_F (CanvasBars, TheSelectedBarIsDrawnOverTheOthers)
{
    // Bar 2's first lit dot lies exactly on bar 1's start handle.
    placeBar (snapshot, 0, 0.2f, 0.3f, 0.2f, 0.05f, 4);
    placeBar (snapshot, 1, 0.15f, 0.3f, 0.55f, 0.3f, 4);
    snapshot.bars[1].segments[0].gate = true;
    canvas.update (snapshot);
    const auto where = px (0.2f, 0.3f);

    canvas.setSelectedBar (0);
    const auto first = pixel (paintToImage (canvas), where);
    EXPECT_TRUE (near (first, Palette::well, 2)) << "bar 1's hollow handle on top: " << describe (first);

    canvas.setSelectedBar (1);
    const auto second = pixel (paintToImage (canvas), where);
    EXPECT_GT (brightness (second), 450) << "bar 2's lit dot on top: " << describe (second);
}

TEST_F (CanvasBars, ASlidingBarLeavesATrailAndATurningBarNone)
{
    // Twelve ticks of a 400-pixel bar sliding down 4.5 pixels a tick.
    for (int tick = 0; tick < 12; ++tick)
    {
        const float v = 0.3f + 0.01f * (float) tick;
        placeBar (snapshot, 0, 0.25f, v, 0.75f, v);
        canvas.update (snapshot);
    }
    const auto sliding = paintToImage (canvas);
    // Halfway back along the trail, clear of the bar's glow: about half the trail's alpha.
    const auto inTrail = pixel (sliding, px (0.45f, 0.355f));
    EXPECT_GT (inTrail.getRed(), Palette::well.getRed() + 6) << describe (inTrail);
    EXPECT_GT (inTrail.getRed() - Palette::well.getRed(), 3 * (inTrail.getBlue() - Palette::well.getBlue()) / 2)
        << "accent-coloured";
    const auto behindTrail = pixel (sliding, px (0.45f, 0.25f));
    EXPECT_TRUE (near (behindTrail, Palette::well, 0)) << "nothing before the oldest entry";
    const auto oldEnd = pixel (sliding, px (0.45f, 0.302f));
    EXPECT_LT (oldEnd.getRed(), inTrail.getRed()) << "the trail fades toward its old end";

    // The same bar turning 2 degrees a tick about its start end sweeps a wedge but draws no trail.
    for (int tick = 0; tick < 12; ++tick)
    {
        const float a = -2.0f * (float) tick / 57.295776f;
        placeBar (snapshot, 0, 0.25f, 0.5f, 0.25f + 0.5f * std::cos (a), 0.5f + 0.5f * std::sin (a) * 800.0f / 450.0f);
        canvas.update (snapshot);
    }
    const auto turning = paintToImage (canvas);
    // 300 pixels out from the pivot at -11 degrees: inside the swept wedge, 57 pixels off the bar.
    const float a = -11.0f / 57.295776f;
    const auto swept = juce::Point<int> (juce::roundToInt (300.0f + 300.0f * std::cos (a)),
                                         juce::roundToInt (225.0f + 300.0f * std::sin (a)));
    EXPECT_TRUE (near (pixel (turning, swept), Palette::well, 0)) << describe (pixel (turning, swept));
}

TEST_F (CanvasBars, AfterClearedTrailsABarThatMovedMeanwhileLeavesNone)
{
    // The bar slides as above, then the editor pauses while the bar goes on to v 0.5.
    for (int tick = 0; tick < 12; ++tick)
    {
        const float v = 0.3f + 0.01f * (float) tick;
        placeBar (snapshot, 0, 0.25f, v, 0.75f, v);
        canvas.update (snapshot);
    }
    canvas.clearTrails();
    placeBar (snapshot, 0, 0.25f, 0.5f, 0.75f, 0.5f);
    canvas.update (snapshot);
    const auto image = paintToImage (canvas);
    for (const float v : { 0.35f, 0.42f, 0.46f })
        EXPECT_TRUE (near (pixel (image, px (0.45f, v)), Palette::well, 0)) << v << ": " << describe (pixel (image, px (0.45f, v)));
}
} // namespace
