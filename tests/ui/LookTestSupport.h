#pragma once

// What the look tests share: mouse events built the way JUCE's own dispatch builds them, painting
// a component into an image, and comparing painted pixels with the palette.

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace crv::ui::testing
{
// A real mouse event for component at a local position. downPosition defaults to the position
// itself (a press or a move where it happens).
inline juce::MouseEvent mouseAt (juce::Component& component, juce::Point<float> position,
                                 juce::ModifierKeys mods = {}, int clicks = 1, bool dragged = false,
                                 std::optional<juce::Point<float>> downPosition = std::nullopt)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                             &component, &component, now, downPosition.value_or (position), now,
                             clicks, dragged);
}

// JUCE's mouse callbacks, called through Component where a widget makes them protected, the way
// JUCE's own dispatch reaches them.
inline void mouseEnter (juce::Component& c, juce::Point<float> p) { c.mouseEnter (mouseAt (c, p)); }
inline void mouseExit (juce::Component& c, juce::Point<float> p) { c.mouseExit (mouseAt (c, p)); }
inline void mouseMove (juce::Component& c, juce::Point<float> p) { c.mouseMove (mouseAt (c, p)); }

inline juce::ModifierKeys leftButton (juce::ModifierKeys extra = {})
{
    return extra.withFlags (juce::ModifierKeys::leftButtonModifier);
}

// A left-button press, and its release at the same place.
inline void mouseDown (juce::Component& c, juce::Point<float> p, juce::ModifierKeys extra = {}, int clicks = 1)
{
    c.mouseDown (mouseAt (c, p, leftButton (extra), clicks));
}
inline void mouseUp (juce::Component& c, juce::Point<float> p, juce::ModifierKeys extra = {}, int clicks = 1)
{
    c.mouseUp (mouseAt (c, p, extra, clicks));
}
inline void click (juce::Component& c, juce::Point<float> p)
{
    mouseEnter (c, p);
    mouseDown (c, p);
    mouseUp (c, p);
}

// The component and its children painted at scale 1 over a transparent image of its size.
inline juce::Image paintToImage (juce::Component& component)
{
    juce::Image image (juce::Image::ARGB, juce::jmax (1, component.getWidth()), juce::jmax (1, component.getHeight()), true);
    juce::Graphics g (image);
    component.paintEntireComponent (g, true);
    return image;
}

// An image painted by a drawing call, over a transparent or given background.
template <typename Draw>
juce::Image drawToImage (int width, int height, Draw&& draw, juce::Colour background = juce::Colours::transparentBlack)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    if (! background.isTransparent())
        g.fillAll (background);
    draw (g);
    return image;
}

// Colours equal within a small tolerance per channel (antialiasing and premultiplication round).
inline ::testing::AssertionResult coloursMatch (juce::Colour actual, juce::Colour expected, int tolerance = 3)
{
    const auto near = [tolerance] (juce::uint8 a, juce::uint8 b) { return std::abs ((int) a - (int) b) <= tolerance; };
    if (near (actual.getAlpha(), expected.getAlpha()) && near (actual.getRed(), expected.getRed())
        && near (actual.getGreen(), expected.getGreen()) && near (actual.getBlue(), expected.getBlue()))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "colour " << actual.toDisplayString (true) << ", expected "
                                         << expected.toDisplayString (true);
}

// What a colour looks like painted over an opaque background.
inline juce::Colour over (juce::Colour background, juce::Colour colour)
{
    return background.overlaidWith (colour);
}

// The colour of the most opaque pixel in an area: over a transparent image, the ink a shape or a
// text was drawn with, whatever its antialiasing.
inline juce::Colour inkIn (const juce::Image& image, juce::Rectangle<int> area)
{
    juce::Colour best = juce::Colours::transparentBlack;
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (const auto pixel = image.getPixelAt (x, y); pixel.getAlpha() > best.getAlpha())
                best = pixel;
    return best;
}

// The highest red level in an area as seen over black: for light text on a dark ground, how bright
// its fully covered strokes are. Palette text colours are near grey, so red stands for all three.
inline int peakRedOverBlack (const juce::Image& image, juce::Rectangle<int> area)
{
    int peak = 0;
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            peak = juce::jmax (peak, (int) juce::Colours::black.overlaidWith (image.getPixelAt (x, y)).getRed());
    return peak;
}

// Whether the ink in an area is the expected colour; its coverage (alpha) does not count.
inline ::testing::AssertionResult inkMatches (const juce::Image& image, juce::Rectangle<int> area, juce::Colour expected)
{
    const auto ink = inkIn (image, area);
    if (ink.getAlpha() == 0)
        return ::testing::AssertionFailure() << "no ink in " << area.toString();
    return coloursMatch (ink.withAlpha (expected.getAlpha()), expected, 4);
}

// The component painted whole over an opaque background, as its parent would lie behind it.
inline juce::Image paintOver (juce::Component& component, juce::Colour background)
{
    juce::Image image (juce::Image::ARGB, juce::jmax (1, component.getWidth()), juce::jmax (1, component.getHeight()), false);
    image.clear (image.getBounds(), background);
    juce::Graphics g (image);
    component.paintEntireComponent (g, true);
    return image;
}

// Two pictures of the same size, pixel for pixel; the failure names the first pixel that differs.
// After a paint clipped to `painted`, JUCE's rasteriser covers a path that runs on past the clip's
// right edge by 255/256 in the clip's last column, so a level of difference is allowed there.
inline ::testing::AssertionResult samePicture (const juce::Image& actual, const juce::Image& expected,
                                               juce::Rectangle<int> painted = {})
{
    if (actual.getBounds() != expected.getBounds())
        return ::testing::AssertionFailure() << "sizes differ";
    const auto differs = [&] (int x, int y)
    {
        const auto a = actual.getPixelAt (x, y), e = expected.getPixelAt (x, y);
        if (x != painted.getRight() - 1 || y < painted.getY() || y >= painted.getBottom())
            return a != e;
        return ! coloursMatch (a, e, 1) || a.getAlpha() != e.getAlpha();
    };
    for (int y = 0; y < expected.getHeight(); ++y)
        for (int x = 0; x < expected.getWidth(); ++x)
            if (differs (x, y))
                return ::testing::AssertionFailure() << "at " << x << ", " << y << ": "
                                                     << actual.getPixelAt (x, y).toDisplayString (true) << " instead of "
                                                     << expected.getPixelAt (x, y).toDisplayString (true);
    return ::testing::AssertionSuccess();
}

inline bool hasInk (const juce::Image& image, juce::Rectangle<int> area)
{
    return inkIn (image, area).getAlpha() > 0;
}

// Counts repaint requests of a component without a window: JUCE hands every repaint of a visible
// component to its cached image first. The component owns the counter; while it is attached the
// component paints nothing, so attach it only to count.
class RepaintCounter : public juce::CachedComponentImage
{
public:
    static RepaintCounter& attachTo (juce::Component& component)
    {
        auto* counter = new RepaintCounter();
        component.setCachedComponentImage (counter);
        counter->count = 0;
        return *counter;
    }

    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { ++count; return true; }
    bool invalidate (const juce::Rectangle<int>&) override { ++count; return true; }
    void releaseResources() override {}

    int count = 0;
};
} // namespace crv::ui::testing
