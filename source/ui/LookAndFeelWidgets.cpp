// The look and feel's buttons, toggles, combo boxes, popup menus, scrollbars, tooltips and tabs.

#include "LookAndFeel.h"

#include "Palette.h"

namespace crv::ui
{
namespace
{
constexpr float capsKerning = 0.14f;

// A component's local bounds moved by half a pixel and shrunk by one, so that edges fall on pixels.
juce::Rectangle<float> insetBounds (const juce::Component& component)
{
    const auto bounds = component.getLocalBounds().toFloat();
    return { bounds.getX() + 0.5f, bounds.getY() + 0.5f, juce::jmax (0.0f, bounds.getWidth() - 1.0f),
             juce::jmax (0.0f, bounds.getHeight() - 1.0f) };
}

void strokeChevron (juce::Graphics& g, juce::Point<float> a, juce::Point<float> b, juce::Point<float> c, juce::Colour colour)
{
    juce::Path chevron;
    chevron.startNewSubPath (a);
    chevron.lineTo (b);
    chevron.lineTo (c);
    g.setColour (colour);
    g.strokePath (chevron, juce::PathStrokeType (1.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
} // namespace

void LookAndFeel::drawScrollbar (juce::Graphics& g, juce::ScrollBar&, int x, int y, int width, int height,
                                 bool isScrollbarVertical, int thumbStartPosition, int thumbSize, bool isMouseOver,
                                 bool isMouseDown)
{
    // Only a thin thumb, centred across the bar: no track, no buttons.
    const auto thumb = isScrollbarVertical
                           ? juce::Rectangle<float> ((float) x + (float) (width - 3) / 2.0f, (float) thumbStartPosition, 3.0f, (float) thumbSize)
                           : juce::Rectangle<float> ((float) thumbStartPosition, (float) y + (float) (height - 3) / 2.0f, (float) thumbSize, 3.0f);
    g.setColour (isMouseOver || isMouseDown ? Palette::track.brighter (0.3f) : Palette::track);
    g.fillRoundedRectangle (thumb, 1.5f);
}

void LookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                        bool highlighted, bool down)
{
    if (! down && ! highlighted && ! button.getToggleState())
        return;

    g.setColour (down ? Palette::surfaceHover : Palette::surface);
    g.fillRoundedRectangle (insetBounds (button), 6.0f);
}

void LookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool highlighted, bool)
{
    drawCapsText (g, button.getButtonText(), button.getLocalBounds().toFloat(), juce::Justification::centred,
                  button.getToggleState() || highlighted ? Palette::text : Palette::textDim, 9.0f);
}

void LookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool)
{
    const auto r = insetBounds (button);
    const auto alpha = button.isEnabled() ? 1.0f : 0.4f;
    const auto on = button.getToggleState();

    g.setColour ((highlighted ? Palette::surfaceHover : Palette::surface).withMultipliedAlpha (alpha));
    g.fillRoundedRectangle (r, 6.0f);

    const juce::Point<float> indicator (r.getX() + 11.0f, r.getY() + r.getHeight() / 2.0f);
    if (on)
    {
        g.setColour (Palette::highlight.withAlpha (0.16f * alpha));
        g.fillEllipse (juce::Rectangle<float> (11.5f, 11.5f).withCentre (indicator));
        g.setColour (Palette::highlight.withMultipliedAlpha (alpha));
        g.fillEllipse (juce::Rectangle<float> (5.5f, 5.5f).withCentre (indicator));
    }
    else
    {
        g.setColour (Palette::textFaint.withMultipliedAlpha (alpha));
        g.drawEllipse (juce::Rectangle<float> (4.7f, 4.7f).withCentre (indicator), 1.0f);
    }

    drawCapsText (g, button.getButtonText(),
                  { r.getX() + 20.0f, r.getY(), juce::jmax (0.0f, r.getWidth() - 24.0f), r.getHeight() },
                  juce::Justification::centredLeft, (on ? Palette::text : Palette::textDim).withMultipliedAlpha (alpha), 8.75f);
}

void LookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    // The menu window's whole area: its own bounds, whatever the clip.
    g.setColour (findColour (juce::PopupMenu::backgroundColourId));
    g.fillRect (0, 0, width, height);
    g.setColour (Palette::outline.brighter (0.15f));
    g.drawRect (0, 0, width, height, 1);
}

void LookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                     bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                     const juce::String& text, const juce::String&, const juce::Drawable*,
                                     const juce::Colour* textColour)
{
    if (isSeparator)
    {
        if (area.getWidth() >= 20)
        {
            g.setColour (Palette::outline.brighter (0.2f));
            g.fillRect (area.getX() + 10, area.getY() + (area.getHeight() - 1) / 2, area.getWidth() - 20, 1);
        }
        return;
    }

    const juce::Rectangle<float> r ((float) area.getX() + 4.0f, (float) area.getY() + 1.0f,
                                    (float) juce::jmax (0, area.getWidth() - 8), (float) juce::jmax (0, area.getHeight() - 2));
    if (isHighlighted && isActive)
    {
        g.setColour (Palette::surfaceHover);
        g.fillRoundedRectangle (r, 5.0f);
    }

    if (isTicked)
    {
        g.setColour (Palette::highlight);
        g.fillEllipse (juce::Rectangle<float> (4.5f, 4.5f).withCentre ({ r.getX() + 11.0f, r.getCentreY() }));
    }

    const auto textX = r.getX() + 22.0f;
    const auto textWidth = juce::jmax (0.0f, juce::jmax (0.0f, r.getRight() - textX) - (hasSubMenu || ! isActive ? 18.0f : 8.0f));
    const juce::Rectangle<int> textArea (juce::roundToInt (textX), juce::roundToInt (r.getY()),
                                         juce::roundToInt (textWidth), juce::roundToInt (r.getHeight()));

    g.setColour (! isActive ? Palette::textFaint
                 : textColour != nullptr ? *textColour
                 : isHighlighted || isTicked ? Palette::text
                                             : Palette::text.withAlpha (0.82f));
    g.setFont (getPopupMenuFont());
    g.drawFittedText (text, textArea, juce::Justification::centredLeft, 1);

    if (hasSubMenu)
    {
        const juce::Point<float> c (r.getRight() - 10.0f, r.getCentreY());
        strokeChevron (g, c.translated (-1.5f, -3.0f), c.translated (1.5f, 0.0f), c.translated (-1.5f, 3.0f), Palette::textFaint);
    }
}

void LookAndFeel::drawPopupMenuSectionHeader (juce::Graphics& g, const juce::Rectangle<int>& area, const juce::String& sectionName)
{
    drawCapsText (g, sectionName,
                  { (float) area.getX() + 14.0f, (float) area.getY(), (float) juce::jmax (0, area.getWidth() - 14), (float) area.getHeight() },
                  juce::Justification::centredLeft, Palette::textFaint, 8.75f);
}

void LookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int, int, int, int,
                                juce::ComboBox& box)
{
    const auto hover = isButtonDown || box.isMouseOver (true);
    g.setColour (hover ? Palette::surfaceHover : Palette::surface);
    g.fillRoundedRectangle (0.5f, 0.5f, (float) juce::jmax (0, width - 1), (float) juce::jmax (0, height - 1), 6.0f);

    const juce::Point<float> c ((float) width - 12.0f, (float) height / 2.0f);
    strokeChevron (g, c.translated (-3.0f, -1.3f), c.translated (0.0f, 1.7f), c.translated (3.0f, -1.3f),
                   hover ? Palette::textDim : Palette::textFaint);
}

void LookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    label.setBounds (8, 0, juce::jmax (0, box.getWidth() - 26), box.getHeight());
    label.setFont (getComboBoxFont (box));
    // A long item name is squeezed to 80 % before it is shortened.
    label.setMinimumHorizontalScale (0.8f);
}

juce::Rectangle<int> LookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                                    juce::Rectangle<int> parentArea)
{
    const auto w = textWidthInt (makeFont (11.5f, juce::Font::plain, 0.0f), tipText) + 22;
    const auto h = 26;

    // Open away from the nearer edges, towards the middle of the area.
    auto x = screenPos.x > parentArea.getX() + parentArea.getWidth() / 2 ? screenPos.x - w - 12 : screenPos.x + 16;
    auto y = screenPos.y > parentArea.getY() + parentArea.getHeight() / 2 ? screenPos.y - 34 : screenPos.y + 8;
    x = juce::jlimit (parentArea.getX(), parentArea.getX() + juce::jmax (0, parentArea.getWidth() - w), x);
    y = juce::jlimit (parentArea.getY(), parentArea.getY() + juce::jmax (0, parentArea.getHeight() - h), y);
    return { x, y, juce::jmin (w, parentArea.getWidth()), juce::jmin (h, parentArea.getHeight()) };
}

void LookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    g.setColour (Palette::surface);
    g.fillRect (0, 0, width, height);
    g.setColour (Palette::outline.brighter (0.2f));
    g.drawRect (0, 0, width, height, 1);
    g.setColour (Palette::textDim);
    g.setFont (makeFont (11.5f, juce::Font::plain, 0.0f));
    g.drawText (text, 0, 0, width, height, juce::Justification::centred, true);
}

int LookAndFeel::getTabButtonBestWidth (juce::TabBarButton& button, int)
{
    return textWidthInt (makeFont (9.25f, juce::Font::plain, capsKerning), button.getButtonText().toUpperCase()) + 34;
}

void LookAndFeel::drawTabButton (juce::TabBarButton& button, juce::Graphics& g, bool isMouseOver, bool)
{
    const auto b = button.getLocalBounds().toFloat();
    const auto front = button.getToggleState();
    drawCapsText (g, button.getButtonText(), b.withHeight (juce::jmax (0.0f, b.getHeight() - 2.0f)), juce::Justification::centred,
                  front ? Palette::text : isMouseOver ? Palette::textDim : Palette::textFaint, 9.25f);

    if (front)
    {
        g.setColour (Palette::highlight);
        g.fillRoundedRectangle (b.getX() + b.getWidth() / 2.0f - 7.0f, b.getY() + b.getHeight() - 5.75f, 14.0f, 1.5f, 0.75f);
    }
}

void LookAndFeel::drawTabAreaBehindFrontButton (juce::TabbedButtonBar&, juce::Graphics&, int, int)
{
    // Nothing: no shadow line under the tab bar.
}
} // namespace crv::ui
