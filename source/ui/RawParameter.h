#pragma once

// A parameter's raw value looked up by its ID, for the interface on the message thread. It is
// read as the engine reads it (crv::readFloat: a host's NaN reads as 0), so that nothing drawn or
// written back by the mouse is built from a value the engine would not use; 0 for an ID the tree
// does not hold.

#include "ParameterRefs.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace crv::ui
{
inline float readRawParameter (const juce::AudioProcessorValueTreeState& tree, const juce::String& id)
{
    auto* value = tree.getRawParameterValue (id);
    return value != nullptr ? crv::readFloat (value) : 0.0f;
}
} // namespace crv::ui
