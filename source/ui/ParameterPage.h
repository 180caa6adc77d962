#pragma once

// One tab of parameters: a side-by-side panel in a viewport that scrolls horizontally when the
// sections are wider than the tab. The owner adds the sections to `panel`. Message thread only.

#include "ParameterPanel.h"

namespace crv::ui
{
class ParameterPage : public juce::Component
{
public:
    explicit ParameterPage (juce::AudioProcessorValueTreeState& parameters);
    ~ParameterPage() override;

    void resized() override;

    juce::Viewport viewport;
    ParameterPanel panel;
};
} // namespace crv::ui
