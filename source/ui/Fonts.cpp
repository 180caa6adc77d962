#include "Fonts.h"

#include "BinaryData.h"

#include <juce_core/juce_core.h>

#include <cmath>

namespace crv::ui
{
namespace detail
{
juce::Typeface::Ptr typefaceFromData (const void* data, size_t size)
{
    return juce::Typeface::createSystemTypefaceFor (data, size);
}

juce::Font fontFrom (const juce::Typeface::Ptr& typeface, float height, int styleFlags, float extraKerning)
{
    juce::Font font = typeface != nullptr
                          ? juce::Font (typeface).withHeight (height)
                          : juce::Font (height, styleFlags == juce::Font::bold ? juce::Font::bold : juce::Font::plain);
    font.setExtraKerningFactor (extraKerning);
    return font;
}
} // namespace detail

std::shared_ptr<Typefaces> getSharedTypefaces()
{
    // The cache never owns the typefaces: they live exactly as long as somebody holds them.
    static juce::SpinLock lock;
    static std::weak_ptr<Typefaces> cache;

    const juce::SpinLock::ScopedLockType scoped (lock);
    if (auto live = cache.lock())
        return live;

    auto fresh = std::make_shared<Typefaces>();
    fresh->regular = detail::typefaceFromData (BinaryData::OutfitRegular_ttf, (size_t) BinaryData::OutfitRegular_ttfSize);
    fresh->bold = detail::typefaceFromData (BinaryData::OutfitBold_ttf, (size_t) BinaryData::OutfitBold_ttfSize);
    cache = fresh;
    return fresh;
}

juce::Font makeFont (float height, int styleFlags, float extraKerning)
{
    const auto typefaces = getSharedTypefaces();
    const bool bold = styleFlags == juce::Font::bold;
    // The font keeps its own reference to the typeface, so it outlives this shared pointer.
    return detail::fontFrom (bold ? typefaces->bold : typefaces->regular, height, styleFlags, extraKerning);
}

float textWidth (const juce::Font& font, const juce::String& text)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    return glyphs.getBoundingBox (0, -1, true).getWidth();
}

int textWidthInt (const juce::Font& font, const juce::String& text)
{
    return (int) std::ceil (textWidth (font, text));
}

float fitTextHeight (const juce::String& text, bool caps, float extraKerning, float maxWidth,
                     float largest, float smallest, float step)
{
    const auto shown = caps ? text.toUpperCase() : text;
    auto height = largest;
    while (height > smallest && textWidth (makeFont (height, juce::Font::plain, extraKerning), shown) > maxWidth)
        height = juce::jmax (smallest, height - step);
    return height;
}

void drawCapsText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                   juce::Justification justification, juce::Colour colour, float height)
{
    g.setColour (colour);
    g.setFont (makeFont (height, juce::Font::plain, 0.14f));
    g.drawText (text.toUpperCase(), area, justification, false);
}
} // namespace crv::ui
