// The saved state (JUCE binary XML of the parameter tree plus the two file paths), the deferred
// restore on the message thread (as soon as it is free, else at the 5 Hz timer's tick), and preset
// files. Saved bytes and presets come from outside and are
// never trusted: another root is refused, values are forced into their ranges, and paths that are
// not absolute are treated as absent (in a preset: taken from the preset's folder).

#include "CorvaluneProcessor.h"

#include "RegularFile.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

namespace
{
const juce::Identifier videoPathProperty{"videoPath"};
const juce::Identifier samplePathProperty{"samplePath"};
// A host may set a switch to an in-between normalised value (0.77 is on); the tree keeps only the
// snapped value, so the value the host reads is saved beside it wherever the two differ.
const juce::Identifier hostValueProperty{"hostValue"};

// A relative path means nothing in a host's state, and is treated as absent there. A preset file
// written by hand may name its files beside it: such a path is taken from the preset's folder.
juce::String absolutePathOrEmpty(const juce::var& value, const juce::File& relativeTo)
{
    const auto path = value.toString();
    if (juce::File::isAbsolutePath(path))
        return path;
    if (path.isEmpty() || relativeTo == juce::File())
        return {};
    return relativeTo.getChildFile(path).getFullPathName();
}

// Outside bytes reach JUCE's XML parser only as valid UTF-8 (JUCE's strings read past the end of a
// broken sequence) and with no processing instruction after the declaration (the parser never
// returns on one followed by text inside an element, as in `<a><?x?>y</a>`). Our own states and
// presets are always valid UTF-8 and hold no instructions.
std::unique_ptr<juce::XmlElement> parseUntrustedXml(const char* bytes, int size)
{
    // A text editor may have saved the file with a byte-order mark.
    if (size >= 3 && juce::CharPointer_UTF8::isByteOrderMark(bytes))
    {
        bytes += 3;
        size -= 3;
    }
    if (size <= 0 || !juce::CharPointer_UTF8::isValidString(bytes, size))
        return nullptr;
    auto rest = juce::String::fromUTF8(bytes, size).trimStart();
    if (rest.startsWith("<?xml"))
    {
        const int end = rest.indexOf("?>");
        if (end < 0)
            return nullptr;
        rest = rest.substring(end + 2);
    }
    if (rest.contains("<?"))
        return nullptr;
    return juce::parseXML(rest);
}

// The layout of AudioProcessor::copyXmlToBinary: "VC2!", a little-endian length, then UTF-8 text.
std::unique_ptr<juce::XmlElement> parseUntrustedBinaryXml(const void* data, int sizeInBytes)
{
    constexpr juce::uint32 magic = 0x21324356;
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt(data) != magic)
        return nullptr;
    const auto length =
        static_cast<juce::int64>(juce::ByteOrder::littleEndianInt(juce::addBytesToPointer(data, 4)));
    const auto available = static_cast<juce::int64>(sizeInBytes - 8);
    return parseUntrustedXml(static_cast<const char*>(data) + 8,
                             static_cast<int>(juce::jmin(available, length)));
}

// A saved value read as JUCE's getDoubleValue reads it (the leading number: "7.5 units" is 7.5,
// "abc" is 0) but without its exponent arithmetic, which overflows an int on a long exponent.
// Magnitudes beyond a double become infinite, and tiny ones zero.
double readSavedNumber(const juce::var& value)
{
    if (!value.isString())
        return static_cast<double>(value);
    const auto text = value.toString().trimStart();
    const char* begin = text.toRawUTF8();
    const char* const end = begin + std::strlen(begin);
    if (*begin == '+')
        ++begin;
    double number = 0.0;
    const auto [stop, result] = std::from_chars(begin, end, number);
    if (result == std::errc::result_out_of_range)
    {
        const auto exponent = std::find_if(begin, stop, [](char c) { return c == 'e' || c == 'E'; });
        if (exponent != stop && exponent + 1 != stop && exponent[1] == '-')
            return 0.0;
        return *begin == '-' ? -std::numeric_limits<double>::infinity()
                             : std::numeric_limits<double>::infinity();
    }
    return result == std::errc() ? number : 0.0;
}

