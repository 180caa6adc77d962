#include "LayerMp3Format.h"

#include "VideoDecoder.h"

namespace crv
{

namespace
{

// The decoded audio, served from memory.
class DecodedReader final : public juce::AudioFormatReader
{
public:
    DecodedReader(juce::InputStream* source, juce::AudioBuffer<float>&& decoded, double rate)
        : juce::AudioFormatReader(source, "MP3 file"), audio(std::move(decoded))
    {
        sampleRate = rate;
        bitsPerSample = 32;
        lengthInSamples = audio.getNumSamples();
        numChannels = static_cast<unsigned int>(audio.getNumChannels());
        usesFloatingPointData = true;
    }

    bool readSamples(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                     juce::int64 startSampleInFile, int numSamples) override
    {
        // The base class has already cleared what lies outside the file.
        for (int c = 0; c < numDestChannels; ++c)
        {
            auto* dest = reinterpret_cast<float*>(destChannels[c]);
            if (dest == nullptr)
                continue;
            const int source = juce::jmin(c, audio.getNumChannels() - 1);
            const auto start = juce::jlimit<juce::int64>(0, lengthInSamples, startSampleInFile);
            const auto count =
                static_cast<int>(juce::jlimit<juce::int64>(0, lengthInSamples - start, numSamples));
            juce::FloatVectorOperations::copy(dest + startOffsetInDestBuffer,
                                              audio.getReadPointer(source, static_cast<int>(start)), count);
            if (count < numSamples)
                juce::FloatVectorOperations::clear(dest + startOffsetInDestBuffer + count,
                                                   numSamples - count);
        }
        return true;
    }

private:
    juce::AudioBuffer<float> audio;
};

} // namespace

LayerMp3Format::LayerMp3Format(double maxSecondsToDecode)
    : juce::AudioFormat("MP3 file", ".mp3"), maxSeconds(maxSecondsToDecode)
{
}

juce::AudioFormatReader* LayerMp3Format::createReaderFor(juce::InputStream* source,
                                                         bool deleteStreamIfOpeningFails)
{
    const auto fail = [&]() -> juce::AudioFormatReader*
    {
        if (deleteStreamIfOpeningFails)
            delete source;
        return nullptr;
    };
    auto* fileStream = dynamic_cast<juce::FileInputStream*>(source);
    if (fileStream == nullptr)
        return fail();

    juce::AudioBuffer<float> audio;
    double rate = 0.0;
    juce::String ignored; // the caller has one sentence for every unreadable audio file
    if (!VideoDecoder::extractAudioTrack(fileStream->getFile(), audio, rate, maxSeconds, ignored) ||
        audio.getNumChannels() == 0)
        return fail();
    return new DecodedReader(source, std::move(audio), rate);
}

} // namespace crv
