#include "ChipButton.h"

#include "ChipIcon.h"
#include "Fonts.h"
#include "Palette.h"

namespace crv::ui
{
namespace
{
constexpr float iconCell = 38.0f;
constexpr float rightMargin = 14.0f;
constexpr float titleHeight = 12.5f;
constexpr float subtitleHeight = 7.75f;

juce::Font titleFont() { return makeFont (titleHeight, juce::Font::plain, 0.0f); }
} // namespace

ChipButton::ChipButton (int kind) : juce::Button ({}), iconKind (kind)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void ChipButton::setText (const juce::String& newTitle, const juce::String& newSubtitle)
{
    if (newTitle == title && newSubtitle == subtitle)
        return;

    title = newTitle;
    subtitle = newSubtitle;
    preferredWidth = measurePreferredWidth();
    repaint();
}

int ChipButton::measurePreferredWidth() const
{
    if (title.isEmpty())
        return 30;

    const auto titleWidth = textWidthInt (titleFont(), title);
    const auto subtitleWidth = subtitle.isEmpty()
                                   ? 0
                                   : textWidthInt (makeFont (subtitleHeight, juce::Font::plain, 0.14f), subtitle.toUpperCase());
    return juce::jmax (titleWidth, subtitleWidth) + (int) (iconCell + rightMargin);
}

void ChipButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto bounds = getLocalBounds().toFloat();

    if (down || highlighted)
    {
        g.setColour (down ? Palette::surfaceHover : Palette::surface);
        g.fillRoundedRectangle (bounds, 8.0f);
    }

    if (title.isEmpty())
    {
        drawChipIcon (g, iconKind, bounds, highlighted ? Palette::text : Palette::textFaint);
        return;
    }

    const auto cell = bounds.withWidth (juce::jmin (bounds.getWidth(), iconCell));
    drawChipIcon (g, iconKind, cell, highlighted ? Palette::text : Palette::textDim);

    auto textArea = bounds.withLeft (cell.getRight());
    textArea.removeFromRight (juce::jmin (textArea.getWidth(), rightMargin));

    g.setFont (titleFont());
    if (subtitle.isEmpty())
    {
        g.setColour (highlighted ? Palette::text : Palette::textDim);
        g.drawText (title, textArea, juce::Justification::centredLeft, true);
        return;
    }

    // The title sits on the line at 55 % of the height; the subtitle hangs just below it.
    const auto y = bounds.getY();
    const auto h = bounds.getHeight();
    const auto split = juce::jmin (h, 0.55f * h);
    const auto mid = y + split;
    const auto tx = textArea.getX();
    const auto tw = textArea.getWidth();

    g.setColour (Palette::text);
    g.drawText (title, juce::Rectangle<float> (tx, y + 2.0f, tw, juce::jmax (mid - (y + 2.0f), 0.0f)),
                juce::Justification::bottomLeft, true);
    drawCapsText (g, subtitle, { tx, mid + 2.0f, tw, juce::jmax (h - split - 2.0f, 0.0f) },
                  juce::Justification::topLeft, Palette::textFaint, subtitleHeight);
}
} // namespace crv::ui
