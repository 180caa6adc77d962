#pragma once

// Reaching a processor's parameters and state the way a host does, for the test programs that
// build a whole CorvaluneProcessor.

#include "CorvaluneProcessor.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

namespace crv::testing
{

// Sets a parameter in its own units, as a host's automation would.
inline void setParameter(CorvaluneProcessor& processor, const juce::String& id, float value)
{
    auto* parameter = processor.getParameterTree().getParameter(id);
    ASSERT_NE(parameter, nullptr) << id;
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

inline float rawValue(CorvaluneProcessor& processor, const juce::String& id)
{
    return processor.getParameterTree().getRawParameterValue(id)->load();
}

inline std::vector<juce::String> parameterIds(CorvaluneProcessor& processor)
{
    std::vector<juce::String> ids;
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter))
            ids.push_back(ranged->getParameterID());
    return ids;
}

inline std::map<juce::String, float> rawValues(CorvaluneProcessor& processor)
{
    std::map<juce::String, float> values;
    for (const auto& id : parameterIds(processor))
        values[id] = rawValue(processor, id);
    return values;
}

// Every parameter somewhere other than its default, reproducibly.
inline void scatterParameters(CorvaluneProcessor& processor, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> normalised(0.0f, 1.0f);
    for (auto* parameter : processor.getParameters())
        parameter->setValueNotifyingHost(normalised(random));
}

inline juce::MemoryBlock saveState(CorvaluneProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    return block;
}

} // namespace crv::testing
