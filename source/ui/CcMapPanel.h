#pragma once

// The "CC Map" page of the Video view: the eight controller slots in two columns of four under
// column headings. Each slot's enable toggle, source bar, source feature and controller number are
// bound to its parameters; beside them a value bar and number show what the slot sends, bright
// while the slot is on and its source bar has a readout. Message thread only.

#include "AnalysisSnapshot.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace crv::ui
{
class CcMapPanel : public juce::Component
{
public:
    struct Slot
    {
        juce::ToggleButton enableButton;
        juce::ComboBox barBox;
        juce::ComboBox featureBox;
        juce::Slider numberSlider { juce::Slider::LinearBar, juce::Slider::TextBoxLeft };
        // Declared after the widgets, so destroyed before them.
        std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> enableAttachment;
        std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> barAttachment;
        std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> featureAttachment;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> numberAttachment;
        juce::Rectangle<int> valueArea; // the value column, set by resized
        float shownValue = 0.0f;        // fraction 0..1 of the controller range
        bool shownLive = false;         // the shown value is what the slot sends now
    };

    explicit CcMapPanel (juce::AudioProcessorValueTreeState& parameters);
    ~CcMapPanel() override;

    // The editor's 30 Hz tick while the page is in front: each slot's value from the snapshot.
    void updateValues (const AnalysisSnapshot& snapshot);

    static constexpr int numSlots = numCcSlots;
    const Slot& getSlot (int index) const { return *slots[(size_t) index]; }
    Slot& getSlot (int index) { return *slots[(size_t) index]; }

    void paint (juce::Graphics&) override;
    void resized() override;
    void parentHierarchyChanged() override;

private:
    juce::AudioProcessorValueTreeState& parameters;
    std::vector<std::unique_ptr<Slot>> slots;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CcMapPanel)
};
} // namespace crv::ui
