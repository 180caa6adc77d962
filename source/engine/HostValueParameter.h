#pragma once

// A choice or integer parameter that reads back the normalised value the host last set. JUCE's
// own keep only the nearest step, while the host goes on showing what it set; after a saved state
// is restored the two must agree again, so the value set is kept beside the step. A switch
// (juce::AudioParameterBool) keeps its raw value already.

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <utility>

namespace crv
{

template <typename Base>
class HostValueParameter final : public Base, private juce::AudioProcessorParameter::Listener
{
public:
    template <typename... Args>
    explicit HostValueParameter(Args&&... args) : Base(std::forward<Args>(args)...)
    {
        hostValue.store(stepValue(), std::memory_order_relaxed);
        this->addListener(this);
    }

    ~HostValueParameter() override { this->removeListener(this); }

    // The value set, as long as it still means the current step; a step reached without a
    // notification (a bare setValue) reads as the step itself.
    float getValue() const override
    {
        const float set = hostValue.load(std::memory_order_relaxed);
        return this->convertFrom0to1(set) == static_cast<float>(static_cast<int>(*this)) ? set : stepValue();
    }

private:
    float stepValue() const { return this->convertTo0to1(static_cast<float>(static_cast<int>(*this))); }

    // Every setValueNotifyingHost passes here after the base has taken its step: from the host's
    // thread, the audio thread or the message thread, hence the atomic.
    void parameterValueChanged(int, float newValue) override
    {
        hostValue.store(newValue, std::memory_order_relaxed);
    }
    void parameterGestureChanged(int, bool) override {}

    std::atomic<float> hostValue{0.0f};
};

} // namespace crv
