#include "ParameterPage.h"

namespace crv::ui
{
namespace
{
constexpr int topGap = 12;
constexpr int scrollBarThickness = 6;
} // namespace

ParameterPage::ParameterPage (juce::AudioProcessorValueTreeState& parameters)
    : panel (parameters, ParameterPanel::Orientation::horizontal, false)
{
    viewport.setViewedComponent (&panel, false);
    viewport.setScrollBarsShown (false, true, false, false);
    viewport.setScrollBarThickness (scrollBarThickness);
    addAndMakeVisible (viewport);
}

ParameterPage::~ParameterPage() = default;

void ParameterPage::resized()
{
    viewport.setBounds (0, topGap, getWidth(), juce::jmax (0, getHeight() - topGap));

    // The panel always leaves room for the scrollbar, so showing it never re-lays the panel out.
    const auto panelHeight = juce::jmax (0, viewport.getHeight() - scrollBarThickness);
    panel.setSize (juce::jmax (viewport.getWidth(), panel.getPreferredLength (panelHeight)), panelHeight);
}
} // namespace crv::ui
