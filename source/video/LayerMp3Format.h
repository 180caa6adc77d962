#pragma once

// MP3 files for the grain source, read through the same Media Foundation layer as video
// soundtracks. JUCE's own MP3 decoder indexes past its granule arrays on damaged files, so it is
// left out of the build; on Windows JUCE's Windows Media reader reads MP3 instead, and this format
// stands in for it elsewhere.
//
// The reader decodes up to `maxSeconds` of the file when it is created (message thread, blocking)
// and then serves reads from memory; that is all loading a grain source needs.

#include <juce_audio_formats/juce_audio_formats.h>

namespace crv
{

class LayerMp3Format final : public juce::AudioFormat
{
public:
    explicit LayerMp3Format(double maxSeconds);

    juce::Array<int> getPossibleSampleRates() override { return {}; }
    juce::Array<int> getPossibleBitDepths() override { return {}; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return true; }

    // Only file streams can be read: the layer opens files by path. Null when the file has no
    // decodable audio stream.
    juce::AudioFormatReader* createReaderFor(juce::InputStream* source,
                                             bool deleteStreamIfOpeningFails) override;

    // Reading only.
    juce::AudioFormatWriter* createWriterFor(juce::OutputStream*, double, unsigned int, int,
                                             const juce::StringPairArray&, int) override
    {
        return nullptr;
    }
    using juce::AudioFormat::createWriterFor;

private:
    double maxSeconds;
};

} // namespace crv
