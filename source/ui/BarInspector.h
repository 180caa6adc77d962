#pragma once

// The Video view's side panel, editing one scan bar at a time: four tabs "01" to "04" choose the
// bar (each with an accent dot while its bar is active), a stacked parameter panel holds the bar's
// parameters in three sections, rebuilt only when another bar is chosen, and the feature readout
// shows the bar's features. Selections reach the editor through onBarSelected; the editor's own
// selections arrive through selectBar, which reports nothing back. Message thread only.

#include "AnalysisSnapshot.h"
#include "FeatureReadout.h"
#include "ParameterPanel.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace crv::ui
{
class BarInspector : public juce::Component
{
public:
    class BarTab : public juce::Button
    {
    public:
        explicit BarTab (int barIndex);

        const int index;
        bool barActive = false; // the bar's active flag in the last snapshot

        void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    };

    explicit BarInspector (juce::AudioProcessorValueTreeState& parameters);
    ~BarInspector() override;

    // Called with the bar index (0..3) when the user clicks a tab.
    std::function<void (int)> onBarSelected;

    // Shows that bar (clamped to 0..3); rebuilds the panel only when the bar changes.
    void selectBar (int bar);
    // The editor's 30 Hz tick: the selected bar's features and every tab's active dot, each
    // repainted only when what it shows changed.
    void updateReadout (const AnalysisSnapshot& snapshot);

    int getSelectedBar() const noexcept { return selectedBar; }
    BarTab& getTab (int index) const { return *tabs[index]; }
    const ParameterPanel& getParameterPanel() const noexcept { return parameterPanel; }
    const FeatureReadout& getReadout() const noexcept { return readout; }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    juce::AudioProcessorValueTreeState& parameters;
    int selectedBar = -1; // -1 until the constructor selects bar 0
    std::unique_ptr<BarTab> tabs[numBars];
    ParameterPanel parameterPanel;
    FeatureReadout readout;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BarInspector)
};
} // namespace crv::ui
