#include "ChipButton.h"
#include "ChipIcon.h"
#include "Fonts.h"
#include "LookTestSupport.h"
#include "Palette.h"

#include <gtest/gtest.h>

namespace
{
using namespace crv::ui;
using namespace crv::ui::testing;

int titleWidth (const juce::String& text) { return textWidthInt (makeFont (12.5f, juce::Font::plain, 0.0f), text); }
int subtitleWidth (const juce::String& text)
{
    return textWidthInt (makeFont (7.75f, juce::Font::plain, 0.14f), text.toUpperCase());
}

TEST (ChipButton, PreferredWidthFollowsTheWiderLine)
{
    struct Case
    {
        const char* title;
        const char* subtitle;
        int expected;
    };
    const Case cases[] = {
        { "", "", 30 },
        { "", "a subtitle alone", 30 }, // icon-only whatever the subtitle
        { "Night Drive.mp4", "", titleWidth ("Night Drive.mp4") + 52 },
        { "Night Drive.mp4", "1:20", titleWidth ("Night Drive.mp4") + 52 },
        { "Pad", "a long lower-case subtitle", subtitleWidth ("a long lower-case subtitle") + 52 },
    };
    for (const auto& c : cases)
    {
        ChipButton chip (ChipIcon::video);
        chip.setText (c.title, c.subtitle);
        EXPECT_EQ (chip.getPreferredWidth(), c.expected) << c.title << " / " << c.subtitle;
    }

    // The subtitle is measured as it is shown, in capitals, which are wider than small letters.
    EXPECT_GT (subtitleWidth ("abc"), textWidthInt (makeFont (7.75f, juce::Font::plain, 0.14f), "abc"));
}

TEST (ChipButton, SetTextRepaintsOnlyOnChange)
{
    ChipButton chip (ChipIcon::waveform);
    chip.setBounds (0, 0, 160, 36);
    chip.setVisible (true);
    chip.setText ("Pad.wav", "12.0 s");

    auto& repaints = RepaintCounter::attachTo (chip);
    chip.setText ("Pad.wav", "12.0 s");
    EXPECT_EQ (repaints.count, 0);
    chip.setText ("Pad.wav", "12.5 s");
    EXPECT_EQ (repaints.count, 1);
    EXPECT_EQ (chip.getSubtitle(), "12.5 s");
}

// A chip of 160 x 36 with a title; (154, 18) lies in its right margin, clear of icon and text.
struct ChipStates : ::testing::Test
{
    ChipStates()
    {
        chip.setBounds (0, 0, 160, 36);
        chip.setVisible (true);
        chip.setText ("Night Drive.mp4", "");
    }

    juce::Colour marginPixel() { return paintToImage (chip).getPixelAt (154, 18); }

