#pragma once

// Whether a component can be seen at all: showing (it and its parents visible, its window not
// minimised) and its native window viewable. The second part matters for a plug-in's editor: a
// host that hides its own window on close keeps the view, whose window is then a child of a hidden
// one, and JUCE still reports it as showing. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

namespace crv::ui
{
bool isOnScreen (const juce::Component& component);
} // namespace crv::ui
