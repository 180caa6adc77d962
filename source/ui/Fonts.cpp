#include "Fonts.h"

#include "BinaryData.h"

#include <juce_core/juce_core.h>

#include <cmath>

namespace crv::ui
{
namespace detail
{
namespace
{
juce::uint32 bigEndian32 (const juce::uint8* p)
{
    return ((juce::uint32) p[0] << 24) | ((juce::uint32) p[1] << 16) | ((juce::uint32) p[2] << 8) | (juce::uint32) p[3];
}

// Whether data is a whole TrueType or OpenType font file: a known version tag and a table
// directory whose tables, among them a character map and a font header, all lie inside the data.
bool isWholeFontFile (const void* data, size_t size)
{
    if (data == nullptr || size < 12)
        return false;

    const auto* bytes = static_cast<const juce::uint8*> (data);
    const auto version = bigEndian32 (bytes);
    if (version != 0x00010000 && version != 0x74727565 /* true */ && version != 0x4F54544F /* OTTO */)
        return false;

    const auto numTables = (size_t) ((bytes[4] << 8) | bytes[5]);
    if (numTables == 0 || 12 + 16 * numTables > size)
        return false;

    bool hasCharacterMap = false, hasHeader = false;
    for (size_t i = 0; i < numTables; ++i)
    {
        const auto* record = bytes + 12 + 16 * i;
        const auto tag = bigEndian32 (record);
        const auto offset = (juce::uint64) bigEndian32 (record + 8);
        const auto length = (juce::uint64) bigEndian32 (record + 12);
        if (offset + length > size)
            return false;
        hasCharacterMap = hasCharacterMap || tag == 0x636D6170; // cmap
        hasHeader = hasHeader || tag == 0x68656164;             // head
    }
    return hasCharacterMap && hasHeader;
}
} // namespace

juce::Typeface::Ptr typefaceFromData (const void* data, size_t size)
{
    // JUCE 7's FreeType back end dereferences a null face when the data is no font, so nothing
    // but a whole font file reaches it; a typeface without a family name draws nothing either.
    if (! isWholeFontFile (data, size))
        return nullptr;
    auto typeface = juce::Typeface::createSystemTypefaceFor (data, size);
    return typeface != nullptr && typeface->getName().isNotEmpty() ? typeface : nullptr;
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
