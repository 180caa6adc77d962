#pragma once

// Titled sections of standard widgets made from lists of parameter IDs: a toggle for a bool
// parameter, a combo box for a choice and a rotary knob for everything else, each bound to its
// parameter through JUCE's attachments. The sections lie side by side (the editor's tab pages) or
// stacked (the bar inspector); each wraps its widgets into rows. Message thread only.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace crv::ui
{
class ParameterPanel : public juce::Component
{
public:
    enum class Orientation
    {
        horizontal = 0, // sections side by side
        vertical = 1    // sections stacked
    };

    enum class ControlKind
    {
        knob = 0,
        choice = 1,
        toggle = 2
    };

    struct Control
    {
        ControlKind kind = ControlKind::knob;
        juce::String caption;
        std::unique_ptr<juce::Slider> slider;
        std::unique_ptr<juce::ComboBox> comboBox;
        std::unique_ptr<juce::ToggleButton> toggleButton;
        // Declared after the widgets, so destroyed before them: no attachment outlives its widget.
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> sliderAttachment;
        std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> comboBoxAttachment;
        std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> buttonAttachment;
        juce::Rectangle<int> cell;

        juce::Component* getWidget() const noexcept;
    };

    struct Section
    {
        juce::String title;
        std::vector<std::unique_ptr<Control>> controls;
        juce::Rectangle<int> bounds;
    };

    ParameterPanel (juce::AudioProcessorValueTreeState& parameters, Orientation orientation, bool compact);
    ~ParameterPanel() override;

    // Appends a section; IDs missing from the parameter tree are skipped.
    void addSection (const juce::String& title, const juce::StringArray& parameterIds);
    void clearSections();

    // horizontal: the width needed at panel height `available`; vertical: the height needed at
    // panel width `available`. Moves nothing.
    int getPreferredLength (int available) const;

    // Flows every section's controls into rows and returns the total width (horizontal) or height
    // (vertical); assigns cells, section bounds and widget bounds only when apply is set.
    int layoutSections (int width, int height, bool apply);

    // The widget and attachment for one parameter, or null when the tree has no such ID.
    std::unique_ptr<Control> makeControl (const juce::String& parameterId);

    // The caption shown for a parameter name: "a > b" gets an arrow, and a bar or controller
    // slot's number prefix is dropped.
    static juce::String captionFor (const juce::String& parameterName);

    int getCellWidth (const Control& control) const;

    const std::vector<std::unique_ptr<Section>>& getSections() const noexcept { return sections; }
    Orientation getOrientation() const noexcept { return orientation; }
    int getRowHeight() const noexcept { return rowHeight; }
    int getKnobSize() const noexcept { return knobSize; }
    int getHeaderHeight() const noexcept { return headerHeight; }

    // The size a caption is drawn at in a cell of the given width (8.5 down to 7).
    static float captionHeightFor (const juce::String& caption, int cellWidth);

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

private:
    // Places a section's controls in rows of at most wrapWidth; returns the rows used and the
    // largest right edge reached relative to left. Assigns cells only when place is set.
    struct Flow
    {
        int rows = 1;
        int contentWidth = 0;
    };
    Flow flowControls (const Section& section, const std::vector<int>& cellWidths, int left, int top,
                       int wrapWidth, int rowLimit, bool place) const;
    void placeWidgets (Control& control) const;
    // Measure only, unless apply is set; then they assign the sections' and controls' geometry
    // (which the panel owns through pointers, so these stay const for measuring).
    int layoutHorizontal (int height, bool apply) const;
    int layoutVertical (int width, bool apply) const;

    juce::AudioProcessorValueTreeState& parameters;
    const Orientation orientation;
    const int knobCellWidth;
    const int comboWidth;
    const int rowHeight;
    const int knobSize;
    const int headerHeight;
    std::vector<std::unique_ptr<Section>> sections;
};
} // namespace crv::ui
