#pragma once

// The embedded Outfit typefaces and the one font factory every component uses.
//
// The typefaces are parsed once and shared while anybody holds them: the editor's look and feel
// keeps them alive, and each makeFont call takes a reference for as long as it needs one. Any
// thread may call these; in practice the message thread does.

#include <juce_graphics/juce_graphics.h>

#include <memory>

namespace crv::ui
{
struct Typefaces
{
    juce::Typeface::Ptr regular; // null when JUCE cannot make a typeface from the embedded data
    juce::Typeface::Ptr bold;
};

// The live shared typefaces, loaded from the embedded resources when no owner holds them.
std::shared_ptr<Typefaces> getSharedTypefaces();

// A font of the embedded family. height is JUCE's font height (not a point size); only styleFlags
// == juce::Font::bold selects the bold face; extraKerning is JUCE's kerning factor. Falls back to
// JUCE's default sans-serif face when the typeface could not be made.
juce::Font makeFont (float height, int styleFlags, float extraKerning);

// The interface's small-label style: capitals, kerning 0.14, one line, no ellipsis.
void drawCapsText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                   juce::Justification justification, juce::Colour colour, float height);

// The width of text set on one line in font: the bounding box of its glyphs, blanks included.
// JUCE 8 has this as the static GlyphArrangement::getStringWidth; this is its JUCE 7 form.
float textWidth (const juce::Font& font, const juce::String& text);

// textWidth rounded up to whole pixels (JUCE 8's GlyphArrangement::getStringWidthInt).
int textWidthInt (const juce::Font& font, const juce::String& text);

// The font height for text that must fit maxWidth: starts at largest and steps down by step while
// the height is above smallest and the text, upper-cased when caps is set, is wider than maxWidth
// in makeFont (height, plain, extraKerning). Never below smallest.
float fitTextHeight (const juce::String& text, bool caps, float extraKerning, float maxWidth,
                     float largest, float smallest, float step);

namespace detail
{
// Builds a font from a typeface (or, when null, JUCE's default face in the given style). JUCE 8
// builds this from juce::FontOptions; this is the one place to change when moving there.
juce::Font fontFrom (const juce::Typeface::Ptr& typeface, float height, int styleFlags, float extraKerning);

// Makes typefaces from font data; null when the data is no usable font (not a whole TrueType or
// OpenType file, or a face JUCE cannot name). Exposed so the fallback can be exercised with
// damaged data.
juce::Typeface::Ptr typefaceFromData (const void* data, size_t size);
} // namespace detail
} // namespace crv::ui