// Every parameter value into its range; a value that is not a finite number becomes the default.
// The value is stored back as a number, so that nothing later parses the saved text again.
void sanitiseParameterValues(juce::ValueTree& tree, juce::AudioProcessorValueTreeState& parameters)
{
    for (auto child : tree)
    {
        auto* parameter = parameters.getParameter(child.getProperty("id").toString());
        if (parameter == nullptr || !child.hasProperty("value"))
            continue;
        const double value = readSavedNumber(child.getProperty("value"));
        const auto range = parameter->getNormalisableRange();
        // Clamped in double first: a float cannot hold every double.
        const auto inRange = static_cast<float>(
            juce::jlimit(static_cast<double>(range.start), static_cast<double>(range.end), value));
        const float safe = std::isfinite(value)
                               ? parameter->convertFrom0to1(parameter->convertTo0to1(inRange))
                               : parameter->convertFrom0to1(parameter->getDefaultValue());
        child.setProperty("value", static_cast<double>(safe), nullptr);

        // A host value is kept only where it is a normalised value that means the saved value.
        if (child.hasProperty(hostValueProperty))
        {
            const double hostValue = readSavedNumber(child.getProperty(hostValueProperty));
            const auto normalised = static_cast<float>(hostValue);
            if (hostValue >= 0.0 && hostValue <= 1.0 && parameter->convertFrom0to1(normalised) == safe)
                child.setProperty(hostValueProperty, static_cast<double>(normalised), nullptr);
            else
                child.removeProperty(hostValueProperty, nullptr);
        }
    }
}

// Beside each parameter's value, the normalised value the host reads, where it is not simply the
// value's own normalised form.
void addHostValues(juce::ValueTree& tree, juce::AudioProcessorValueTreeState& parameters)
{
    for (auto child : tree)
    {
        child.removeProperty(hostValueProperty, nullptr);
        auto* parameter = parameters.getParameter(child.getProperty("id").toString());
        if (parameter == nullptr || !child.hasProperty("value"))
            continue;
        const float hostValue = parameter->getValue();
        if (hostValue != parameter->convertTo0to1(static_cast<float>(child.getProperty("value"))))
            child.setProperty(hostValueProperty, static_cast<double>(hostValue), nullptr);
    }
}

// JUCE's restore skips a parameter whose value in the tree did not change, which leaves whatever
// in-between value the host set since the save (a switch at 0.3 reads as off in the tree but not
// to the host). Every restored parameter is set to what the host read when the state was saved.
void applyHostValues(const juce::ValueTree& tree, juce::AudioProcessorValueTreeState& parameters)
{
    for (const auto& child : tree)
    {
        auto* parameter = parameters.getParameter(child.getProperty("id").toString());
        if (parameter == nullptr || !child.hasProperty("value"))
            continue;
        const float target =
            child.hasProperty(hostValueProperty)
                ? static_cast<float>(child.getProperty(hostValueProperty))
                : parameter->convertTo0to1(static_cast<float>(child.getProperty("value")));
        if (parameter->getValue() != target)
            parameter->setValueNotifyingHost(target);
    }
}
} // namespace

