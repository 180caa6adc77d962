#pragma once

// The 142 host-automatable parameters: IDs, names, ranges, defaults and value texts, registered in
// one fixed order. The IDs are the keys of the saved state and of host automation, so neither the
// order nor an ID may change without breaking saved projects.

#include <juce_audio_processors/juce_audio_processors.h>

namespace crv
{

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

// A range whose centre value sits at the middle of the normalised 0..1 control range.
juce::NormalisableRange<float> rangeWithCentre(float start, float end, float centre, float interval);

} // namespace crv
