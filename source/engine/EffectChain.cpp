/*
 * Runs a stereo block in place through filter, delay and reverb, in that order, so echoes carry
 * the filtered sound and the reverb takes in both. Each stage is gated by its own switch and works
 * from the settings passed for that block. Smoothers, delay lines and the shimmer return carry
 * state from one block to the next. Preparation sizes the buffers and fixes the ramp lengths, so
 * it has to come before the first block.
 */
#include "EffectChain.h"

#include <algorithm>
#include <cmath>

namespace crv
{

namespace
{
// Changes the ramp length without moving the smoother's current value.
template <typename Smoother>
void setRampKeepingValue(Smoother& smoother, int steps)
{
    // Resetting the ramp length makes a smoother jump to its target, so the current value is read
    // first and put back afterwards. A glide under way stops where it is until the next target is
    // set.
    const float current = smoother.getCurrentValue();
    smoother.reset(steps);
    smoother.setCurrentAndTargetValue(current);
}
} // namespace

void EffectChain::prepare(double newSampleRate, int maximumBlockSize)
{
    sampleRate = newSampleRate;
    const int maxBlock = std::max(maximumBlockSize, 1);
    filter.prepare({sampleRate, static_cast<juce::uint32>(maxBlock), 2});

    const int filterSteps = static_cast<int>(std::floor(0.03 * sampleRate));
    cutoffSmoother.reset(filterSteps);
    cutoffSmoother.setCurrentAndTargetValue(6000.0f);
    resonanceSmoother.reset(filterSteps);
    resonanceSmoother.setCurrentAndTargetValue(0.7f);

    delayLines.setSize(2, static_cast<int>(4.0 * sampleRate) + 4);
    // One-pole coefficient 1 - exp(-2 pi fc / rate): about 0.51 at 44.1 kHz.
    dampCoefficient =
        static_cast<float>(1.0 - std::exp(-2.0 * juce::MathConstants<double>::pi * 5000.0 / sampleRate));
    const int fiftyMs = static_cast<int>(std::floor(0.05 * sampleRate));
    setRampKeepingValue(delayTimeSmoother, static_cast<int>(std::floor(0.12 * sampleRate)));
    setRampKeepingValue(delayMixSmoother, fiftyMs);
    setRampKeepingValue(feedbackSmoother, fiftyMs);

    reverb.setSampleRate(sampleRate);
    reverbInput.setSize(2, maxBlock);
    shimmerReturn.setSize(2, maxBlock);
    setRampKeepingValue(reverbMixSmoother, fiftyMs);
    setRampKeepingValue(shimmerSmoother, fiftyMs);

    for (auto& shifter : shifters)
        shifter.prepare(sampleRate);

    // Has to follow the resizing above, so that the new buffers start silent.
    reset();
}

// Clears the audio memory only; the smoothers and the two "was on" flags keep their values.
void EffectChain::reset()
{
    filter.reset();
    delayLines.clear();
    delayWritePos = 0;
    dampLeft = dampRight = 0.0f;
    reverb.reset();
    reverbInput.clear();
    shimmerReturn.clear();
    for (auto& shifter : shifters)
        shifter.clear();
}

void EffectChain::process(juce::AudioBuffer<float>& buffer, const EffectSettings& settings)
{
    const int n = buffer.getNumSamples();
    if (buffer.getNumChannels() < 2 || n == 0)
        return;
    float* left = buffer.getWritePointer(0);
    float* right = buffer.getWritePointer(1);

    if (settings.filterOn)
        processFilter(left, right, n, settings);

    if (settings.delayOn)
    {
        // Switching on starts from silence: no echoes of an earlier session.
        if (!delayWasOn)
        {
            // The write position can stay where it is: in a silent line every position is equal.
            delayLines.clear();
            dampLeft = dampRight = 0.0f;
        }
        processDelay(left, right, n, settings);
    }
    delayWasOn = settings.delayOn;

    if (settings.reverbOn)
    {
        if (!reverbWasOn)
        {
            reverb.reset();
            shimmerReturn.clear();
        }
        processReverb(left, right, n, settings);
    }
    reverbWasOn = settings.reverbOn;
}

void EffectChain::processFilter(float* left, float* right, int n, const EffectSettings& settings)
{
    using Type = juce::dsp::StateVariableTPTFilterType;
    filter.setType(settings.filterType == 1   ? Type::highpass
                   : settings.filterType == 2 ? Type::bandpass
                                              : Type::lowpass);

    // The upper limit stays below half the sample rate, 19,845 Hz at 44.1 kHz; the lower one also
    // keeps the multiplicative smoother above zero.
    const float c =
        settings.cutoff < 20.0f ? 20.0f : std::min(settings.cutoff, static_cast<float>(0.45 * sampleRate));
    if (c != cutoffSmoother.getTargetValue())
        cutoffSmoother.setTargetValue(c);
    // Squared, so the lower half of the range moves gently: 0 gives 0.6, 0.5 gives 3.35 and 1
    // gives 11.6.
    const float t = juce::jlimit(0.0f, 1.0f, settings.resonance);
    resonanceSmoother.setTargetValue(0.6f + 11.0f * t * t);

    // Coefficients change once per 32 samples, not per sample. Skipping by the chunk's real length
    // keeps the glide time independent of block size: 100 samples go as 32, 32, 32 and 4.
    for (int chunkStart = 0; chunkStart < n; chunkStart += 32)
    {
        const int chunk = std::min(32, n - chunkStart);
        filter.setCutoffFrequency(cutoffSmoother.skip(chunk));
        filter.setResonance(resonanceSmoother.skip(chunk));
        for (int i = chunkStart; i < chunkStart + chunk; ++i)
        {
            left[i] = filter.processSample(0, left[i]);
            right[i] = filter.processSample(1, right[i]);
        }
    }
}

void EffectChain::processDelay(float* left, float* right, int n, const EffectSettings& settings)
{
    const int L = delayLines.getNumSamples();
    // At least one sample of delay, so the read never depends on the slot this step is about to
    // write.
    const auto target =
        static_cast<float>(juce::jlimit(1.0, static_cast<double>(L - 2), settings.delayTime * sampleRate));
    // Below 1 only before the first use, when the time jumps to its target instead of sweeping up
    // from 0. Later changes glide.
    if (delayTimeSmoother.getCurrentValue() < 1.0f)
        delayTimeSmoother.setCurrentAndTargetValue(target);
    else
        delayTimeSmoother.setTargetValue(target);
    delayMixSmoother.setTargetValue(juce::jlimit(0.0f, 1.0f, settings.delaySend));
    feedbackSmoother.setTargetValue(juce::jlimit(0.0f, 0.95f, settings.feedback));

    const float a = dampCoefficient;
    float* lineL = delayLines.getWritePointer(0);
    float* lineR = delayLines.getWritePointer(1);

    for (int i = 0; i < n; ++i)
    {
        const float D = delayTimeSmoother.getNextValue();
        const float m = delayMixSmoother.getNextValue();
        const float fb = feedbackSmoother.getNextValue();

        // In double: a float index loses the fraction far into a 4-second line.
        double r = static_cast<double>(delayWritePos) - static_cast<double>(D);
        // With L = 176404, write position 100 and D = 250.25, r goes from -150.25 to 176253.75:
        // index 176253, fraction 0.75.
        if (r < 0.0)
            r += static_cast<double>(L);
        const int i0 = std::min(static_cast<int>(r), L - 1);
        const int i1 = (i0 + 1) % L;
        const auto f = static_cast<float>(r - static_cast<double>(i0));
        const float tapL = lineL[i0] + (lineL[i1] - lineL[i0]) * f;
        const float tapR = lineR[i0] + (lineR[i1] - lineR[i0]) * f;

        // Only the feedback is damped; the output takes the raw tap, so the first echo keeps its
        // highs and later repeats lose more each time.
        dampLeft += (tapL - dampLeft) * a;
        dampRight += (tapR - dampRight) * a;

        const float inL = left[i];
        const float inR = right[i];
        if (settings.pingPong)
        {
            // The mono sum enters the left line only, and each line feeds the other. With feedback
            // 0.5 and damping aside, an input of 1 on both sides echoes as 1 left, 0.5 right, 0.25
            // left.
            lineL[delayWritePos] = (inL + inR) * 0.5f + dampRight * fb;
            lineR[delayWritePos] = dampLeft * fb;
        }
        else
        {
            lineL[delayWritePos] = inL + dampLeft * fb;
            lineR[delayWritePos] = inR + dampRight * fb;
        }

        left[i] = inL + tapL * m;
        right[i] = inR + tapR * m;
        if (++delayWritePos == L)
            delayWritePos = 0;
    }
}

void EffectChain::processReverb(float* left, float* right, int n, const EffectSettings& settings)
{
    // A block longer than the prepared size passes without reverb, since the scratch buffers
    // cannot grow here.
    if (n > reverbInput.getNumSamples())
        return;

    juce::Reverb::Parameters parameters;
    parameters.roomSize = juce::jlimit(0.0f, 1.0f, settings.roomSize);
    parameters.damping = juce::jlimit(0.0f, 1.0f, settings.damping);
    parameters.wetLevel = 0.33f;
    // No dry signal from the reverb: the dry sound stays in left and right, and the wet part is
    // added at the end.
    parameters.dryLevel = 0.0f;
    parameters.width = 1.0f;
    parameters.freezeMode = 0.0f;
    reverb.setParameters(parameters);

    reverbMixSmoother.setTargetValue(juce::jlimit(0.0f, 1.0f, settings.reverbMix));
    shimmerSmoother.setTargetValue(0.45f * juce::jlimit(0.0f, 1.0f, settings.shimmer));

    float* inL = reverbInput.getWritePointer(0);
    float* inR = reverbInput.getWritePointer(1);
    float* returnL = shimmerReturn.getWritePointer(0);
    float* returnR = shimmerReturn.getWritePointer(1);

    for (int i = 0; i < n; ++i)
    {
        const float s = shimmerSmoother.getNextValue();
        // The return is read before the loop below overwrites it. The tanh bounds what re-enters:
        // a return of 2 at full shimmer gives tanh(0.9), about 0.72.
        inL[i] = left[i] + std::tanh(s * returnL[i]);
        inR[i] = right[i] + std::tanh(s * returnR[i]);
    }

    reverb.processStereo(inL, inR, n);

    for (int i = 0; i < n; ++i)
    {
        // Shifts the wet signal before the mix gain, so the reverb mix does not alter the shimmer
        // loop's strength.
        returnL[i] = shifters[0].process(inL[i]);
        returnR[i] = shifters[1].process(inR[i]);
        const float m = reverbMixSmoother.getNextValue();
        left[i] += m * inL[i];
        right[i] += m * inR[i];
    }
}

} // namespace crv
