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
// Frames read at a time: the buffer grows with what arrives, never with what a header claims.
constexpr int readChunkFrames = 1 << 16;

bool isSampleRateInRange(double rate) { return rate >= lowestSampleRate && rate <= highestSampleRate; }

struct OpenedReader
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    bool compressed = true;
};

// The reader AudioFormatManager::createReaderFor would give, with whether its format compresses.
OpenedReader openReader(juce::AudioFormatManager& formats, const juce::File& file)
{
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        auto* format = formats.getKnownFormat(i);
        if (!format->canHandleFile(file))
            continue;
        if (auto in = file.createInputStream())
            if (auto* reader = format->createReaderFor(in.release(), true))
                return {std::unique_ptr<juce::AudioFormatReader>(reader), format->isCompressed()};
    }
    return {};
}

// Reads at most maxFrames from the reader into the sample. A header may claim any length: where
// the format stores every frame in full, no more frames can arrive than the file has bytes for, and
// everywhere the buffer grows chunk by chunk as frames are read.
void readFrames(const OpenedReader& opened, juce::int64 fileBytes, juce::int64 maxFrames,
                crv::LoadedSample& sample)
{
    auto& reader = *opened.reader;
    const auto bytesPerFrame =
        std::max<juce::int64>(1, static_cast<juce::int64>(reader.numChannels) * reader.bitsPerSample / 8);
    const auto heldByTheFile = fileBytes / bytesPerFrame;
    const auto frames = static_cast<int>(opened.compressed ? maxFrames : std::min(maxFrames, heldByTheFile));
    const int channels = juce::jlimit(1, 2, static_cast<int>(reader.numChannels));

    int capacity = static_cast<int>(
        std::min<juce::int64>(frames, std::max<juce::int64>(heldByTheFile, readChunkFrames)));
    sample.buffer.setSize(channels, capacity);
    for (int done = 0; done < frames;)
    {
        const int count = std::min(readChunkFrames, frames - done);
        if (done + count > capacity)
        {
            capacity = std::min(frames, std::max(done + count, capacity * 2));
            sample.buffer.setSize(channels, capacity, true);
        }
        reader.read(&sample.buffer, done, count, done, true, channels == 2);
        done += count;
    }
    sample.sampleRate = reader.sampleRate;
}
} // namespace

// A load names its file in the saved state from the moment it is asked for until it is over: a
// host that saves meanwhile (from any thread) must not write a project without it.
class CorvaluneProcessor::LoadInFlight
{
public:
    LoadInFlight(CorvaluneProcessor& owner, juce::String& inFlightSlot, const juce::File& file)
        : processor(owner), slot(inFlightSlot)
    {
        const std::lock_guard<std::mutex> lock(processor.fileLock);
        slot = file.getFullPathName();
    }
    ~LoadInFlight()
    {
        const std::lock_guard<std::mutex> lock(processor.fileLock);
        slot.clear();
    }
    LoadInFlight(const LoadInFlight&) = delete;
    LoadInFlight& operator=(const LoadInFlight&) = delete;

private:
    CorvaluneProcessor& processor;
    juce::String& slot;
};

CorvaluneProcessor::FileProblem CorvaluneProcessor::problemOf(const juce::File& file)
{
    // A FIFO or a device is there, but is never opened.
    return file.existsAsFile() ? FileProblem::unreadable : FileProblem::notFound;
}

void CorvaluneProcessor::recordVideo(const juce::File& file, bool opened)
{
    const auto problem = opened ? FileProblem::none : problemOf(file);
    const std::lock_guard<std::mutex> lock(fileLock);
    currentVideoFile = file;
    videoFailure = {opened ? juce::File() : file, problem};
    videoInFlight.clear();
}

bool CorvaluneProcessor::loadVideo(const juce::File& file, juce::String& error)
{
    const LoadInFlight inFlight(*this, videoInFlight, file);
    const bool ok = videoDecoder.open(file, error);
    // A file that fails leaves the video that plays, which the state goes on naming.
    if (ok || !videoDecoder.getVideoInfo().hasVideo)
        recordVideo(file, ok);
    if (ok)
        videoAnalyzer.requestClockReset();
    return ok;
}

void CorvaluneProcessor::clearVideo()
{
    videoDecoder.close();
    const std::lock_guard<std::mutex> lock(fileLock);
    currentVideoFile = juce::File();
    videoFailure = {};
}

bool CorvaluneProcessor::loadSample(const juce::File& file, juce::String& error)
{
    const LoadInFlight inFlight(*this, sampleInFlight, file);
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
    else if (!readAudioFile(file, *sample, error))
        return false;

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
        sampleFailure = {};
    }

    // An older sample the audio thread never adopted is deleted here, never both adopted and deleted.
    delete pendingSample.exchange(sample.release());
    return true;
}

bool CorvaluneProcessor::readAudioFile(const juce::File& file, crv::LoadedSample& sample, juce::String& error)
{
    const auto opened = openReader(formatManager, file);
    const auto* reader = opened.reader.get();
    const bool readable = reader != nullptr && reader->numChannels > 0 && reader->bitsPerSample > 0 &&
                          isSampleRateInRange(reader->sampleRate);
    const auto frames = readable ? std::min(static_cast<juce::int64>(reader->sampleRate * maxSampleSeconds),
                                            reader->lengthInSamples)
                                 : juce::int64{0};
    if (frames > 0)
    {
        readFrames(opened, file.getSize(), frames, sample);
        return true;
    }

    // No JUCE reader takes the file, or the one that does finds nothing in it (Opus in Ogg, A-law in
    // AIFF-C, AAC in .m4a, a WebM's soundtrack, a .caf): the video layer decodes it as it decodes
    // soundtracks, whatever the extension. Its sentences speak of videos, so a file it cannot
    // decode either gets the audio file's sentence.
    juce::String ignored;
    if (crv::VideoDecoder::extractAudioTrack(file, sample.buffer, sample.sampleRate, maxSampleSeconds,
                                             ignored) &&
        isSampleRateInRange(sample.sampleRate))
        return true;
    error = readable ? "The audio file is empty." : "Unsupported or unreadable audio file.";
    return false;
}

juce::File CorvaluneProcessor::getVideoFile() const
{
    const std::lock_guard<std::mutex> lock(fileLock);
    return currentVideoFile;
}

CorvaluneProcessor::FileFailure CorvaluneProcessor::getVideoFailure() const
{
    const std::lock_guard<std::mutex> lock(fileLock);
    return videoFailure;
}

CorvaluneProcessor::FileFailure CorvaluneProcessor::getSampleFailure() const
{
    const std::lock_guard<std::mutex> lock(fileLock);
    return sampleFailure;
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
