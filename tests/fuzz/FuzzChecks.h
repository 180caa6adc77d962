#pragma once

// What must hold after any input, checked after every fuzzed call. A broken promise aborts, so that
// libFuzzer reports it and keeps the input.

#include "CorvaluneProcessor.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace crv::fuzz
{

[[noreturn]] inline void fail(const char* what, const juce::String& detail)
{
    std::fprintf(stderr, "fuzz check failed: %s: %s\n", what, detail.toRawUTF8());
    std::abort();
}

// Every parameter finite and inside its range.
inline void checkParameters(CorvaluneProcessor& processor)
{
    auto& tree = processor.getParameterTree();
    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
        if (ranged == nullptr)
            continue;
        const auto range = ranged->getNormalisableRange();
        const float value = tree.getRawParameterValue(ranged->getParameterID())->load();
        if (!std::isfinite(value) || value < range.start || value > range.end)
            fail("parameter outside its range", ranged->getParameterID() + " = " + juce::String(value));
    }
}

// The state saves again, under its own root, with paths that are empty or absolute.
inline juce::MemoryBlock checkSavedState(CorvaluneProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    const auto xml =
        juce::AudioProcessor::getXmlFromBinary(block.getData(), static_cast<int>(block.getSize()));
    if (xml == nullptr)
        fail("the state does not save", {});
    if (xml->getTagName() != "Corvalune")
        fail("the saved root is not Corvalune", xml->getTagName());
    for (const auto* name : {"videoPath", "samplePath"})
    {
        const auto path = xml->getStringAttribute(name);
        if (path.isNotEmpty() && !juce::File::isAbsolutePath(path))
            fail("a relative path was kept", path);
    }
    return block;
}

} // namespace crv::fuzz
