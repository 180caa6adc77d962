#pragma once

// The stereo effect section: a state-variable filter with gliding cutoff and resonance, a
// tempo-synced delay with damped feedback and an optional ping-pong path, and a reverb whose
// output, an octave up, returns to its own input one block later ("shimmer"). Works in place on
// the first two channels. Audio thread only; prepare and reset run while no block is processed,
// and process allocates nothing.

#include "EffectSettings.h"
#include "PitchShifter.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

namespace crv
{

class EffectChain
{
public:
    void prepare(double newSampleRate, int maximumBlockSize);
    void reset();
    void process(juce::AudioBuffer<float>& buffer, const EffectSettings& settings);

    double getSampleRate() const noexcept { return sampleRate; }
    int getDelayLineLength() const noexcept { return delayLines.getNumSamples(); }

private:
    void processFilter(float* left, float* right, int n, const EffectSettings& settings);
    void processDelay(float* left, float* right, int n, const EffectSettings& settings);
    void processReverb(float* left, float* right, int n, const EffectSettings& settings);

    double sampleRate = 44100.0;
    juce::dsp::StateVariableTPTFilter<float> filter;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative> cutoffSmoother{1.0f};
    juce::SmoothedValue<float> resonanceSmoother{0.0f};

    juce::AudioBuffer<float> delayLines;
    int delayWritePos = 0;
    bool delayWasOn = false;
    juce::SmoothedValue<float> delayTimeSmoother{0.0f}; // in samples
    juce::SmoothedValue<float> delayMixSmoother{0.0f};
    juce::SmoothedValue<float> feedbackSmoother{0.0f};
    float dampLeft = 0.0f, dampRight = 0.0f;
    float dampCoefficient = 0.0f; // the feedback's 5 kHz one-pole, set in prepare

    juce::Reverb reverb;
    juce::AudioBuffer<float> reverbInput;   // the reverb's input, then its output
    juce::AudioBuffer<float> shimmerReturn; // the shifted output of the previous block
    juce::SmoothedValue<float> reverbMixSmoother{0.0f};
    juce::SmoothedValue<float> shimmerSmoother{0.0f};
    PitchShifter shifters[2];
    bool reverbWasOn = false;
};

} // namespace crv
