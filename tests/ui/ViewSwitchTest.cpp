#include "Fonts.h"
#include "LookTestSupport.h"
#include "Palette.h"
#include "ViewSwitch.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using namespace crv::ui;
using namespace crv::ui::testing;

struct Switch : ::testing::Test
{
    Switch()
    {
        viewSwitch.setBounds (0, 0, viewSwitch.getPreferredWidth(), 30);
        viewSwitch.setVisible (true);
        viewSwitch.onChange = [this] (int index) { changes.push_back (index); };
    }

    juce::Point<float> centreOf (int index) { return viewSwitch.getSegmentBounds (index).getCentre(); }

    ViewSwitch viewSwitch { { "Video", "Granular" } };
    std::vector<int> changes;
};

TEST_F (Switch, SetIndexClampsAndCallsBackOnlyOnChange)
{
    struct Case
    {
        int start, request;
        bool notify;
        int selected;
        std::vector<int> calls;
    };
    const Case cases[] = {
        { 1, -3, true, 0, { 0 } },
        { 0, 7, true, 1, { 1 } },
        { 0, -3, true, 0, {} },  // clamps onto the selection: no change, no call
        { 1, 7, true, 1, {} },
        { 0, 1, false, 1, {} },  // the editor follows its view silently
        { 1, 1, true, 1, {} },
    };
    for (const auto& c : cases)
    {
        viewSwitch.setIndex (c.start, false);
        changes.clear();
        viewSwitch.setIndex (c.request, c.notify);
        EXPECT_EQ (viewSwitch.getIndex(), c.selected) << c.start << " -> " << c.request;
        EXPECT_EQ (changes, c.calls) << c.start << " -> " << c.request;
    }
}

TEST_F (Switch, PressPicksASegmentButNotTheRimOrTheSelection)
{
    mouseDown (viewSwitch, { 1.0f, 15.0f });  // left rim
    mouseDown (viewSwitch, { centreOf (1).x, 1.0f });  // top rim
    mouseDown (viewSwitch, centreOf (0));  // already selected
    EXPECT_TRUE (changes.empty());
    EXPECT_EQ (viewSwitch.getIndex(), 0);

    mouseDown (viewSwitch, centreOf (1));
    EXPECT_EQ (changes, std::vector<int> { 1 });
    EXPECT_EQ (viewSwitch.getIndex(), 1);
}

TEST_F (Switch, SegmentsShareAnyWidthInProportionToTheirLabels)
{
    const auto natural = [] (const char* label)
    { return (float) textWidthInt (makeFont (9.0f, juce::Font::plain, 0.14f), juce::String (label).toUpperCase()) + 30.0f; };
    const auto preferred = viewSwitch.getPreferredWidth();
    EXPECT_EQ ((float) preferred, 4.0f + natural ("Video") + natural ("Granular"));

    for (const int width : { preferred, 2 * preferred })
    {
        viewSwitch.setSize (width, 30);
        const auto first = viewSwitch.getSegmentBounds (0);
        const auto second = viewSwitch.getSegmentBounds (1);
        EXPECT_FLOAT_EQ (first.getX(), 2.0f);
        EXPECT_FLOAT_EQ (first.getY(), 2.0f);
        EXPECT_FLOAT_EQ (first.getHeight(), 26.0f);
        EXPECT_FLOAT_EQ (first.getRight(), second.getX());
        EXPECT_NEAR (second.getRight(), (float) width - 2.0f, 1.0e-3f);
        EXPECT_NEAR (first.getWidth() / second.getWidth(), natural ("Video") / natural ("Granular"), 1.0e-4f);
    }
    EXPECT_TRUE (viewSwitch.getSegmentBounds (2).isEmpty());
    EXPECT_TRUE (viewSwitch.getSegmentBounds (-1).isEmpty());
}

TEST_F (Switch, HoverFollowsTheMouseAndBrightensItsLabel)
{
    mouseMove (viewSwitch, centreOf (1));
    EXPECT_EQ (viewSwitch.getHoverIndex(), 1);

    // Label strokes peak near their colour's level: textFaint 0x61 idle, textDim 0x9C hovered.
    const auto second = viewSwitch.getSegmentBounds (1).toNearestInt();
    const auto hoveredPeak = peakRedOverBlack (paintToImage (viewSwitch), second);
    EXPECT_GT (hoveredPeak, 0x80);
    EXPECT_LE (hoveredPeak, 0x9C + 2);

    mouseMove (viewSwitch, { 1.0f, 1.0f });
    EXPECT_EQ (viewSwitch.getHoverIndex(), -1);
    mouseMove (viewSwitch, centreOf (0));
    mouseExit (viewSwitch, { -5.0f, 15.0f });
    EXPECT_EQ (viewSwitch.getHoverIndex(), -1);
    EXPECT_LE (peakRedOverBlack (paintToImage (viewSwitch), second), 0x61 + 2);
}

TEST_F (Switch, SelectedSegmentIsFilledAndTheStripTranslucent)
{
    const auto image = paintToImage (viewSwitch);
    const auto first = viewSwitch.getSegmentBounds (0);
    const auto second = viewSwitch.getSegmentBounds (1);
    // Just inside each segment's left edge, clear of the label and the rounded corners.
    EXPECT_TRUE (coloursMatch (image.getPixelAt ((int) first.getX() + 3, 15), Palette::surfaceHover, 1));
    EXPECT_TRUE (coloursMatch (image.getPixelAt ((int) second.getX() + 3, 15), Palette::surface.withAlpha (0.6f), 1));
    EXPECT_GT (peakRedOverBlack (image, first.toNearestInt()), 0xC0); // the selected label in text (0xE6)
}
} // namespace
