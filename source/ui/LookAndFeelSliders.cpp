// The look and feel's sliders: rotary knobs with their value text, bar sliders and text boxes.

#include "LookAndFeel.h"

#include "Palette.h"

namespace crv::ui
{
namespace
{
const juce::PathStrokeType roundStroke (float width)
{
    return juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
}

void fillCircle (juce::Graphics& g, juce::Point<float> centre, float diameter)
{
    g.fillEllipse (juce::Rectangle<float> (diameter, diameter).withCentre (centre));
}
} // namespace

LookAndFeel::KnobGeometry LookAndFeel::knobGeometry (juce::Rectangle<float> area, float sliderPosProportional,
                                                     float start, float end, juce::Slider& slider)
{
    KnobGeometry knob;
    knob.diameter = juce::jmin (area.getWidth(), area.getHeight()) - 6.0f;
    knob.radius = knob.diameter / 2.0f;
    knob.centre = area.getCentre();

    const auto bipolar = slider.getMinimum() < 0.0 && slider.getMaximum() > 0.0;
    knob.originAngle = bipolar ? start + (end - start) * (float) slider.valueToProportionOfLength (0.0) : start;
    knob.valueAngle = start + sliderPosProportional * (end - start);
    knob.hasValueArc = std::abs (knob.valueAngle - knob.originAngle) > 0.01f;
    return knob;
}

float LookAndFeel::knobValueTextHeight (const juce::String& text, float diameter)
{
    return fitTextHeight (text, false, 0.0f, diameter - 9.0f, juce::jlimit (8.5f, 11.0f, 0.24f * diameter), 7.5f, 0.5f);
}

void LookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                    float start, float end, juce::Slider& slider)
{
    const auto knob = knobGeometry ({ (float) x, (float) y, (float) width, (float) height }, sliderPos, start, end, slider);
    const auto hover = slider.isMouseOverOrDragging();
    const auto alpha = slider.isEnabled() ? 1.0f : 0.35f;
    const auto c = knob.centre;
    const auto r = knob.radius;

    juce::Path track;
    track.addCentredArc (c.x, c.y, r, r, 0.0f, start, end, true);
    g.setColour ((hover ? Palette::track.brighter (0.25f) : Palette::track).withMultipliedAlpha (alpha));
    g.strokePath (track, roundStroke (1.5f));

    if (knob.hasValueArc)
    {
        juce::Path arc;
        arc.addCentredArc (c.x, c.y, r, r, 0.0f, juce::jmin (knob.valueAngle, knob.originAngle),
                           juce::jmax (knob.valueAngle, knob.originAngle), true);
        g.setColour (Palette::highlight.withMultipliedAlpha ((hover ? 1.0f : 0.85f) * alpha));
        g.strokePath (arc, roundStroke (1.9f));
    }

    const juce::Point<float> thumb (c.x + r * std::sin (knob.valueAngle), c.y - r * std::cos (knob.valueAngle));
    if (hover)
    {
        g.setColour (Palette::highlight.withAlpha (0.14f));
        fillCircle (g, thumb, 11.0f);
    }
    g.setColour (Palette::highlight.withMultipliedAlpha (alpha));
    fillCircle (g, thumb, 4.4f);

    // The value sits inside the ring, in the parameter's own text.
    const auto text = slider.getTextFromValue (slider.getValue());
    const auto size = knobValueTextHeight (text, knob.diameter);
    g.setColour ((hover ? Palette::text : Palette::textDim.withAlpha (0.62f)).withMultipliedAlpha (alpha));
    g.setFont (makeFont (size, juce::Font::plain, 0.0f));
    g.drawText (text, juce::Rectangle<float> (c.x - r, c.y - (size + 4.0f) / 2.0f, knob.diameter, size + 4.0f),
                juce::Justification::centred, false);
}

void LookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                    float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                                    juce::Slider& slider)
{
    if (style != juce::Slider::LinearBar && style != juce::Slider::LinearBarVertical)
    {
        juce::LookAndFeel_V4::drawLinearSlider (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
        return;
    }

    // A bar slider is a plain surface: its text box shows the value.
    g.setColour (slider.isMouseOverOrDragging() ? Palette::surfaceHover : Palette::surface);
    g.fillRoundedRectangle ((float) x + 0.5f, (float) y + 0.5f, (float) juce::jmax (0, width - 1),
                            (float) juce::jmax (0, height - 1), 6.0f);
}

juce::Label* LookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    auto* label = juce::LookAndFeel_V4::createSliderTextBox (slider);
    label->setFont (makeFont (11.5f, juce::Font::plain, 0.0f));
    label->setColour (juce::Label::textColourId, Palette::text);
    label->setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    label->setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
    // While the user types: on the slider's own surface (JUCE's would darken it with black), the
    // selected text light on the selection's tint (the scheme's is the background colour), and
    // the text where the value stood.
    label->setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    label->setColour (juce::TextEditor::highlightedTextColourId, Palette::text);
    label->onEditorShow = [label]
    {
        if (auto* editor = label->getCurrentTextEditor())
            editor->setJustification (label->getJustificationType());
    };
    return label;
}
} // namespace crv::ui
