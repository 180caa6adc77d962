#include "CorvaluneEditor.h"
#include "CorvaluneProcessor.h"

// The one place that knows both the engine and the interface: the factory that the wrappers call,
// and the processor's editor factory. The engine library never includes interface code.

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new CorvaluneProcessor(); }

juce::AudioProcessorEditor* CorvaluneProcessor::createEditor() { return new CorvaluneEditor(*this); }
