#include "Fonts.h"
#include "LookAndFeel.h"
#include "LookTestSupport.h"
#include "Palette.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace crv::ui;
using namespace crv::ui::testing;
constexpr float pi = juce::MathConstants<float>::pi;

struct Look : ::testing::Test
{
    crv::ui::LookAndFeel lookAndFeel;
};

TEST_F (Look, TooltipsOpenTowardsTheMiddleAndStayInsideTheArea)
{
    const juce::String tip = "Load a video (or drop one on the stage)";
    const auto w = textWidthInt (makeFont (11.5f, juce::Font::plain, 0.0f), tip) + 22;
    const juce::Rectangle<int> screen (0, 0, 1280, 800);
    const juce::Rectangle<int> offset (100, 50, 800, 600); // a second monitor, centre (500, 350)

    struct Case
    {
        const char* where;
        juce::Rectangle<int> area;
        juce::Point<int> mouse;
        juce::Rectangle<int> expected;
    };
    const Case cases[] = {
        { "top left", screen, { 10, 10 }, { 26, 18, w, 26 } },
        { "top right", screen, { 1279, 5 }, { 1279 - w - 12, 13, w, 26 } },
        { "bottom left", screen, { 5, 799 }, { 21, 765, w, 26 } },
        { "bottom right", screen, { 1270, 790 }, { 1270 - w - 12, 756, w, 26 } },
        { "exact centre", screen, { 640, 400 }, { 656, 408, w, 26 } },
        { "left edge", screen, { 0, 300 }, { 16, 308, w, 26 } },
        { "bottom edge", screen, { 700, 800 }, { 700 - w - 12, 766, w, 26 } },
        { "offset top left", offset, { 110, 60 }, { 126, 68, w, 26 } },
        { "offset bottom right", offset, { 895, 645 }, { 895 - w - 12, 611, w, 26 } },
        { "left of the area", offset, { -50, -20 }, { 100, 50, w, 26 } }, // clamped in
        { "right of the area", offset, { 2000, 2000 }, { 900 - w, 650 - 26, w, 26 } },
        { "narrower than the tip", { 0, 0, 100, 800 }, { 90, 10 }, { 0, 18, 100, 26 } },
        { "lower than the tip", { 0, 0, 1280, 20 }, { 10, 15 }, { 26, 0, w, 20 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (lookAndFeel.getTooltipBounds (tip, c.mouse, c.area), c.expected) << c.where;
}

TEST_F (Look, TabsAskForTheirCapitalisedTextPlus34)
{
    juce::TabbedButtonBar bar (juce::TabbedButtonBar::TabsAtTop);
    bar.setLookAndFeel (&lookAndFeel);
    const char* names[] = { "Scan & MIDI", "CC Map", "Grains", "Modulation", "x" };
    for (const auto* name : names)
        bar.addTab (name, juce::Colours::transparentBlack, -1);

    int total = 0;
    for (int i = 0; i < bar.getNumTabs(); ++i)
    {
        const auto expected = textWidthInt (makeFont (9.25f, juce::Font::plain, 0.14f), juce::String (names[i]).toUpperCase()) + 34;
        EXPECT_EQ (lookAndFeel.getTabButtonBestWidth (*bar.getTabButton (i), 34), expected) << names[i];
        total += expected;
    }
    // Measured in capitals, which are wider than small letters.
    EXPECT_GT (lookAndFeel.getTabButtonBestWidth (*bar.getTabButton (4), 34),
               textWidthInt (makeFont (9.25f, juce::Font::plain, 0.14f), "x") + 34);

    // The tab bar lays its buttons out at those widths when they fit.
    bar.setBounds (0, 0, total + 100, 34);
    for (int i = 0; i < bar.getNumTabs(); ++i)
        EXPECT_EQ (bar.getTabButton (i)->getWidth(), lookAndFeel.getTabButtonBestWidth (*bar.getTabButton (i), 34)) << names[i];
    bar.setLookAndFeel (nullptr);
}

TEST_F (Look, ComboBoxTextLeavesRoomForTheArrow)
{
    struct Case
    {
        int width, height;
        juce::Rectangle<int> expected;
    };
    for (const auto& c : { Case { 116, 24, { 8, 0, 90, 24 } }, Case { 98, 24, { 8, 0, 72, 24 } }, Case { 20, 18, { 8, 0, 0, 18 } } })
    {
        juce::ComboBox box;
        box.setLookAndFeel (&lookAndFeel);
        box.addItemList ({ "Low-pass", "High-pass", "Band-pass" }, 1);
        box.setBounds (0, 0, c.width, c.height);
        auto* label = dynamic_cast<juce::Label*> (box.getChildComponent (0));
        ASSERT_NE (label, nullptr);
        EXPECT_EQ (label->getBounds(), c.expected) << c.width;
        EXPECT_FLOAT_EQ (label->getFont().getHeight(), 11.5f);
        EXPECT_EQ (label->getFont().getTypefacePtr()->getName(), "Outfit");
        EXPECT_FLOAT_EQ (label->getMinimumHorizontalScale(), 0.8f);
        box.setLookAndFeel (nullptr);
    }
}

// A rotary knob set up as the parameter panel sets its knobs up.
struct Knob
{
    Knob (crv::ui::LookAndFeel& lookAndFeel, double minimum, double maximum, double value, int size = 48)
    {
        slider.setLookAndFeel (&lookAndFeel);
        slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        slider.setRotaryParameters (1.25f * pi, 2.75f * pi, true);
        slider.setRange (minimum, maximum);
        slider.setValue (value, juce::dontSendNotification);
        slider.setBounds (0, 0, size, size);
    }
    ~Knob() { slider.setLookAndFeel (nullptr); }

    crv::ui::LookAndFeel::KnobGeometry geometry()
    {
        const auto rotary = slider.getRotaryParameters();
        return crv::ui::LookAndFeel::knobGeometry (slider.getLocalBounds().toFloat(), (float) slider.valueToProportionOfLength (slider.getValue()),
                                                   rotary.startAngleRadians, rotary.endAngleRadians, slider);
    }

    // The pixel on the ring at a JUCE angle (clockwise from twelve o'clock).
    juce::Point<int> ringPixel (float angle)
    {
        const auto g = geometry();
        return juce::Point<float> (g.centre.x + g.radius * std::sin (angle), g.centre.y - g.radius * std::cos (angle)).toInt();
    }

    juce::Slider slider;
};

TEST_F (Look, KnobValueArcStartsAtZeroOrAtTheStart)
{
    const auto start = 1.25f * pi;
    const auto end = 2.75f * pi;
    const auto twelve = 2.0f * pi;
    struct Case
    {
        double minimum, maximum, value;
        bool arc;
        float origin, valueAngle;
    };
    const Case cases[] = {
        { -24, 24, 0, false, twelve, twelve },                   // a centred zero: no arc at all
        { -24, 24, 12, true, twelve, twelve + 0.375f * pi },     // above: clockwise from twelve o'clock
        { -24, 24, -12, true, twelve, twelve - 0.375f * pi },    // below: anticlockwise
        { -1, 1, 0.004, false, twelve, twelve + 0.003f * pi },   // within 0.01 rad of the origin
        { 0, 1, 0.5, true, start, twelve },                      // unipolar: always from the start
        { 0, 1, 0, false, start, start },
        { 0, 1, 1, true, start, end },
        { 0, 24, 0, false, start, start },                      // zero at an end is not bipolar
    };
    for (const auto& c : cases)
    {
        Knob knob (lookAndFeel, c.minimum, c.maximum, c.value);
        const auto g = knob.geometry();
        EXPECT_EQ (g.hasValueArc, c.arc) << c.minimum << ".." << c.maximum << " at " << c.value;
        EXPECT_NEAR (g.originAngle, c.origin, 1.0e-4f) << c.value;
        EXPECT_NEAR (g.valueAngle, c.valueAngle, 1.0e-4f) << c.value;
        EXPECT_FLOAT_EQ (g.diameter, 42.0f);
        EXPECT_EQ (g.centre, juce::Point<float> (24.0f, 24.0f));
    }
}

TEST_F (Look, KnobDrawsItsValueArcInHighlightAndTheRestAsTrack)
{
    // Where both strokes cover a pixel, the arc (highlight at 0.85 when not under the mouse) lies
    // over the track.
    const auto arc = Palette::track.overlaidWith (Palette::highlight.withAlpha (0.85f));
    const auto pixel = [] (Knob& knob, float angle) { return juce::Rectangle<int> (1, 1).withPosition (knob.ringPixel (angle)); };

    Knob above (lookAndFeel, -24, 24, 12);
    auto image = paintToImage (above.slider);
    EXPECT_TRUE (coloursMatch (inkIn (image, pixel (above, 2.0f * pi + 0.6f)), arc, 2)); // clockwise of twelve
    EXPECT_TRUE (coloursMatch (inkIn (image, pixel (above, 2.0f * pi - 0.6f)), Palette::track, 2));

    Knob below (lookAndFeel, -24, 24, -12);
    image = paintToImage (below.slider);
    EXPECT_TRUE (coloursMatch (inkIn (image, pixel (below, 2.0f * pi - 0.6f)), arc, 2)); // anticlockwise
    EXPECT_TRUE (coloursMatch (inkIn (image, pixel (below, 2.0f * pi + 0.6f)), Palette::track, 2));

    // The gap at the bottom stays empty.
    EXPECT_FALSE (hasInk (image, juce::Rectangle<int> (5, 5).withCentre (below.ringPixel (pi))));

    Knob centred (lookAndFeel, -24, 24, 0);
    image = paintToImage (centred.slider);
    EXPECT_TRUE (coloursMatch (inkIn (image, pixel (centred, 2.0f * pi + 0.6f)), Palette::track, 2));
    EXPECT_TRUE (coloursMatch (inkIn (image, pixel (centred, 2.0f * pi - 0.6f)), Palette::track, 2));
}

TEST_F (Look, DisabledKnobIsDrawnAtAlpha035)
{
    // A 48 px knob's ring (radius 21 round (24, 24)) runs along pixel edges at three and nine
    // o'clock: pixels (45, 24) and (2, 24) lie 0.75 px of their width inside the 1.5 px track and
    // 0.95 px inside the 1.9 px arc.
    Knob knob (lookAndFeel, -1, 1, 1); // an arc from twelve o'clock to the end of the sweep
    const juce::Rectangle<int> arcPixel (45, 24, 1, 1), trackPixel (2, 24, 1, 1), text (12, 18, 24, 12);
    const auto drawn = [] (float alpha)
    {
        return juce::Colours::transparentBlack.overlaidWith (Palette::track.withAlpha (0.75f * alpha))
            .overlaidWith (Palette::highlight.withAlpha (0.95f * 0.85f * alpha));
    };

    const auto enabled = paintToImage (knob.slider);
    knob.slider.setEnabled (false);
    const auto disabled = paintToImage (knob.slider);

    // (JUCE's rasteriser rounds coverage a little, hence the tolerances.)
    EXPECT_TRUE (coloursMatch (inkIn (enabled, arcPixel), drawn (1.0f), 8));
    EXPECT_TRUE (coloursMatch (inkIn (disabled, arcPixel), drawn (0.35f), 8));
    const auto trackAlpha = (float) inkIn (enabled, trackPixel).getAlpha();
    EXPECT_NEAR (trackAlpha, 0.75f * 255, 8);
    EXPECT_NEAR (inkIn (disabled, trackPixel).getAlpha(), 0.35f * trackAlpha, 2);
    EXPECT_TRUE (coloursMatch (inkIn (disabled, trackPixel).withAlpha (1.0f), Palette::track, 3));

    // The value text ("+100%", textDim at 0.62) fades the same way.
    const auto textAlpha = (float) inkIn (enabled, text).getAlpha();
    EXPECT_GT (textAlpha, 0.5f * 0.62f * 255);
    EXPECT_LE (textAlpha, 0.62f * 255 + 1);
    EXPECT_NEAR (inkIn (disabled, text).getAlpha(), 0.35f * textAlpha, 2);
    EXPECT_TRUE (inkMatches (disabled, text, Palette::textDim));
}

TEST_F (Look, KnobValueTextShrinksToFitInsideTheRing)
{
    const auto widthAt = [] (const juce::String& text, float size) { return textWidth (makeFont (size, juce::Font::plain, 0.0f), text); };
    struct Case
    {
        const char* text;
        float diameter;
        float largest; // 0.24 d within 8.5 ... 11
    };
    const Case cases[] = {
        { "5", 34, 8.5f },            // 0.24 x 34 = 8.16, raised to the minimum
        { "12%", 42, 10.08f },
        { "0%", 60, 11.0f },
        { "6.0 kHz", 42, 10.08f },
        { "-12.00 st", 42, 10.08f },
        { "10.00 s", 34, 8.5f },
        { "Minor Pentatonic", 34, 8.5f }, // far too wide: the floor
    };
    for (const auto& c : cases)
    {
        const auto size = crv::ui::LookAndFeel::knobValueTextHeight (c.text, c.diameter);
        const auto limit = c.diameter - 9.0f;
        EXPECT_GE (size, 7.5f) << c.text;
        EXPECT_LE (size, c.largest) << c.text;
        if (size > 7.5f)
        {
            EXPECT_LE (widthAt (c.text, size), limit) << c.text; // fits ...
        }
        if (size < c.largest)
        {
            EXPECT_GT (widthAt (c.text, size + 0.5f), limit) << c.text; // ... at the largest step that does
            EXPECT_NEAR (std::fmod (c.largest - size, 0.5f), 0.0f, 1.0e-4f) << c.text;
        }
    }
    EXPECT_FLOAT_EQ (crv::ui::LookAndFeel::knobValueTextHeight ("5", 34), 8.5f);
    EXPECT_FLOAT_EQ (crv::ui::LookAndFeel::knobValueTextHeight ("Minor Pentatonic", 34), 7.5f);
}

TEST_F (Look, TogglesShowTheirStateAndFadeWhenDisabled)
{
    juce::ToggleButton toggle ("Ping-Pong");
    toggle.setLookAndFeel (&lookAndFeel);
    toggle.setBounds (0, 0, 100, 24);
    toggle.setVisible (true);
    const auto indicator = juce::Rectangle<int> (1, 1).withPosition (11, 12); // (R.x + 11, centre)

    toggle.setToggleState (true, juce::dontSendNotification);
    auto image = paintToImage (toggle);
    EXPECT_TRUE (coloursMatch (image.getPixelAt (11, 12), Palette::highlight, 2));
    EXPECT_TRUE (coloursMatch (image.getPixelAt (90, 4), Palette::surface, 0));
    EXPECT_GT (peakRedOverBlack (image, { 20, 0, 56, 24 }), 0xC8); // text (0xE6) when on

    toggle.setToggleState (false, juce::dontSendNotification);
    image = paintToImage (toggle);
    EXPECT_TRUE (coloursMatch (image.getPixelAt (11, 12), Palette::surface, 0)); // a ring, empty inside
    EXPECT_LT (peakRedOverBlack (image, indicator.expanded (3)), 0x61 + 2);
    EXPECT_GT (peakRedOverBlack (image, indicator.expanded (3)), 0x40);
    EXPECT_LT (peakRedOverBlack (image, { 20, 0, 56, 24 }), 0x9C + 2); // dim text when off

    mouseEnter (toggle, { 50, 12 });
    EXPECT_TRUE (coloursMatch (paintToImage (toggle).getPixelAt (90, 4), Palette::surfaceHover, 0));
    mouseExit (toggle, { 150, 12 });

    toggle.setEnabled (false);
    image = paintToImage (toggle);
    EXPECT_NEAR (image.getPixelAt (90, 4).getAlpha(), 0.4f * 255, 1);
    EXPECT_TRUE (coloursMatch (image.getPixelAt (90, 4).withAlpha ((juce::uint8) 255), Palette::surface, 1));
    toggle.setLookAndFeel (nullptr);
}

TEST_F (Look, ButtonBackgroundOnlyWhenHighlightedOnOrDown)
{
    juce::TextButton button ("Save");
    button.setBounds (0, 0, 80, 26);
    const auto background = [&] (bool highlighted, bool down)
    {
        return drawToImage (80, 26, [&] (juce::Graphics& g)
                            { lookAndFeel.drawButtonBackground (g, button, juce::Colours::red, highlighted, down); })
            .getPixelAt (40, 4);
    };
    EXPECT_EQ (background (false, false).getAlpha(), 0);
    EXPECT_TRUE (coloursMatch (background (true, false), Palette::surface, 0));
    EXPECT_TRUE (coloursMatch (background (true, true), Palette::surfaceHover, 0));
    button.setToggleState (true, juce::dontSendNotification);
    EXPECT_TRUE (coloursMatch (background (false, false), Palette::surface, 0));
    // Half a pixel in: the outer ring of pixels is only partly covered.
    EXPECT_LT (drawToImage (80, 26, [&] (juce::Graphics& g) { lookAndFeel.drawButtonBackground (g, button, {}, false, false); })
                   .getPixelAt (40, 0).getAlpha(), 200);
}

TEST_F (Look, ScrollbarIsAThinCentredThumb)
{
    juce::ScrollBar bar (false);
    const auto image = drawToImage (100, 6, [&] (juce::Graphics& g)
                                    { lookAndFeel.drawScrollbar (g, bar, 0, 0, 100, 6, false, 10, 50, false, false); });
    // 1.5 px of space above and below a 3 px thumb.
    EXPECT_EQ (image.getPixelAt (30, 0).getAlpha(), 0);
    EXPECT_NEAR (image.getPixelAt (30, 1).getAlpha(), 128, 3);
    EXPECT_TRUE (coloursMatch (image.getPixelAt (30, 2), Palette::track, 0));
    EXPECT_TRUE (coloursMatch (image.getPixelAt (30, 3), Palette::track, 0));
    EXPECT_NEAR (image.getPixelAt (30, 4).getAlpha(), 128, 3);
    EXPECT_EQ (image.getPixelAt (30, 5).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (5, 3).getAlpha(), 0); // no track outside the thumb

    const auto hovered = drawToImage (100, 6, [&] (juce::Graphics& g)
                                      { lookAndFeel.drawScrollbar (g, bar, 0, 0, 100, 6, false, 10, 50, true, false); });
    EXPECT_TRUE (coloursMatch (hovered.getPixelAt (30, 2), Palette::track.brighter (0.3f), 0));
}

TEST_F (Look, PopupMenuItems)
{
    const juce::Rectangle<int> area (0, 0, 200, 24);
    const auto item = [&] (bool active, bool highlighted, bool ticked, bool subMenu, const juce::Colour* colour = nullptr)
    {
        return drawToImage (200, 24, [&] (juce::Graphics& g)
                            { lookAndFeel.drawPopupMenuItem (g, area, false, active, highlighted, ticked, subMenu, "Minor Pentatonic", {}, nullptr, colour); });
    };
    const juce::Rectangle<int> textArea (26, 1, 100, 22);

    auto image = item (true, true, false, false);
    EXPECT_TRUE (coloursMatch (image.getPixelAt (6, 12), Palette::surfaceHover, 0));
    EXPECT_TRUE (coloursMatch (image.getPixelAt (3, 12), juce::Colours::transparentBlack, 0)); // 4 px in

    image = item (false, true, false, false); // highlighted but inactive: no fill, faint text
    EXPECT_EQ (image.getPixelAt (6, 12).getAlpha(), 0);
    EXPECT_TRUE (inkMatches (image, textArea, Palette::textFaint));

    image = item (true, false, true, false); // ticked: a dot and full text colour
    EXPECT_TRUE (coloursMatch (image.getPixelAt (15, 12), Palette::highlight, 2));
    EXPECT_TRUE (inkMatches (image, textArea, Palette::text));

    image = item (true, false, false, false);
    EXPECT_FALSE (hasInk (image, { 0, 0, 24, 24 }));
    EXPECT_LE (inkIn (image, textArea).getAlpha(), juce::roundToInt (0.82f * 255) + 1); // resting text at 0.82

    const auto red = juce::Colours::red;
    EXPECT_TRUE (inkMatches (item (true, false, false, false, &red), textArea, red));

    image = item (true, false, false, true);
    EXPECT_TRUE (inkMatches (image, { 186, 8, 6, 8 }, Palette::textFaint)); // the sub-menu chevron

    const auto separator = [&] (int width)
    {
        return drawToImage (200, 9, [&] (juce::Graphics& g)
                            { lookAndFeel.drawPopupMenuItem (g, { 0, 0, width, 9 }, true, true, false, false, false, {}, {}, nullptr, nullptr); });
    };
    image = separator (200);
    EXPECT_TRUE (coloursMatch (image.getPixelAt (100, 4), Palette::outline.brighter (0.2f), 0));
    EXPECT_EQ (image.getPixelAt (9, 4).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (190, 4).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (100, 3).getAlpha(), 0);
    image = separator (18);
    EXPECT_FALSE (hasInk (image, image.getBounds()));
}

TEST_F (Look, MenuBackgroundTooltipAndHeaders)
{
    auto image = drawToImage (120, 60, [&] (juce::Graphics& g) { lookAndFeel.drawPopupMenuBackground (g, 120, 60); });
    EXPECT_TRUE (coloursMatch (image.getPixelAt (60, 30), popupMenuBackground, 0));
    EXPECT_TRUE (coloursMatch (image.getPixelAt (0, 30), Palette::outline.brighter (0.15f), 0));
    EXPECT_TRUE (coloursMatch (image.getPixelAt (119, 59), Palette::outline.brighter (0.15f), 0));

    image = drawToImage (200, 26, [&] (juce::Graphics& g) { lookAndFeel.drawTooltip (g, "Grain Size", 200, 26); });
    EXPECT_TRUE (coloursMatch (image.getPixelAt (5, 13), Palette::surface, 0));
    EXPECT_TRUE (coloursMatch (image.getPixelAt (100, 0), Palette::outline.brighter (0.2f), 0));
    EXPECT_TRUE (coloursMatch (image.getPixelAt (199, 13), Palette::outline.brighter (0.2f), 0));
    EXPECT_GT (peakRedOverBlack (image, { 60, 5, 80, 16 }), 0x80);
    EXPECT_LE (peakRedOverBlack (image, { 60, 5, 80, 16 }), 0x9C + 2); // dim text, centred
    EXPECT_LE (peakRedOverBlack (image, { 2, 2, 40, 22 }), Palette::surface.getRed());

    image = drawToImage (200, 20, [&] (juce::Graphics& g) { lookAndFeel.drawPopupMenuSectionHeader (g, { 0, 0, 200, 20 }, "Scales"); });
    EXPECT_FALSE (hasInk (image, { 0, 0, 14, 20 }));
    EXPECT_TRUE (inkMatches (image, { 14, 0, 60, 20 }, Palette::textFaint));
}

TEST_F (Look, ComboBoxSurfaceAndArrow)
{
    juce::ComboBox box;
    box.setBounds (0, 0, 116, 24);
    const auto image = drawToImage (116, 24, [&] (juce::Graphics& g) { lookAndFeel.drawComboBox (g, 116, 24, false, 0, 0, 0, 0, box); });
    EXPECT_TRUE (coloursMatch (image.getPixelAt (50, 12), Palette::surface, 0));
    EXPECT_TRUE (coloursMatch (image.getPixelAt (104, 13), Palette::surface.overlaidWith (Palette::textFaint), 60));
    EXPECT_LE (peakRedOverBlack (image, { 100, 8, 9, 9 }), 0x61 + 2);
    EXPECT_GT (peakRedOverBlack (image, { 100, 8, 9, 9 }), 0x45);

    const auto down = drawToImage (116, 24, [&] (juce::Graphics& g) { lookAndFeel.drawComboBox (g, 116, 24, true, 0, 0, 0, 0, box); });
    EXPECT_TRUE (coloursMatch (down.getPixelAt (50, 12), Palette::surfaceHover, 0));
    EXPECT_GT (peakRedOverBlack (down, { 100, 8, 9, 9 }), 0x61 + 10); // textDim while pressed
}

TEST_F (Look, FrontTabIsUnderlined)
{
    juce::TabbedButtonBar bar (juce::TabbedButtonBar::TabsAtTop);
    bar.setLookAndFeel (&lookAndFeel);
    bar.addTab ("Grains", juce::Colours::transparentBlack, -1);
    bar.addTab ("Effects", juce::Colours::transparentBlack, -1);
    bar.setBounds (0, 0, 400, 34);
    bar.setCurrentTabIndex (0);

    for (int i = 0; i < 2; ++i)
    {
        auto& tab = *bar.getTabButton (i);
        const auto image = paintToImage (tab);
        const auto underline = juce::Rectangle<int> (tab.getWidth() / 2 - 6, 34 - 6, 12, 3);
        if (i == 0)
        {
            EXPECT_TRUE (inkMatches (image, underline, Palette::highlight));
            EXPECT_TRUE (inkMatches (image, { 0, 0, tab.getWidth(), 28 }, Palette::text));
        }
        else
        {
            EXPECT_FALSE (hasInk (image, underline));
            EXPECT_LE (peakRedOverBlack (image, image.getBounds()), 0x61 + 2); // idle tabs are faint
        }
        EXPECT_EQ (image.getPixelAt (2, 2).getAlpha(), 0); // no tab shape
    }
    bar.setLookAndFeel (nullptr);
}
} // namespace
