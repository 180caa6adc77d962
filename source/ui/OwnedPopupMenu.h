#pragma once

// A popup menu that belongs to a component. A menu opens in a window of its own, which would draw
// in JUCE's default look and would stay open after its component is gone (JUCE 7 keeps a menu
// whose target component was deleted); this one draws in the component's look and feel and is
// dismissed when its owner is destroyed. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace crv::ui
{
class OwnedPopupMenu
{
public:
    explicit OwnedPopupMenu (juce::Component& owner);
    ~OwnedPopupMenu(); // dismisses the menu if it is still open

    // Opens the menu asynchronously; callback receives the chosen item id, 0 when dismissed, and
    // may come after the owner is gone.
    void show (juce::PopupMenu menu, const juce::PopupMenu::Options& options, std::function<void (int)> callback);

private:
    juce::Component& owner;
    // Shared with the menu's callback, which may outlive this object.
    std::shared_ptr<bool> open = std::make_shared<bool> (false);

    JUCE_DECLARE_NON_COPYABLE (OwnedPopupMenu)
};
} // namespace crv::ui
