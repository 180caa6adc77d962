// The saved state (JUCE binary XML of the parameter tree plus the two file paths), the deferred
// restore on the 5 Hz timer, and preset files. Saved bytes and presets come from outside and are
// never trusted: another root is refused, values are forced into their ranges, and paths that are
// not absolute are treated as absent.

#include "CorvaluneProcessor.h"

namespace
{
const juce::Identifier videoPathProperty{"videoPath"};
const juce::Identifier samplePathProperty{"samplePath"};

juce::String absolutePathOrEmpty(const juce::var& value)
{
    const auto path = value.toString();
    return juce::File::isAbsolutePath(path) ? path : juce::String();
}

// Every parameter value into its range; a value that is not a finite number becomes the default.
void sanitiseParameterValues(juce::ValueTree& tree, juce::AudioProcessorValueTreeState& parameters)
{
    for (auto child : tree)
    {
        auto* parameter = parameters.getParameter(child.getProperty("id").toString());
        if (parameter == nullptr || !child.hasProperty("value"))
            continue;
        const double value = child.getProperty("value");
        const float safe =
            std::isfinite(value)
                ? parameter->convertFrom0to1(parameter->convertTo0to1(static_cast<float>(value)))
                : parameter->convertFrom0to1(parameter->getDefaultValue());
        child.setProperty("value", safe, nullptr);
    }
}
} // namespace

juce::ValueTree CorvaluneProcessor::stateWithPaths()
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
    return state;
}

void CorvaluneProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    if (const auto xml = stateWithPaths().createXml())
        copyXmlToBinary(*xml, destData);
}

bool CorvaluneProcessor::acceptState(const juce::XmlElement& xml)
{
    if (!xml.hasTagName(parameters.state.getType()))
        return false;

    auto tree = juce::ValueTree::fromXml(xml);
    if (!tree.isValid())
        return false;
    {
        const std::lock_guard<std::mutex> lock(fileLock);
        pendingVideoPath = absolutePathOrEmpty(tree.getProperty(videoPathProperty));
        pendingSamplePath = absolutePathOrEmpty(tree.getProperty(samplePathProperty));
        restorePending = true;
    }
    tree.removeProperty(videoPathProperty, nullptr);
    tree.removeProperty(samplePathProperty, nullptr);
    sanitiseParameterValues(tree, parameters);
    parameters.replaceState(tree);
    return true;
}

void CorvaluneProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;
    if (const auto xml = getXmlFromBinary(data, sizeInBytes))
        acceptState(*xml);
}

void CorvaluneProcessor::timerCallback()
{
    deleteRetiredSamples();
    applyDeferredRestore();
}

void CorvaluneProcessor::applyDeferredRestore()
{
    juce::String videoPath, samplePath;
    juce::File videoBefore, sampleBefore;
    {
        const std::lock_guard<std::mutex> lock(fileLock);
        if (!restorePending)
            return;
        restorePending = false;
        videoPath = pendingVideoPath;
        samplePath = pendingSamplePath;
        videoBefore = currentVideoFile;
        sampleBefore = currentSampleFile;
    }

    // Every failure is dropped silently: nothing is shown while a project reopens.
    juce::String ignored;
    if (videoPath.isNotEmpty())
    {
        const juce::File video(videoPath);
        if (video != videoBefore || !videoDecoder.getVideoInfo().hasVideo)
        {
            const bool opened = videoDecoder.open(video, ignored);
            {
                const std::lock_guard<std::mutex> lock(fileLock);
                currentVideoFile = video;
            }
            if (opened)
                videoAnalyzer.requestClockReset();
        }
    }
    else
        clearVideo();

    if (samplePath.isNotEmpty())
    {
        const juce::File sample(samplePath);
        if (sample != sampleBefore)
            loadSample(sample, ignored);
    }
}

bool CorvaluneProcessor::writePresetFile(const juce::File& file, juce::String& error)
{
    const auto xml = stateWithPaths().createXml();
    // Written beside the target and moved over it, so a failed save never destroys an old preset.
    juce::TemporaryFile temporary(file);
    if (xml == nullptr || !xml->writeTo(temporary.getFile()) || !temporary.overwriteTargetFileWithTemporary())
    {
        error = "Could not save the preset to " + file.getFullPathName() + ".";
        return false;
    }
    presetName = file.getFileNameWithoutExtension();
    return true;
}

bool CorvaluneProcessor::readPresetFile(const juce::File& file, juce::String& error)
{
    juce::String text;
    if (!file.existsAsFile() || (text = file.loadFileAsString()).isEmpty())
    {
        error = "Could not read the preset file " + file.getFullPathName() + ".";
        return false;
    }
    const auto xml = juce::parseXML(text);
    if (xml == nullptr)
    {
        error = "The file " + file.getFileName() + " is not a preset: it does not hold valid XML.";
        return false;
    }
    if (!acceptState(*xml))
    {
        error = "The file " + file.getFileName() + " is not a Corvalune preset.";
        return false;
    }
    presetName = file.getFileNameWithoutExtension();
    return true;
}
