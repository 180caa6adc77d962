#include "ParameterPanel.h"

#include "Fonts.h"
#include "Palette.h"

namespace crv::ui
{
namespace
{
constexpr int cellGap = 8;
constexpr int sectionGap = 40;
constexpr int margin = 4;
constexpr int stackGap = 6;
constexpr int widgetHeight = 24;
constexpr int countingRowLimit = 999;
constexpr int widenStep = 4;
constexpr int maxWidenings = 400;
constexpr float captionKerning = 0.14f;

int capsWidth (const juce::String& text, float height)
{
    return textWidthInt (makeFont (height, juce::Font::plain, captionKerning), text.toUpperCase());
}

const juce::String& arrow()
{
    static const juce::String text = juce::String (juce::CharPointer_UTF8 (" \xe2\x86\x92 "));
    return text;
}
} // namespace

juce::Component* ParameterPanel::Control::getWidget() const noexcept
{
    switch (kind)
    {
        case ControlKind::knob: return slider.get();
        case ControlKind::choice: return comboBox.get();
        case ControlKind::toggle: return toggleButton.get();
    }
    return nullptr;
}

ParameterPanel::ParameterPanel (juce::AudioProcessorValueTreeState& tree, Orientation panelOrientation, bool compact)
    : parameters (tree),
      orientation (panelOrientation),
      knobCellWidth (compact ? 54 : 62),
      comboWidth (compact ? 98 : 116),
      rowHeight (compact ? 62 : 66),
      knobSize (compact ? 44 : 48),
      headerHeight (panelOrientation == Orientation::vertical ? 20 : 24)
{
}

ParameterPanel::~ParameterPanel()
{
    // The widgets go before anything else of the panel; each attachment before its widget.
    sections.clear();
}

void ParameterPanel::addSection (const juce::String& title, const juce::StringArray& parameterIds)
{
    auto section = std::make_unique<Section>();
    section->title = title;
    for (const auto& id : parameterIds)
        if (auto control = makeControl (id))
            section->controls.push_back (std::move (control));

    sections.push_back (std::move (section));
    layoutSections (getWidth(), getHeight(), true);
    repaint();
}

void ParameterPanel::clearSections()
{
    sections.clear();
    repaint();
}

std::unique_ptr<ParameterPanel::Control> ParameterPanel::makeControl (const juce::String& parameterId)
{
    auto* parameter = parameters.getParameter (parameterId);
    if (parameter == nullptr)
        return nullptr;

    const auto name = parameter->getName (64);
    auto control = std::make_unique<Control>();
    control->caption = captionFor (name);

    if (dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr)
    {
        control->kind = ControlKind::toggle;
        control->toggleButton = std::make_unique<juce::ToggleButton> (control->caption);
        control->toggleButton->setTooltip (name);
        addAndMakeVisible (*control->toggleButton);
        control->buttonAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
            parameters, parameterId, *control->toggleButton);
    }
    else if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
    {
        control->kind = ControlKind::choice;
        control->comboBox = std::make_unique<juce::ComboBox>();
        control->comboBox->addItemList (choice->choices, 1);
        control->comboBox->setTooltip (name);
        control->comboBox->addMouseListener (this, true);
        addAndMakeVisible (*control->comboBox);
        control->comboBoxAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (
            parameters, parameterId, *control->comboBox);
    }
    else
    {
        control->kind = ControlKind::knob;
        auto& slider = *(control->slider = std::make_unique<juce::Slider>());
        slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        // A 270-degree sweep with its gap at the bottom.
        slider.setRotaryParameters (1.25f * juce::MathConstants<float>::pi, 2.75f * juce::MathConstants<float>::pi, true);
        slider.setRepaintsOnMouseActivity (true);
        slider.setVelocityBasedMode (false);
        slider.setMouseDragSensitivity (220);
        slider.setTooltip (name);
        slider.addMouseListener (this, false);
        addAndMakeVisible (slider);
        control->sliderAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
            parameters, parameterId, slider);
        // A double-click, or a click with Alt held, returns the knob to the parameter's default.
        slider.setDoubleClickReturnValue (true, parameter->convertFrom0to1 (parameter->getDefaultValue()),
                                          juce::ModifierKeys::altModifier);
    }
    return control;
}

juce::String ParameterPanel::captionFor (const juce::String& parameterName)
{
    const auto text = parameterName.replace (" > ", arrow());

    // "Bar 1 Threshold" and "CC 3 Source" lose their number: the section already says which.
    for (const juce::String prefix : { "Bar ", "CC " })
    {
        const auto start = prefix.length();
        if (text.startsWith (prefix) && juce::CharacterFunctions::isDigit (text[start]))
        {
            const auto blank = text.indexOfChar (start, ' ');
            return blank < 0 ? juce::String() : text.substring (blank + 1);
        }
    }
    return text;
}

int ParameterPanel::getCellWidth (const Control& control) const
{
    switch (control.kind)
    {
        case ControlKind::choice: return comboWidth;
        case ControlKind::toggle: return juce::jmax (knobCellWidth + 10, capsWidth (control.caption, 8.75f) + 34);
        case ControlKind::knob: break;
    }
    return juce::jmax (knobCellWidth, capsWidth (control.caption, 8.5f) + 6);
}

float ParameterPanel::captionHeightFor (const juce::String& caption, int cellWidth)
{
    return fitTextHeight (caption, true, captionKerning, (float) (cellWidth + 12), 8.5f, 7.0f, 0.25f);
}

