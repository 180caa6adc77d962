#pragma once

// The editor's look and feel: JUCE's V4 look with the interface's colours and the embedded Outfit
// fonts. The editor owns exactly one and installs it on itself, so every child inherits it;
// components that paint themselves read the Palette directly instead. Message thread only.

#include "Fonts.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace crv::ui
{
class LookAndFeel : public juce::LookAndFeel_V4
{
public:
    LookAndFeel();
    ~LookAndFeel() override;

    // Button
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;

    // AlertWindow
    juce::Font getAlertWindowTitleFont() override;
    juce::Font getAlertWindowMessageFont() override;
    juce::Font getAlertWindowFont() override;

    // PopupMenu
    juce::Font getPopupMenuFont() override;

    // ComboBox
    juce::Font getComboBoxFont (juce::ComboBox&) override;

    // Label
    juce::Font getLabelFont (juce::Label&) override;

private:
    // Keeps the embedded typefaces loaded while this look and feel exists.
    std::shared_ptr<Typefaces> typefaces;
};
} // namespace crv::ui