    ChipButton chip { ChipIcon::video };
};

TEST_F (ChipStates, BackgroundOnlyUnderTheMouseAndDarkerWhileHeld)
{
    EXPECT_TRUE (coloursMatch (marginPixel(), juce::Colours::transparentBlack, 0));

    mouseEnter (chip, { 80, 18 });
    EXPECT_TRUE (coloursMatch (marginPixel(), Palette::surface, 0));

    mouseDown (chip, { 80, 18 });
    EXPECT_TRUE (coloursMatch (marginPixel(), Palette::surfaceHover, 0));

    mouseUp (chip, { 80, 18 });
    mouseExit (chip, { 200, 18 });
    EXPECT_TRUE (coloursMatch (marginPixel(), juce::Colours::transparentBlack, 0));
}

TEST_F (ChipStates, ClickReachesOnClick)
{
    int clicks = 0;
    chip.onClick = [&clicks] { ++clicks; };
    mouseEnter (chip, { 80, 18 });
    mouseDown (chip, { 80, 18 });
    EXPECT_EQ (clicks, 0); // a chip fires on release, like any JUCE button
    mouseUp (chip, { 80, 18 });
    EXPECT_EQ (clicks, 1);
}

TEST_F (ChipStates, TitleColourDependsOnSubtitleAndHover)
{
    const juce::Rectangle<int> titleArea (38, 0, 160 - 38 - 14, 20);

    // Without a subtitle the title is dim until the mouse is over the chip.
    EXPECT_TRUE (inkMatches (paintToImage (chip), titleArea.withHeight (36), Palette::textDim));

    // With one it is always in text colour, and the subtitle hangs below in the faint colour.
    chip.setText ("Night Drive.mp4", "0:42 / 3:10");
    const auto image = paintToImage (chip);
    EXPECT_TRUE (inkMatches (image, titleArea, Palette::text));
    EXPECT_TRUE (inkMatches (image, { 38, 22, 100, 12 }, Palette::textFaint));
    EXPECT_FALSE (hasInk (image, { 38, 0, 100, 2 })); // the title starts 2 px below the top
}

TEST_F (ChipStates, LongTitleStopsAtTheRightMargin)
{
    chip.setText ("A very long file name that cannot possibly fit into the chip.mp4", "");
    const auto image = paintToImage (chip);
    EXPECT_FALSE (hasInk (image, { 160 - 14, 0, 14, 36 }));
    EXPECT_TRUE (hasInk (image, { 160 - 26, 0, 12, 36 })); // the ellipsis reaches the text area's edge
}

TEST (ChipButton, IconOnlyChipCentresItsIcon)
{
    ChipButton chip (ChipIcon::cross);
    chip.setBounds (0, 0, 31, 31);
    chip.setVisible (true);

    auto image = paintToImage (chip);
    // The cross spans 6.4 px around the centre, whatever the chip's size.
    EXPECT_TRUE (inkMatches (image, { 12, 12, 7, 7 }, Palette::textFaint));
    EXPECT_FALSE (hasInk (image, { 0, 0, 31, 10 }));
    EXPECT_FALSE (hasInk (image, { 0, 21, 31, 10 }));

    mouseEnter (chip, { 15, 15 });
    image = paintToImage (chip);
    // Under the mouse the icon turns from faint (brightness 0.38) to text colour (0.9).
    EXPECT_GT (image.getPixelAt (15, 15).getBrightness(), 0.8f);
    EXPECT_TRUE (coloursMatch (image.getPixelAt (15, 3), Palette::surface, 0));
}

TEST (ChipIcon, EveryKindDrawsAroundTheCentreAndUnknownKindsNothing)
{
    struct Case
    {
        int kind;
        juce::Rectangle<int> extent; // where the icon's ink lies around a centre of (20, 20)
    };
    const Case cases[] = {
        { ChipIcon::video, { 12, 14, 16, 12 } },
        { ChipIcon::waveform, { 13, 13, 14, 14 } },
        { ChipIcon::cross, { 16, 16, 8, 8 } },
        { ChipIcon::list, { 12, 13, 16, 15 } },
    };
    for (const auto& c : cases)
    {
        // The same icon in a small and a large area: its size does not depend on the area.
        for (const auto& area : { juce::Rectangle<float> (10, 10, 20, 20), juce::Rectangle<float> (0, 0, 40, 40) })
        {
            const auto image = drawToImage (40, 40, [&] (juce::Graphics& g) { drawChipIcon (g, c.kind, area, Palette::text); });
            EXPECT_TRUE (inkMatches (image, c.extent, Palette::text)) << c.kind;
            for (int y = 0; y < 40; ++y)
                for (int x = 0; x < 40; ++x)
                    if (! c.extent.contains (x, y)) {
                        ASSERT_EQ (image.getPixelAt (x, y).getAlpha(), 0) << "kind " << c.kind << " at " << x << "," << y; }
        }
    }

    const auto image = drawToImage (40, 40, [] (juce::Graphics& g) { drawChipIcon (g, 4, { 0, 0, 40, 40 }, Palette::text); });
    EXPECT_FALSE (hasInk (image, image.getBounds()));
}
} // namespace
