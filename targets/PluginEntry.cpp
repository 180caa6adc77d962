#include "CorvaluneProcessor.h"

// The one place that knows both the engine and the interface: the factory that the wrappers call,
// and the processor's editor factory. The engine library never includes interface code.

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new CorvaluneProcessor(); }

// Until the product's own editor exists, JUCE's generic editor shows every parameter.
juce::AudioProcessorEditor* CorvaluneProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor(*this);
}