ParameterPanel::Flow ParameterPanel::flowControls (const Section& section, const std::vector<int>& cellWidths,
                                                   int left, int top, int wrapWidth, int rowLimit, bool place) const
{
    Flow flow;
    int line = 0;
    int row = 0;
    for (size_t i = 0; i < cellWidths.size(); ++i)
    {
        const auto w = cellWidths[i];
        // A control wider than the wrap stays on its row; the last allowed row takes the rest.
        if (line > 0 && line + w > wrapWidth && row + 1 < rowLimit)
        {
            ++row;
            line = 0;
        }
        if (place)
            section.controls[i]->cell = { left + line, top + row * rowHeight, w, rowHeight };
        flow.contentWidth = juce::jmax (flow.contentWidth, line + w);
        line += w + cellGap;
    }
    flow.rows = row + 1;
    return flow;
}

void ParameterPanel::placeWidgets (Control& control) const
{
    const auto& cell = control.cell;
    if (control.kind == ControlKind::knob)
        control.slider->setBounds (cell.getX() + (cell.getWidth() - knobSize) / 2, cell.getY(), knobSize, knobSize);
    else
        control.getWidget()->setBounds (cell.getX(), cell.getY() + (knobSize - widgetHeight) / 2, cell.getWidth(), widgetHeight);
}

int ParameterPanel::layoutHorizontal (int height, bool apply) const
{
    const auto rows = juce::jmax (1, (height - headerHeight) / rowHeight);
    int x = margin;
    for (const auto& section : sections)
    {
        std::vector<int> widths;
        for (const auto& control : section->controls)
            widths.push_back (getCellWidth (*control));

        // Widen the section until its controls fit the panel's rows.
        auto wrap = knobCellWidth;
        for (const auto w : widths)
            wrap = juce::jmax (wrap, w);
        auto needed = flowControls (*section, widths, x, headerHeight, wrap, countingRowLimit, false).rows;
        for (int attempt = 0; attempt < maxWidenings && needed > rows; ++attempt)
        {
            wrap += widenStep;
            needed = flowControls (*section, widths, x, headerHeight, wrap, countingRowLimit, false).rows;
        }

        const auto flow = flowControls (*section, widths, x, headerHeight, wrap, rows, apply);
        const auto sectionWidth = juce::jmax (flow.contentWidth, capsWidth (section->title, 9.0f));
        if (apply)
        {
            section->bounds = { x, 0, sectionWidth, height };
            for (auto& control : section->controls)
                placeWidgets (*control);
        }
        x += sectionWidth + sectionGap;
    }
    return juce::jmax (0, x - (sectionGap - margin));
}

int ParameterPanel::layoutVertical (int width, bool apply) const
{
    const auto wrap = juce::jmax (knobCellWidth, width);
    int y = 0;
    for (const auto& section : sections)
    {
        std::vector<int> widths;
        for (const auto& control : section->controls)
            widths.push_back (getCellWidth (*control));

        const auto flow = flowControls (*section, widths, 0, y + headerHeight, wrap, countingRowLimit, apply);
        const auto sectionHeight = flow.rows * rowHeight + headerHeight;
        if (apply)
        {
            section->bounds = { 0, y, width, sectionHeight };
            for (auto& control : section->controls)
                placeWidgets (*control);
        }
        y += sectionHeight + stackGap;
    }
    return juce::jmax (0, y - stackGap);
}

int ParameterPanel::layoutSections (int width, int height, bool apply)
{
    return orientation == Orientation::horizontal ? layoutHorizontal (height, apply) : layoutVertical (width, apply);
}

int ParameterPanel::getPreferredLength (int available) const
{
    return orientation == Orientation::horizontal ? layoutHorizontal (available, false)
                                                  : layoutVertical (available, false);
}

void ParameterPanel::mouseEnter (const juce::MouseEvent&) { repaint(); }
void ParameterPanel::mouseExit (const juce::MouseEvent&) { repaint(); }
void ParameterPanel::mouseUp (const juce::MouseEvent&) { repaint(); }

void ParameterPanel::paint (juce::Graphics& g)
{
    for (size_t i = 0; i < sections.size(); ++i)
    {
        const auto& section = *sections[i];
        const auto bounds = section.bounds;

        // The title may reach 20 px into the gap after its section.
        drawCapsText (g, section.title, juce::Rectangle<int> (bounds.getX(), bounds.getY(), bounds.getWidth() + 20, 12).toFloat(),
                      juce::Justification::centredLeft, Palette::textDim.withAlpha (0.7f), 9.0f);

        if (orientation == Orientation::horizontal && i + 1 < sections.size() && bounds.getHeight() > 8)
        {
            g.setColour (Palette::outline);
            g.fillRect (bounds.getRight() + sectionGap / 2, bounds.getY() + 2, 1, bounds.getHeight() - 8);
        }

        for (const auto& control : section.controls)
        {
            if (control->kind == ControlKind::toggle)
                continue; // a toggle shows its caption as its own text

            const auto hovered = control->kind == ControlKind::knob ? control->slider->isMouseOverOrDragging()
                                                                    : control->comboBox->isMouseOver (true);

            const auto& cell = control->cell;
            const juce::Rectangle<int> area (cell.getX() - 6, cell.getY() + knobSize + 2, cell.getWidth() + 12, 12);
            drawCapsText (g, control->caption, area.toFloat(), juce::Justification::centredTop,
                          hovered ? Palette::textDim : Palette::textFaint,
                          captionHeightFor (control->caption, cell.getWidth()));
        }
    }
}

void ParameterPanel::resized()
{
    layoutSections (getWidth(), getHeight(), true);
}
} // namespace crv::ui
