#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace crv
{

// One grain source. Built on the message thread by the loader and never changed after it has been
// handed to the audio thread; deleted only on the message thread or in the processor's destructor.
struct LoadedSample
{
    juce::AudioBuffer<float> buffer; // 1 or 2 channels, at least 1 frame
    double sampleRate = 44100.0;
    juce::String name; // file name with extension, without folder
};

} // namespace crv
