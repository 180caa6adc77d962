#include "CcMapPanel.h"

#include "Fonts.h"
#include "MidiGenerator.h"
#include "Palette.h"
#include "ParameterRefs.h"
#include "RawParameter.h"

#include <algorithm>
#include <cmath>

namespace crv::ui
{
namespace
{
constexpr int headingTop = 14;
constexpr int headingRowHeight = 24;
constexpr int headingTextHeight = 12;
constexpr int maxRowPitch = 40;
constexpr int controlHeight = 24;
constexpr int margin = 4;
constexpr int columnGap = 48;
constexpr int slotsPerColumn = 4;

// Widths left to right inside a column: toggle, gap, bar box, gap, feature box, gap, slider, gap.
constexpr int toggleWidth = 70, barBoxWidth = 96, featureBoxWidth = 112, sliderWidth = 64;
constexpr int controlGap = 8, valueGap = 16;

int columnWidth (int width) { return (std::max (width - 8, 0) - columnGap) / 2; }

// The controller number in what the box shows ("CC 74") or what the user typed there: the last
// number in the text, so "cc20", "20" and "CC CC 20" (typed over the number, which a double-click
// selects) all read 20; text without a number leaves the controller as it was.
double controllerNumberFromText (const juce::String& text, double current)
{
    int end = text.length();
    while (end > 0 && ! juce::CharacterFunctions::isDigit (text[end - 1]))
        --end;
    int start = end;
    while (start > 0 && juce::CharacterFunctions::isDigit (text[start - 1]))
        --start;
    return start < end ? (double) text.substring (start, end).getIntValue() : current;
}

// Takes up to `wanted` pixels of what is left, never a negative amount.
int take (int& left, int wanted)
{
    const int taken = std::min (wanted, std::max (left, 0));
    left -= taken;
    return taken;
}
} // namespace

CcMapPanel::CcMapPanel (juce::AudioProcessorValueTreeState& parametersToUse) : parameters (parametersToUse)
{
    for (int a = 0; a < numSlots; ++a)
    {
        auto slot = std::make_unique<Slot>();
        slot->enableButton.setButtonText ("CC " + juce::String (a + 1));
        slot->barBox.addItemList (getBarChoiceNames(), 1);
        slot->featureBox.addItemList (getFeatureNames(), 1);
        slot->numberSlider.setTooltip ("MIDI controller number (drag or double-click to type)");
        slot->numberSlider.setRepaintsOnMouseActivity (true);

        addAndMakeVisible (slot->enableButton);
        addAndMakeVisible (slot->barBox);
        addAndMakeVisible (slot->featureBox);
        addAndMakeVisible (slot->numberSlider);

        using Tree = juce::AudioProcessorValueTreeState;
        slot->enableAttachment = std::make_unique<Tree::ButtonAttachment> (parameters, ccParamId (a, "on"), slot->enableButton);
        slot->barAttachment = std::make_unique<Tree::ComboBoxAttachment> (parameters, ccParamId (a, "bar"), slot->barBox);
        slot->featureAttachment = std::make_unique<Tree::ComboBoxAttachment> (parameters, ccParamId (a, "src"), slot->featureBox);
        slot->numberAttachment = std::make_unique<Tree::SliderAttachment> (parameters, ccParamId (a, "num"), slot->numberSlider);

        // After the attachment, which installs the parameter's own text and its parser, which
        // reads "CC 20" as 0.
        auto& slider = slot->numberSlider;
        slider.textFromValueFunction = [] (double value) { return "CC " + juce::String ((int) value); };
        slider.valueFromTextFunction = [&slider] (const juce::String& text)
        { return controllerNumberFromText (text, slider.getValue()); };
        slider.updateText();
        slots.push_back (std::move (slot));
    }
}

CcMapPanel::~CcMapPanel() = default;

void CcMapPanel::updateValues (const AnalysisSnapshot& snapshot)
{
    for (int a = 0; a < numSlots; ++a)
    {
        auto& slot = *slots[(size_t) a];
        const bool on = readRawParameter (parameters, ccParamId (a, "on")) >= 0.5f;
        const int bar = (int) std::lround (readRawParameter (parameters, ccParamId (a, "bar")));
        const int feature = (int) std::lround (readRawParameter (parameters, ccParamId (a, "src")));

        // The controller output's own value; a bar without a readout sends nothing and shows nothing.
        const int sent = controllerValueFor (snapshot, bar, feature);
        const float value = sent >= 0 ? (float) sent / 127.0f : 0.0f;
        const bool live = on && sent >= 0;
        if (value != slot.shownValue || live != slot.shownLive)
        {
            slot.shownValue = value;
            slot.shownLive = live;
            repaint (slot.valueArea);
        }
    }
}

void CcMapPanel::resized()
{
    const auto bounds = getLocalBounds();
    const int available = std::max (bounds.getHeight() - headingTop, 0);
    const int headingHeight = std::min (available, headingRowHeight);
    const int rowsTop = bounds.getY() + headingTop + headingHeight;
    const int pitch = std::min ((available - headingHeight) / slotsPerColumn, maxRowPitch);
    const int cw = columnWidth (bounds.getWidth());

    for (int a = 0; a < numSlots; ++a)
    {
        auto& slot = *slots[(size_t) a];
        int x = bounds.getX() + margin + (cw + columnGap) * (a / slotsPerColumn);
        const int y = rowsTop + pitch * (a % slotsPerColumn) + (pitch - controlHeight) / 2;
        int left = cw;
        const auto place = [&] (juce::Component* component, int wanted)
        {
            const int width = take (left, wanted);
            if (component != nullptr)
                component->setBounds (x, y, width, controlHeight);
            x += width;
        };
        place (&slot.enableButton, toggleWidth);
        place (nullptr, controlGap);
        place (&slot.barBox, barBoxWidth);
        place (nullptr, controlGap);
        place (&slot.featureBox, featureBoxWidth);
        place (nullptr, controlGap);
        place (&slot.numberSlider, sliderWidth);
        place (nullptr, valueGap);
        slot.valueArea = { x, y, std::max (left, 0), controlHeight };
    }
}

void CcMapPanel::parentHierarchyChanged()
{
    // A slider makes its text box from the look and feel it has when it is built, and the panel is
    // built before it joins the editor, whose look and feel it inherits only then; JUCE sends no
    // look-and-feel change to a newly added child, so send one to build the text boxes again.
    sendLookAndFeelChange();
}

void CcMapPanel::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const float cw = (std::max (bounds.getWidth() - 8.0f, 0.0f) - (float) columnGap) / 2.0f;
    const float headingHeight = std::min (std::max (bounds.getHeight() - (float) headingTop, 0.0f), (float) headingTextHeight);
    const char* const captions[] = { "Slot", "Bar", "Feature", "Controller", "Value" };
    const float captionWidths[] = { 78.0f, 104.0f, 120.0f, 80.0f };
    for (int column = 0; column < 2; ++column)
    {
        float x = bounds.getX() + (float) margin + (float) column * (cw + (float) columnGap);
        float left = cw;
        for (int i = 0; i < 5; ++i)
        {
            const float width = std::max (std::min (i < 4 ? captionWidths[i] : left, left), 0.0f);
            drawCapsText (g, captions[i], { x, bounds.getY() + (float) headingTop, width, headingHeight },
                          juce::Justification::centredLeft, Palette::textDim.withAlpha (0.7f), 9.0f);
            x += width;
            left -= width;
        }
    }

    for (const auto& slot : slots)
    {
        const auto area = slot->valueArea.toFloat();
        const float numberWidth = std::min (area.getWidth(), 30.0f);
        // A value column narrower than the number and its gap has no track at all.
        const float trackWidth = std::max (area.getWidth() - numberWidth - 6.0f, 0.0f);
        const juce::Rectangle<float> track (area.getX(), area.getY() + (area.getHeight() - 2.0f) / 2.0f, trackWidth, 2.0f);
        g.setColour (Palette::track);
        g.fillRoundedRectangle (track, 1.0f);
        g.setColour (slot->shownLive ? Palette::highlight : Palette::textFaint.withAlpha (0.5f));
        g.fillRoundedRectangle (track.withWidth (std::max (juce::jlimit (0.0f, 1.0f, slot->shownValue) * trackWidth, 0.0f)), 1.0f);

        g.setColour (slot->shownLive ? Palette::textDim : Palette::textFaint);
        g.setFont (makeFont (11.0f, juce::Font::plain, 0.0f));
        g.drawText (juce::String (juce::roundToInt (slot->shownValue * 127.0f)),
                    area.withTrimmedLeft (area.getWidth() - numberWidth), juce::Justification::centredRight, false);
    }
}
} // namespace crv::ui
