#include "ViewSwitch.h"

#include "Fonts.h"
#include "Palette.h"

namespace crv::ui
{
namespace
{
constexpr float labelHeight = 9.0f;
} // namespace

ViewSwitch::ViewSwitch (const juce::StringArray& segmentLabels) : labels (segmentLabels)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void ViewSwitch::setIndex (int index, bool notify)
{
    if (labels.isEmpty())
        return;

    const auto clamped = index < 0 ? 0 : juce::jmin (index, labels.size() - 1);
    if (clamped == selectedIndex)
        return;

    selectedIndex = clamped;
    repaint();
    if (notify && onChange)
        onChange (clamped);
}

int ViewSwitch::naturalWidth (int index) const
{
    return textWidthInt (makeFont (labelHeight, juce::Font::plain, 0.14f), labels[index].toUpperCase()) + 30;
}

int ViewSwitch::getPreferredWidth() const
{
    int total = 4;
    for (int i = 0; i < labels.size(); ++i)
        total += naturalWidth (i);
    return total;
}

juce::Rectangle<float> ViewSwitch::getSegmentBounds (int index) const
{
    if (index < 0 || index >= labels.size())
        return {};

    const auto local = getLocalBounds().toFloat();
    const juce::Rectangle<float> inner (local.getX() + 2.0f, local.getY() + 2.0f,
                                        juce::jmax (local.getWidth() - 4.0f, 0.0f),
                                        juce::jmax (local.getHeight() - 4.0f, 0.0f));
    const auto scale = inner.getWidth() / (float) (getPreferredWidth() - 4);

    auto left = inner.getX();
    for (int k = 0; k < index; ++k)
        left += (float) naturalWidth (k) * scale;

    return { left, inner.getY(), (float) naturalWidth (index) * scale, inner.getHeight() };
}

int ViewSwitch::segmentAt (juce::Point<float> position) const
{
    for (int i = 0; i < labels.size(); ++i)
        if (getSegmentBounds (i).contains (position))
            return i;
    return -1;
}

void ViewSwitch::mouseMove (const juce::MouseEvent& e)
{
    const auto hovered = segmentAt (e.position);
    if (hovered != hoverIndex)
    {
        hoverIndex = hovered;
        repaint();
    }
}

void ViewSwitch::mouseExit (const juce::MouseEvent&)
{
    hoverIndex = -1;
    repaint();
}

void ViewSwitch::mouseDown (const juce::MouseEvent& e)
{
    auto index = segmentAt (e.position);
    if (index < 0)
        return;

    index = juce::jmin (index, labels.size() - 1);
    if (index == selectedIndex)
        return;

    selectedIndex = index;
    repaint();
    if (onChange)
        onChange (index);
}

void ViewSwitch::paint (juce::Graphics& g)
{
    g.setColour (Palette::surface.withAlpha (0.6f));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 8.0f);

    for (int i = 0; i < labels.size(); ++i)
    {
        const auto segment = getSegmentBounds (i);
        if (i == selectedIndex)
        {
            g.setColour (Palette::surfaceHover);
            g.fillRoundedRectangle (segment, 6.5f);
        }

        const auto colour = i == selectedIndex ? Palette::text : i == hoverIndex ? Palette::textDim : Palette::textFaint;
        drawCapsText (g, labels[i], segment, juce::Justification::centred, colour, labelHeight);
    }
}
} // namespace crv::ui
