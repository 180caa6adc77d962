#pragma once

// A clickable header chip: a line-drawn icon and up to two lines of text, a title and below it a
// subtitle in small capitals. With no title it is an icon-only chip. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

namespace crv::ui
{
class ChipButton : public juce::Button
{
public:
    explicit ChipButton (int iconKind);

    // Replaces both texts and repaints, unless they are the texts already shown.
    void setText (const juce::String& newTitle, const juce::String& newSubtitle);

    const juce::String& getTitle() const noexcept { return title; }
    const juce::String& getSubtitle() const noexcept { return subtitle; }

    // The width the header gives the chip: the icon cell and right margin plus the wider text.
    // Measured when the texts change; the header asks for it on every tick.
    int getPreferredWidth() const noexcept { return preferredWidth; }

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    const int iconKind;
    juce::String title;
    juce::String subtitle;
    int preferredWidth = 30; // of the texts above

    int measurePreferredWidth() const;
};
} // namespace crv::ui
