#pragma once

// Whether a path from outside (a saved state, a preset, a drop, a dialog) may be opened for reading.
// Only a regular file may: opening a FIFO blocks until someone writes to it, and a device or a
// socket reads without end, which on the message thread would hang the host for good.

#include <juce_core/juce_core.h>

namespace crv::platform
{

// True when the path names an existing regular file (a link counts as what it points to); false for
// a missing path, a folder, a FIFO, a socket or a device. Never opens the file on POSIX systems; on
// Windows it asks the file system for the file's type without reading it.
bool isRegularFile(const juce::File& file);

} // namespace crv::platform
