#include "LookAndFeel.h"

#include "Palette.h"

namespace crv::ui
{
LookAndFeel::LookAndFeel() : typefaces (getSharedTypefaces())
{
    using P = juce::Colour;
    namespace Pal = Palette;
    setColourScheme ({ Pal::bg, Pal::panel, Pal::surface, Pal::outline, Pal::text, Pal::highlight,
                       Pal::bg, Pal::surfaceHover, Pal::text });

    const P transparent = juce::Colours::transparentBlack;
    const P selection = Pal::highlight.withAlpha (0.25f);

    // These override what the scheme set; JUCE's own drawing (labels, text editors, slider text
    // boxes, everything not overridden) reads them.
    const std::pair<int, P> idColours[] = {
        { juce::ResizableWindow::backgroundColourId, Pal::bg },
        { juce::Slider::rotarySliderFillColourId, Pal::highlight },
        { juce::Slider::rotarySliderOutlineColourId, Pal::track },
        { juce::Slider::textBoxTextColourId, Pal::text },
        { juce::Slider::textBoxOutlineColourId, transparent },
        { juce::Slider::textBoxBackgroundColourId, transparent },
        { juce::Slider::textBoxHighlightColourId, selection },
        { juce::Label::textColourId, Pal::text },
        { juce::Label::outlineWhenEditingColourId, transparent },
        { juce::TextEditor::backgroundColourId, Pal::surface },
        { juce::TextEditor::textColourId, Pal::text },
        { juce::TextEditor::highlightColourId, selection },
        { juce::TextEditor::outlineColourId, transparent },
        { juce::TextEditor::focusedOutlineColourId, transparent },
        { juce::CaretComponent::caretColourId, Pal::highlight },
        { juce::ComboBox::backgroundColourId, Pal::surface },
        { juce::ComboBox::outlineColourId, transparent },
        { juce::ComboBox::textColourId, Pal::text },
        { juce::ComboBox::arrowColourId, Pal::textFaint },
        { juce::PopupMenu::backgroundColourId, popupMenuBackground },
        { juce::PopupMenu::highlightedBackgroundColourId, Pal::surfaceHover },
        { juce::PopupMenu::textColourId, Pal::text },
        { juce::PopupMenu::highlightedTextColourId, Pal::text },
        { juce::TextButton::buttonColourId, transparent },
        { juce::TextButton::buttonOnColourId, Pal::surface },
        { juce::TextButton::textColourOffId, Pal::textDim },
        { juce::TextButton::textColourOnId, Pal::text },
        { juce::ToggleButton::textColourId, Pal::textDim },
        { juce::ToggleButton::tickColourId, Pal::highlight },
        { juce::TabbedComponent::backgroundColourId, transparent },
        { juce::TabbedComponent::outlineColourId, transparent },
        { juce::TabbedButtonBar::tabOutlineColourId, transparent },
        { juce::TabbedButtonBar::frontOutlineColourId, transparent },
        { juce::ScrollBar::thumbColourId, Pal::track },
        { juce::TooltipWindow::backgroundColourId, Pal::surface },
        { juce::TooltipWindow::textColourId, Pal::textDim },
        { juce::TooltipWindow::outlineColourId, Pal::outline },
        { juce::AlertWindow::backgroundColourId, Pal::panel },
        { juce::AlertWindow::textColourId, Pal::text },
        { juce::AlertWindow::outlineColourId, Pal::outline },
    };
    for (const auto& [id, colour] : idColours)
        setColour (id, colour);
}

LookAndFeel::~LookAndFeel() = default;

juce::AlertWindow* LookAndFeel::createAlertWindow (const juce::String& title, const juce::String& message,
                                                  const juce::String& button1, const juce::String& button2,
                                                  const juce::String& button3, juce::MessageBoxIconType iconType,
                                                  int numButtons, juce::Component* associatedComponent)
{
    // JUCE asks the associated component's look and feel to make the box, but the box is a window
    // of its own and would draw in the default look.
    auto* window = juce::LookAndFeel_V4::createAlertWindow (title, message, button1, button2, button3, iconType,
                                                            numButtons, associatedComponent);
    window->setLookAndFeel (this);
    return window;
}

juce::Font LookAndFeel::getTextButtonFont (juce::TextButton&, int) { return makeFont (9.0f, juce::Font::plain, 0.14f); }
juce::Font LookAndFeel::getAlertWindowTitleFont() { return makeFont (16.0f, juce::Font::bold, 0.0f); }
juce::Font LookAndFeel::getAlertWindowMessageFont() { return makeFont (13.0f, juce::Font::plain, 0.0f); }
juce::Font LookAndFeel::getAlertWindowFont() { return makeFont (12.5f, juce::Font::plain, 0.0f); }
juce::Font LookAndFeel::getPopupMenuFont() { return makeFont (12.5f, juce::Font::plain, 0.0f); }
juce::Font LookAndFeel::getComboBoxFont (juce::ComboBox&) { return makeFont (11.5f, juce::Font::plain, 0.0f); }

// Every label keeps its own size but is set in Outfit Regular.
juce::Font LookAndFeel::getLabelFont (juce::Label& label)
{
    return makeFont (label.getFont().getHeight(), juce::Font::plain, 0.0f);
}
} // namespace crv::ui
