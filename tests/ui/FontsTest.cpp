#include "Fonts.h"

#include <gtest/gtest.h>

namespace
{
TEST (Fonts, MakeFontUsesTheEmbeddedFaces)
{
    const auto regular = crv::ui::makeFont (16.0f, juce::Font::plain, 0.0f);
    const auto bold = crv::ui::makeFont (16.0f, juce::Font::bold, 0.0f);
    EXPECT_EQ (regular.getTypefacePtr()->getName(), "Outfit");
    EXPECT_EQ (bold.getTypefacePtr()->getName(), "Outfit");
    EXPECT_EQ (bold.getTypefacePtr()->getStyle(), "Bold");
    EXPECT_NE (regular.getTypefacePtr()->getStyle(), "Bold");
}
} // namespace
