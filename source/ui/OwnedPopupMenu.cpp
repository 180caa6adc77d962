#include "OwnedPopupMenu.h"

namespace crv::ui
{
OwnedPopupMenu::OwnedPopupMenu (juce::Component& ownerToUse) : owner (ownerToUse) {}

OwnedPopupMenu::~OwnedPopupMenu()
{
    // JUCE offers no way to close one menu; as its combo boxes do, close the open ones. The menu's
    // window lets go of the look and feel, which goes with the editor.
    if (*open)
        juce::PopupMenu::dismissAllActiveMenus();
}

void OwnedPopupMenu::show (juce::PopupMenu menu, const juce::PopupMenu::Options& options,
                           std::function<void (int)> callback)
{
    menu.setLookAndFeel (&owner.getLookAndFeel());
    *open = true;
    menu.showMenuAsync (options, [open = open, callback = std::move (callback)] (int result)
                        {
                            *open = false;
                            if (callback)
                                callback (result);
                        });
}
} // namespace crv::ui
