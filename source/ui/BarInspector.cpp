#include "BarInspector.h"

#include "Fonts.h"
#include "Palette.h"
#include "ParameterRefs.h"

namespace crv::ui
{
namespace
{
constexpr int insetX = 18;
constexpr int insetY = 16;
constexpr int tabRowHeight = 26;
constexpr int captionWidth = 40;
constexpr int tabWidth = 40;
constexpr int tabGap = 4;
constexpr int readoutHeight = 72;

juce::StringArray barIds (int bar, std::initializer_list<const char*> names)
{
    juce::StringArray ids;
    for (const auto* name : names)
        ids.add (barParamId (bar, name));
    return ids;
}
} // namespace

BarInspector::BarTab::BarTab (int barIndex) : juce::Button ("Bar " + juce::String (barIndex + 1)), index (barIndex)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void BarInspector::BarTab::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    const auto r = getLocalBounds().toFloat().reduced (0.5f); // never below an empty rectangle
    const bool on = getToggleState();

    if (on || highlighted)
    {
        g.setColour (on ? Palette::surface : Palette::surface.withAlpha (0.5f));
        g.fillRoundedRectangle (r, 6.0f);
    }

    g.setColour (on ? Palette::text : (highlighted ? Palette::textDim : Palette::textFaint));
    g.setFont (makeFont (12.0f, juce::Font::plain, 0.04f));
    g.drawText ("0" + juce::String (index + 1), barActive ? r.withTrimmedRight (7.0f) : r, juce::Justification::centred, false);

    if (barActive)
    {
        g.setColour (Palette::accent.withAlpha (on ? 1.0f : 0.6f));
        g.fillEllipse (r.getRight() - 11.0f, r.getCentreY() - 2.0f, 4.0f, 4.0f);
    }
}

//==============================================================================
BarInspector::BarInspector (juce::AudioProcessorValueTreeState& parametersToUse)
    : parameters (parametersToUse), parameterPanel (parametersToUse, ParameterPanel::Orientation::vertical, true)
{
    for (int i = 0; i < numBars; ++i)
    {
        tabs[i] = std::make_unique<BarTab> (i);
        tabs[i]->onClick = [this, i]
        {
            selectBar (i);
            if (onBarSelected)
                onBarSelected (i);
        };
        addAndMakeVisible (*tabs[i]);
    }
    addAndMakeVisible (parameterPanel);
    addAndMakeVisible (readout);
    selectBar (0);
}

BarInspector::~BarInspector() = default;

void BarInspector::selectBar (int bar)
{
    bar = juce::jlimit (0, numBars - 1, bar);
    for (auto& tab : tabs)
        tab->setToggleState (tab->index == bar, juce::dontSendNotification);
    if (bar == selectedBar)
        return;

    // Rebuilt only here, so re-selecting the shown bar keeps its controls and any edit under way.
    selectedBar = bar;
    parameterPanel.clearSections();
    parameterPanel.addSection ("Scan", barIds (bar, { "on", "mode", "sweep" }));
    parameterPanel.addSection ("Motion & shape", barIds (bar, { "rate", "x", "y", "angle", "length" }));
    parameterPanel.addSection ("Notes", barIds (bar, { "segments", "threshold", "channel", "octave" }));
    resized();
    repaint();
}

void BarInspector::updateReadout (const AnalysisSnapshot& snapshot)
{
    const auto& shown = snapshot.bars[selectedBar];
    if (readout.setValues (shown.features, shown.readoutValid))
        readout.repaint();
    for (auto& tab : tabs)
    {
        const bool active = snapshot.bars[tab->index].active;
        if (active != tab->barActive)
        {
            tab->barActive = active;
            tab->repaint();
        }
    }
}

void BarInspector::resized()
{
    auto area = getLocalBounds().reduced (insetX, insetY); // never below an empty rectangle
    auto tabRow = area.removeFromTop (tabRowHeight);
    tabRow.removeFromLeft (captionWidth); // the "Bar" caption
    for (auto& tab : tabs)
    {
        tab->setBounds (tabRow.removeFromLeft (tabWidth));
        tabRow.removeFromLeft (tabGap);
    }
    area.removeFromTop (10);
    readout.setBounds (area.removeFromBottom (readoutHeight));
    area.removeFromBottom (18);
    parameterPanel.setBounds (area);
}

void BarInspector::paint (juce::Graphics& g)
{
    g.setColour (Palette::panel);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 10.0f);
    drawCapsText (g, "Bar", { (float) insetX, (float) insetY, (float) captionWidth, (float) tabRowHeight },
                  juce::Justification::centredLeft, Palette::textDim.withAlpha (0.7f), 9.0f);
    g.setColour (Palette::outline);
    g.fillRect (insetX, readout.getY() - 10, std::max (getWidth() - 2 * insetX, 0), 1);
}
} // namespace crv::ui
