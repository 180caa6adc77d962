#pragma once

// The interface's fixed colours. Every component paints with these (or black, transparent black and
// the two values fixed where they are used), so the whole editor changes colour in one place.

#include <juce_graphics/juce_graphics.h>

namespace crv::ui::Palette
{
inline const juce::Colour bg { 0xFF111214 };
inline const juce::Colour panel { 0xFF17181B };
inline const juce::Colour well { 0xFF0C0D0F };
inline const juce::Colour surface { 0xFF1F2024 };
inline const juce::Colour surfaceHover { 0xFF26272C };
inline const juce::Colour outline { 0xFF24252A };
inline const juce::Colour track { 0xFF2E3035 };
inline const juce::Colour text { 0xFFE6E3DC };
inline const juce::Colour textDim { 0xFF9C9992 };
inline const juce::Colour textFaint { 0xFF615F5B };
inline const juce::Colour highlight { 0xFFD5D1C7 };
inline const juce::Colour accent { 0xFFE48C70 };
} // namespace crv::ui::Palette

namespace crv::ui
{
// Not palette colours: each belongs to one surface and is named where it is used.
inline const juce::Colour popupMenuBackground { 0xFF1C1D21 };
inline const juce::Colour waveformPanelFill { 0xFF131417 };
} // namespace crv::ui
