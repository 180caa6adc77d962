// The native part asks the window system itself: on X11 whether the window is viewable (mapped,
// and every ancestor mapped), on Windows whether it and its ancestors are visible and its
// top-level window is not minimised.

// JUCE's X11 declarations, on the platforms that have them.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "OnScreen.h"

#if JUCE_WINDOWS
#include <windows.h>
#endif

namespace crv::ui
{
namespace
{
bool isNativeWindowViewable (void* handle)
{
#if JUCE_LINUX || JUCE_BSD
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    if (display == nullptr)
        return true;
    XWindowAttributes attributes {};
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    if (juce::X11Symbols::getInstance()->xGetWindowAttributes (display, (::Window) handle, &attributes) == 0)
        return true;
    return attributes.map_state == IsViewable;
#elif JUCE_WINDOWS
    const auto window = static_cast<HWND> (handle);
    return IsWindowVisible (window) && ! IsIconic (GetAncestor (window, GA_ROOT));
#else
    juce::ignoreUnused (handle);
    return true;
#endif
}
} // namespace

bool isOnScreen (const juce::Component& component)
{
    if (! component.isShowing())
        return false;
    const auto* peer = component.getPeer();
    return peer != nullptr && isNativeWindowViewable (peer->getNativeHandle());
}
} // namespace crv::ui
