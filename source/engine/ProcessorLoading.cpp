// Loading videos and grain sources on the message thread. Files are read without fileLock held;
// the lock covers only the copies and assignments of the file state.

#include "CorvaluneProcessor.h"

#include "RegularFile.h"

namespace
{
// Rates outside this range are no real audio: a header that claims one would have the loader
// allocate without bound.
constexpr double lowestSampleRate = 1000.0;
constexpr double highestSampleRate = 768000.0;
// Grain-source extensions that only the video layer decodes.
constexpr const char* layerAudioExtensions = "m4a;caf";
} // namespace

bool CorvaluneProcessor::loadVideo(const juce::File& file, juce::String& error)
{
    const bool ok = videoDecoder.open(file, error);
    {
        const std::lock_guard<std::mutex> lock(fileLock);
        currentVideoFile = file;
    }
    if (ok)
        videoAnalyzer.requestClockReset();
    return ok;
}

void CorvaluneProcessor::clearVideo()
{
    videoDecoder.close();
    const std::lock_guard<std::mutex> lock(fileLock);
    currentVideoFile = juce::File();
}

bool CorvaluneProcessor::loadSample(const juce::File& file, juce::String& error)
{
    if (!file.existsAsFile())
    {
        error = "File not found: " + file.getFullPathName();
        const std::lock_guard<std::mutex> lock(fileLock);
        currentSampleFile = file;
        return false;
    }
    // It exists but is no regular file (a FIFO, a device): opening it would block or read forever.
    if (!crv::platform::isRegularFile(file))
    {
        error = "Unsupported or unreadable audio file.";
        return false;
    }

    auto sample = std::make_unique<crv::LoadedSample>();
    if (crv::VideoDecoder::isVideoFile(file))
    {
        if (!crv::VideoDecoder::extractAudioTrack(file, sample->buffer, sample->sampleRate, maxSampleSeconds,
                                                  error))
            return false;
    }
    else if (const std::unique_ptr<juce::AudioFormatReader> reader(formatManager.createReaderFor(file));
             reader == nullptr)
    {
        // No JUCE reader takes AAC in .m4a or a .caf file (on Windows neither does its Windows Media
        // reader): the video layer decodes them as it does soundtracks. Its sentences speak of
        // videos, so a file it cannot decode either gets the audio file's sentence.
        juce::String ignored;
        if (!file.hasFileExtension(layerAudioExtensions) ||
            !crv::VideoDecoder::extractAudioTrack(file, sample->buffer, sample->sampleRate, maxSampleSeconds,
                                                  ignored) ||
            !(sample->sampleRate >= lowestSampleRate && sample->sampleRate <= highestSampleRate))
        {
            error = "Unsupported or unreadable audio file.";
            return false;
        }
    }
    else
    {
        if (!(reader->sampleRate >= lowestSampleRate && reader->sampleRate <= highestSampleRate))
        {
            error = "Unsupported or unreadable audio file.";
            return false;
        }
        const auto frames = std::min(static_cast<juce::int64>(reader->sampleRate * maxSampleSeconds),
                                     reader->lengthInSamples);
        if (frames <= 0)
        {
            error = "The audio file is empty.";
            return false;
        }
        const int channels = juce::jlimit(1, 2, static_cast<int>(reader->numChannels));
        sample->buffer.setSize(channels, static_cast<int>(frames));
        reader->read(&sample->buffer, 0, static_cast<int>(frames), 0, true, channels == 2);
        sample->sampleRate = reader->sampleRate;
    }

    const int frames = sample->buffer.getNumSamples();
    sample->name = file.getFileName();

    sampleOverview.assign(overviewColumns, 0.0f);
    for (int k = 0; k < overviewColumns; ++k)
    {
        const auto s = static_cast<int>(static_cast<juce::int64>(k) * frames / overviewColumns);
        const auto e = static_cast<int>(static_cast<juce::int64>(k + 1) * frames / overviewColumns);
        const int end = std::min(frames, std::max(s + 1, e));
        for (int c = 0; c < sample->buffer.getNumChannels(); ++c)
        {
            const auto range =
                juce::FloatVectorOperations::findMinAndMax(sample->buffer.getReadPointer(c, s), end - s);
            sampleOverview[static_cast<size_t>(k)] =
                std::max({sampleOverview[static_cast<size_t>(k)], std::abs(range.getStart()),
                          std::abs(range.getEnd())});
        }
    }

    {
        const std::lock_guard<std::mutex> lock(fileLock);
        currentSampleFile = file;
        sampleName = sample->name;
        sampleLengthSeconds = static_cast<double>(frames) / sample->sampleRate;
    }

    // An older sample the audio thread never adopted is deleted here, never both adopted and deleted.
    delete pendingSample.exchange(sample.release());
    return true;
}

juce::File CorvaluneProcessor::getVideoFile() const
{
    const std::lock_guard<std::mutex> lock(fileLock);
    return currentVideoFile;
}

juce::File CorvaluneProcessor::getSampleFile() const
{
    const std::lock_guard<std::mutex> lock(fileLock);
    return currentSampleFile;
}

juce::String CorvaluneProcessor::getSampleName() const
{
    const std::lock_guard<std::mutex> lock(fileLock);
    return sampleName;
}

double CorvaluneProcessor::getSampleLengthSeconds() const
{
    const std::lock_guard<std::mutex> lock(fileLock);
    return sampleLengthSeconds;
}

bool CorvaluneProcessor::isSupportedAudioFile(const juce::File& file)
{
    return file.hasFileExtension("wav;wave;aif;aiff;aifc;flac;caf;mp3;m4a;ogg");
}

juce::File CorvaluneProcessor::getPresetFolder()
{
    return juce::File::getSpecialLocation(juce::File::userMusicDirectory)
        .getChildFile("Corvalune")
        .getChildFile("Presets");
}
