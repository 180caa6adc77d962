#include "CorvaluneProcessor.h"

#include "ParameterLayout.h"

namespace
{
const juce::Identifier videoPathProperty{"videoPath"};
const juce::Identifier samplePathProperty{"samplePath"};
} // namespace

CorvaluneProcessor::CorvaluneProcessor()
    : juce::AudioProcessor(makeBusesProperties()),
      parameters(*this, nullptr, juce::Identifier("Corvalune"), crv::createParameterLayout())
{
    crv::bindParameterRefs(parameterRefs, parameters);
    formatManager.registerBasicFormats();
    startTimerHz(5);
}

CorvaluneProcessor::~CorvaluneProcessor()
{
    stopTimer();
    delete pendingSample.exchange(nullptr);
    delete currentSample;
    currentSample = nullptr;
    deleteRetiredSamples();
}

juce::AudioProcessor::BusesProperties CorvaluneProcessor::makeBusesProperties()
{
    return BusesProperties()
        .withInput("Sidechain", juce::AudioChannelSet::stereo(), true)
        .withOutput("Output", juce::AudioChannelSet::stereo(), true);
}

const juce::String CorvaluneProcessor::getName() const { return "Corvalune"; }

void CorvaluneProcessor::prepareToPlay(double, int) {}

void CorvaluneProcessor::releaseResources() {}

void CorvaluneProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    buffer.clear();
}

double CorvaluneProcessor::getTailLengthSeconds() const { return 8.0; }
bool CorvaluneProcessor::acceptsMidi() const { return true; }
bool CorvaluneProcessor::producesMidi() const { return true; }
bool CorvaluneProcessor::hasEditor() const { return true; }
int CorvaluneProcessor::getNumPrograms() { return 1; }
int CorvaluneProcessor::getCurrentProgram() { return 0; }
void CorvaluneProcessor::setCurrentProgram(int) {}
const juce::String CorvaluneProcessor::getProgramName(int) { return {}; }
void CorvaluneProcessor::changeProgramName(int, const juce::String&) {}

juce::VST3ClientExtensions* CorvaluneProcessor::getVST3ClientExtensions() { return &vst3Extensions; }

bool CorvaluneProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    const auto input = layouts.getMainInputChannelSet();
    return input.isDisabled() || input == juce::AudioChannelSet::mono() ||
           input == juce::AudioChannelSet::stereo();
}

void CorvaluneProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();
    juce::String videoPath, samplePath;
    {
        const std::lock_guard<std::mutex> lock(fileLock);
        videoPath = restorePending ? pendingVideoPath : currentVideoFile.getFullPathName();
        samplePath = restorePending ? pendingSamplePath : currentSampleFile.getFullPathName();
    }
    state.setProperty(videoPathProperty, videoPath, nullptr);
    state.setProperty(samplePathProperty, samplePath, nullptr);

    if (const auto xml = state.createXml())
        copyXmlToBinary(*xml, destData);
}

void CorvaluneProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    const auto xml = getXmlFromBinary(data, sizeInBytes);
    if (xml == nullptr || !xml->hasTagName(parameters.state.getType()))
        return;

    auto tree = juce::ValueTree::fromXml(*xml);
    {
        const std::lock_guard<std::mutex> lock(fileLock);
        pendingVideoPath = tree.getProperty(videoPathProperty).toString();
        pendingSamplePath = tree.getProperty(samplePathProperty).toString();
        restorePending = true;
    }
    tree.removeProperty(videoPathProperty, nullptr);
    tree.removeProperty(samplePathProperty, nullptr);
    parameters.replaceState(tree);
}

void CorvaluneProcessor::timerCallback() { deleteRetiredSamples(); }

void CorvaluneProcessor::deleteRetiredSamples()
{
    const auto scope = retiredFifo.read(retiredFifo.getNumReady());
    const auto release = [this](int start, int size)
    {
        for (int i = start; i < start + size; ++i)
        {
            delete retiredSamples[i];
            retiredSamples[i] = nullptr;
        }
    };
    release(scope.startIndex1, scope.blockSize1);
    release(scope.startIndex2, scope.blockSize2);
}
