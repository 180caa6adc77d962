#pragma once

// A segmented switch: one rounded strip split into labelled segments, one of them selected. The
// segments share the strip in proportion to their labels' natural widths. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace crv::ui
{
class ViewSwitch : public juce::Component
{
public:
    explicit ViewSwitch (const juce::StringArray& labels);

    // Called with the new index when the user picks a segment.
    std::function<void (int)> onChange;

    // Selects a segment, clamped into range; calls onChange only when notify is set and the
    // selection changed.
    void setIndex (int index, bool notify);
    int getIndex() const noexcept { return selectedIndex; }
    int getHoverIndex() const noexcept { return hoverIndex; }

    // 4 pixels of rim plus every label's natural width.
    int getPreferredWidth() const;

    // Empty for an index outside the labels.
    juce::Rectangle<float> getSegmentBounds (int index) const;

    // The segment under a local point, or -1 (the rim belongs to none).
    int segmentAt (juce::Point<float> position) const;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

private:
    int naturalWidth (int index) const;

    juce::StringArray labels;
    int selectedIndex = 0;
    int hoverIndex = -1;
};
} // namespace crv::ui
