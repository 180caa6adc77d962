#pragma once

// A host window around a plug-in's view, with the native title bar, as JUCE's own host shows it.
// The view stays the plug-in's: the window only embeds it (setContentNonOwned).

#include <juce_gui_basics/juce_gui_basics.h>

namespace crv::hosttest
{

struct HostWindow : juce::DocumentWindow
{
    HostWindow() : juce::DocumentWindow("Corvalune editor", juce::Colours::black, 0)
    {
        setUsingNativeTitleBar(true);
    }
};

} // namespace crv::hosttest