juce::ValueTree CorvaluneProcessor::stateWithPaths()
{
    auto state = parameters.copyState();
    addHostValues(state, parameters);
    juce::String videoPath, samplePath;
    {
        const std::lock_guard<std::mutex> lock(fileLock);
        // What is to be restored, else what is being opened, else what is in use.
        const auto choose =
            [this](const juce::String& pending, const juce::String& inFlight, const juce::File& current)
        {
            if (restorePending)
                return pending;
            return inFlight.isNotEmpty() ? inFlight : current.getFullPathName();
        };
        videoPath = choose(pendingVideoPath, videoInFlight, currentVideoFile);
        samplePath = choose(pendingSamplePath, sampleInFlight, currentSampleFile);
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

bool CorvaluneProcessor::acceptState(const juce::XmlElement& xml, const juce::File& pathsRelativeTo)
{
    // Exactly the tree's type: JUCE's hasTagName ignores case, and another root must never replace ours.
    if (xml.getTagName() != parameters.state.getType().toString())
        return false;

    auto tree = juce::ValueTree::fromXml(xml);
    if (!tree.isValid())
        return false;
    {
        const std::lock_guard<std::mutex> lock(fileLock);
        pendingVideoPath = absolutePathOrEmpty(tree.getProperty(videoPathProperty), pathsRelativeTo);
        pendingSamplePath = absolutePathOrEmpty(tree.getProperty(samplePathProperty), pathsRelativeTo);
        restorePending = true;
    }
    tree.removeProperty(videoPathProperty, nullptr);
    tree.removeProperty(samplePathProperty, nullptr);
    sanitiseParameterValues(tree, parameters);
    parameters.replaceState(tree);
    applyHostValues(tree, parameters);
    // Any thread may restore; the files open on the message thread. A host that restores a
    // project right after making the instance would otherwise wait up to a timer period for them.
    triggerAsyncUpdate();
    return true;
}

void CorvaluneProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;
    if (const auto xml = parseUntrustedBinaryXml(data, sizeInBytes))
        acceptState(*xml);
}

void CorvaluneProcessor::timerCallback()
{
    deleteRetiredSamples();
    applyDeferredRestore();
}

void CorvaluneProcessor::handleAsyncUpdate() { applyDeferredRestore(); }

void CorvaluneProcessor::applyDeferredRestore()
{
    const bool videoOpen = videoDecoder.getVideoInfo().hasVideo;
    juce::String videoPath, samplePath;
    bool openVideo = false, loadNewSample = false;
    {
        const std::lock_guard<std::mutex> lock(fileLock);
        if (!restorePending)
            return;
        restorePending = false;
        videoPath = pendingVideoPath;
        samplePath = pendingSamplePath;
        // A video still open under the same path is neither reopened nor has its clock reset.
        openVideo = videoPath.isNotEmpty() && (juce::File(videoPath) != currentVideoFile || !videoOpen);
        loadNewSample = samplePath.isNotEmpty() && juce::File(samplePath) != currentSampleFile;
        // From here until they are loaded (or fail), a save names the restored files.
        if (openVideo)
            videoInFlight = videoPath;
        if (loadNewSample)
            sampleInFlight = samplePath;
        sampleFailure = {};
    }

    // Every failure is dropped silently: nothing is shown while a project reopens; the header's
    // chips say which file did not load.
    juce::String ignored;
    if (openVideo)
    {
        const juce::File video(videoPath);
        const bool opened = videoDecoder.open(video, ignored);
        // The project names this video: one that fails leaves none playing, as the project has none.
        if (!opened)
            videoDecoder.close();
        recordVideo(video, opened);
        if (opened)
            videoAnalyzer.requestClockReset();
    }
    else if (videoPath.isEmpty())
        clearVideo();

    if (loadNewSample)
    {
        const juce::File sample(samplePath);
        if (!loadSample(sample, ignored))
        {
            const auto problem = problemOf(sample);
            const std::lock_guard<std::mutex> lock(fileLock);
            sampleFailure = {sample, problem};
        }
    }
}

bool CorvaluneProcessor::writePresetFile(const juce::File& file, juce::String& error)
{
    const auto fail = [&error, &file]
    {
        error = "Could not save the preset to " + file.getFullPathName() + ".";
        return false;
    };
    const auto xml = stateWithPaths().createXml();
    if (xml == nullptr)
        return fail();
    const auto text = xml->toString();
    const auto bytes = text.getNumBytesAsUTF8();

    // Written beside the target, checked, and only then moved over it, so that a failed save (a
    // full disk included) never destroys an old preset.
    juce::TemporaryFile temporary(file);
    {
        juce::FileOutputStream out(temporary.getFile());
        if (!out.openedOk() || !out.write(text.toRawUTF8(), bytes))
            return fail();
        out.flush();
        if (out.getStatus().failed())
            return fail();
    }
    if (temporary.getFile().getSize() != static_cast<juce::int64>(bytes) ||
        !temporary.overwriteTargetFileWithTemporary())
        return fail();
    presetName = file.getFileNameWithoutExtension();
    return true;
}

bool CorvaluneProcessor::readPresetFile(const juce::File& file, juce::String& error)
{
    const auto unreadable = [&error, &file]
    {
        error = "Could not read the preset file " + file.getFullPathName() + ".";
        return false;
    };
    // Checked before opening: opening a FIFO blocks until somebody writes to it.
    if (!crv::platform::isRegularFile(file))
        return unreadable();
    juce::FileInputStream in(file);
    if (!in.openedOk())
        return unreadable();
    // A preset is a few kilobytes; anything near this size is not one and is not read into memory.
    constexpr juce::int64 largestPreset = 16 * 1024 * 1024;
    if (in.getTotalLength() > largestPreset)
    {
        error = "The file " + file.getFileName() + " is not a Corvalune preset.";
        return false;
    }
    juce::MemoryBlock bytes;
    in.readIntoMemoryBlock(bytes);
    const auto xml =
        parseUntrustedXml(static_cast<const char*>(bytes.getData()), static_cast<int>(bytes.getSize()));
    if (xml == nullptr)
    {
        error = "The file " + file.getFileName() + " is not a preset: it does not hold valid XML.";
        return false;
    }
    if (!acceptState(*xml, file.getParentDirectory()))
    {
        error = "The file " + file.getFileName() + " is not a Corvalune preset.";
        return false;
    }
    presetName = file.getFileNameWithoutExtension();
    return true;
}
