/*
 * Checks how text gets its typeface: from the embedded font data, from JUCE's default face when
 * that data is unusable, and from one Typefaces object shared by the look-and-feel instances alive
 * at the time. Weak and strong pointers are held side by side to see when the shared object goes
 * and whether it is loaded anew. The drawing helpers are tested by rendering into small images and
 * examining the pixels.
 */
#include "BinaryData.h"
#include "Fonts.h"
#include "LookAndFeel.h"
#include "LookTestSupport.h"
#include "Palette.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace
{
using namespace crv::ui;
using namespace crv::ui::testing;

TEST (Fonts, MakeFontUsesTheEmbeddedFacesByTheirOwnNames)
{
    struct Case
    {
        int styleFlags;
        const char* style;
    };
    // The third column of the rule is plain equality with bold: any further flag, as in bold with
    // italic, leads back to Regular, and no face is slanted.
    const Case cases[] = {
        { juce::Font::plain, "Regular" },
        { juce::Font::bold, "Bold" },
        { juce::Font::italic, "Regular" },                       // no synthetic italic
        { juce::Font::bold | juce::Font::italic, "Regular" },    // only exactly bold selects bold
    };
    for (const auto& c : cases)
    {
        const auto font = makeFont (16.0f, c.styleFlags, 0.14f);
        EXPECT_EQ (font.getTypefacePtr()->getName(), "Outfit") << c.styleFlags;
        EXPECT_EQ (font.getTypefacePtr()->getStyle(), c.style) << c.styleFlags;
        EXPECT_FALSE (font.isItalic()) << c.styleFlags;
        EXPECT_FLOAT_EQ (font.getHeight(), 16.0f);
        EXPECT_FLOAT_EQ (font.getExtraKerningFactor(), 0.14f);
    }
    // The two faces really differ: bold text is wider.
    EXPECT_GT (textWidth (makeFont (16.0f, juce::Font::bold, 0.0f), "Corvalune"),
               textWidth (makeFont (16.0f, juce::Font::plain, 0.0f), "Corvalune"));
}

TEST (Fonts, TheEmbeddedFilesAreTheOutfitReleases)
{
    // Exact byte counts, so exchanging either font file fails here and has to be a deliberate
    // step.
    EXPECT_EQ (BinaryData::OutfitRegular_ttfSize, 54912);
    EXPECT_EQ (BinaryData::OutfitBold_ttfSize, 55392);
}

TEST (Fonts, UnusableFontDataFallsBackToTheDefaultFace)
{
    const char garbage[] = "this is no TrueType file at all, just text";
    // Bad data must yield nullptr rather than a face that draws nothing. The cases run from plain
    // text through a file cut at 200 bytes and one short by a single byte to a valid file of
    // another kind and no data at all.
    EXPECT_EQ (detail::typefaceFromData (garbage, sizeof (garbage)), nullptr);
    EXPECT_EQ (detail::typefaceFromData (BinaryData::OutfitBold_ttf, 200), nullptr); // a cut-off file
    EXPECT_EQ (detail::typefaceFromData (BinaryData::OutfitBold_ttf, (size_t) BinaryData::OutfitBold_ttfSize - 1), nullptr);
    EXPECT_EQ (detail::typefaceFromData (BinaryData::iconmark_png, (size_t) BinaryData::iconmark_pngSize), nullptr);
    EXPECT_EQ (detail::typefaceFromData (nullptr, 0), nullptr);

    // The bold face unusable: bold requests get JUCE's default face in bold, same height and
    // kerning, while regular requests still get Outfit.
    const auto fallback = detail::fontFrom (nullptr, 16.0f, juce::Font::bold, 0.14f);
    EXPECT_TRUE (fallback.isBold());
    EXPECT_NE (fallback.getTypefacePtr()->getName(), "Outfit");
    EXPECT_FLOAT_EQ (fallback.getHeight(), 16.0f);
    EXPECT_FLOAT_EQ (fallback.getExtraKerningFactor(), 0.14f);
    EXPECT_FALSE (detail::fontFrom (nullptr, 16.0f, juce::Font::plain, 0.0f).isBold());

    const auto regular = detail::typefaceFromData (BinaryData::OutfitRegular_ttf, (size_t) BinaryData::OutfitRegular_ttfSize);
    ASSERT_NE (regular, nullptr);
    EXPECT_EQ (detail::fontFrom (regular, 12.0f, juce::Font::plain, 0.0f).getTypefacePtr()->getName(), "Outfit");

    // The fallback still draws text.
    const auto image = drawToImage (100, 24, [&] (juce::Graphics& g)
                                    {
                                        g.setColour (juce::Colours::white);
                                        g.setFont (fallback);
                                        g.drawText ("Grains", 0, 0, 100, 24, juce::Justification::centred, false);
                                    });
    EXPECT_TRUE (hasInk (image, image.getBounds()));
}

TEST (Fonts, LookAndFeelsShareTheTypefacesWhileAnyLives)
{
    // Weak, so that watching the shared object does not keep it alive and spoil the expiry check.
    std::weak_ptr<Typefaces> first;
    // A strong reference to the first face. It outlives the shared object on purpose: the old face
    // keeps its address, so the later comparison with the reloaded one cannot match through reused
    // memory.
    juce::Typeface::Ptr firstRegular;
    {
        auto one = std::make_unique<crv::ui::LookAndFeel>();
        {
            // This local owner must be gone before the look-and-feels are destroyed, hence the
            // inner scope.
            const auto shared = getSharedTypefaces();
            ASSERT_NE (shared, nullptr);
            first = shared;
            firstRegular = shared->regular;
        }
        crv::ui::LookAndFeel two;
        EXPECT_EQ (getSharedTypefaces(), first.lock()); // two alive at once: one Typefaces
        // Destroys the instance that was made first, to show that the sharing does not depend on
        // the original creator.
        one.reset();
        EXPECT_FALSE (first.expired()); // the second still holds them
        EXPECT_EQ (makeFont (12.0f, juce::Font::plain, 0.0f).getTypefacePtr(), firstRegular);
    }
    EXPECT_TRUE (first.expired()); // gone with the last owner; a font made earlier keeps its own face

    crv::ui::LookAndFeel again;
    const auto reloaded = getSharedTypefaces();
    ASSERT_NE (reloaded->regular, nullptr);
    EXPECT_NE (reloaded->regular, firstRegular); // parsed afresh
    EXPECT_EQ (reloaded->regular->getName(), "Outfit");
    EXPECT_EQ (reloaded->bold->getStyle(), "Bold");
}

TEST (Fonts, LabelsKeepTheirSizeInOutfitRegular)
{
    crv::ui::LookAndFeel lookAndFeel;
    juce::Label label;
    // Bold is asked for so that the result can differ: the look and feel keeps the height of 15
    // but replaces the weight with Regular.
    label.setFont (juce::Font (15.0f, juce::Font::bold));
    const auto font = lookAndFeel.getLabelFont (label);
    EXPECT_FLOAT_EQ (font.getHeight(), 15.0f);
    EXPECT_EQ (font.getTypefacePtr()->getName(), "Outfit");
    EXPECT_EQ (font.getTypefacePtr()->getStyle(), "Regular");
    EXPECT_FLOAT_EQ (font.getExtraKerningFactor(), 0.0f);
}

TEST (Fonts, CapsTextIsTheUpperCasedTextInTheKernedLabelFont)
{
    const auto draw = [] (auto&& paint) { return drawToImage (160, 20, paint); };
    const auto caps = draw ([] (juce::Graphics& g)
                            { drawCapsText (g, "Scan & MIDI", { 0, 0, 160, 20 }, juce::Justification::centredLeft, Palette::textDim, 9.0f); });
    // The same text drawn with plain JUCE calls: upper case typed out, size 9 and kerning 0.14.
    // All 160 x 20 = 3200 pixels have to match exactly.
    const auto expected = draw ([] (juce::Graphics& g)
                                {
                                    g.setColour (Palette::textDim);
                                    g.setFont (makeFont (9.0f, juce::Font::plain, 0.14f));
                                    g.drawText ("SCAN & MIDI", juce::Rectangle<float> (0, 0, 160, 20), juce::Justification::centredLeft, false);
                                });
    bool same = true;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 160; ++x)
            same = same && caps.getPixelAt (x, y) == expected.getPixelAt (x, y);
    EXPECT_TRUE (same);
    // Equality alone would also hold for two blank pictures, so the ink and its colour are checked
    // as well.
    EXPECT_TRUE (inkMatches (caps, caps.getBounds(), Palette::textDim));

    const auto empty = draw ([] (juce::Graphics& g)
                             { drawCapsText (g, {}, { 0, 0, 160, 20 }, juce::Justification::centredLeft, Palette::text, 9.0f); });
    EXPECT_FALSE (hasInk (empty, empty.getBounds()));
}
} // namespace
