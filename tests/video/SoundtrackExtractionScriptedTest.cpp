// The soundtrack extraction on scripted readers: the failures a real file rarely shows on demand
// (an output type refused, a read error in the middle of the track, a track that ends before its
// first sample, samples whose buffers cannot be had), each with the sentence or audio it gives.

#include "MediaFoundationAccess.h"
#include "ScriptedSourceReader.h"
#include "VideoDecoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace crv;
using namespace crv::test;

namespace
{

// The codec codes' sentence outside Windows, for a reader that names no codec.
const char* const codecSentence = "The file's format or codec could not be decoded.";

// Stereo frames (i / 10, -i / 10) for i from first to first + count - 1.
std::vector<float> stereoFrames(int first, int count)
{
    std::vector<float> interleaved;
    for (int i = first; i < first + count; ++i)
    {
        interleaved.push_back(static_cast<float>(i) / 10.0f);
        interleaved.push_back(static_cast<float>(-i) / 10.0f);
    }
    return interleaved;
}

ReadStep audioStep(int first, int count)
{
    ReadStep step;
    step.sample = makeSample(makeFloatBuffer(stereoFrames(first, count)), 0.0, 0.0);
    return step;
}

// A sample whose buffer cannot be had, or can be had but not locked.
ReadStep unusableStep(bool convertFails)
{
    auto sample = adopt(ScriptedSample::create());
    if (convertFails)
        sample->convertResult = E_OUTOFMEMORY;
    else
    {
        auto buffer = adopt(ScriptedBuffer::create());
        buffer->storage.assign(64, 0);
        buffer->currentLength = 64;
        buffer->lockResult = E_FAIL;
        sample->buffer = share<IMFMediaBuffer>(buffer);
    }
    ReadStep step;
    step.sample = share<IMFSample>(sample);
    return step;
}

class ScriptedSoundtrack : public ::testing::Test
{
protected:
    void SetUp() override
    {
        baselineObjects = mf::liveObjectCount();
        // Only a regular file reaches the reader; the scripted one never reads it. Unique per test,
        // as ctest runs the tests in parallel processes.
        clip = juce::File::getSpecialLocation(juce::File::tempDirectory)
                   .getChildFile("corvalune-scripted-soundtrack-" + juce::Uuid().toString() + ".mp4");
        ASSERT_TRUE(clip.create());
        config.currentType = makeAudioType(2, 48000);
        mf::setSourceReaderFactory(
            [this](const wchar_t*, IMFAttributes*, IMFSourceReader** reader)
            {
                if (FAILED(factoryResult))
                    return factoryResult;
                *reader = ScriptedSourceReader::create(config);
                return S_OK;
            });
    }

    void TearDown() override
    {
        mf::setSourceReaderFactory({});
        config = ReaderConfig();
        EXPECT_EQ(mf::liveObjectCount(), baselineObjects) << "Media Foundation objects leaked";
        EXPECT_EQ(mf::activeStartups(), 0);
        clip.deleteFile();
    }

    // Extracts with outputs marked beforehand, so a failure can show that it left them alone.
    bool extract(juce::String& error)
    {
        out.setSize(1, 3);
        out.clear();
        out.setSample(0, 0, 7.0f);
        rate = -1.0;
        return VideoDecoder::extractAudioTrack(clip, out, rate, 180.0, error);
    }

    void expectUntouched() const
    {
        EXPECT_EQ(out.getNumChannels(), 1);
        EXPECT_EQ(out.getNumSamples(), 3);
        EXPECT_EQ(out.getSample(0, 0), 7.0f);
        EXPECT_EQ(rate, -1.0);
    }

    juce::File clip;
    ReaderConfig config;
    HRESULT factoryResult = S_OK;
    juce::AudioBuffer<float> out;
    double rate = 0.0;
    int baselineObjects = 0;
};

struct FailureCase
{
    const char* name;
    void (*script)(ReaderConfig&, HRESULT& factoryResult);
    const char* sentence;
};

class ScriptedSoundtrackFailure : public ScriptedSoundtrack, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P(ScriptedSoundtrackFailure, ReportsItsSentenceAndLeavesTheOutputsAlone)
{
    GetParam().script(config, factoryResult);
    juce::String error;
    EXPECT_FALSE(extract(error));
    EXPECT_EQ(error, GetParam().sentence);
    expectUntouched();
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ScriptedSoundtrackFailure,
    ::testing::Values(
        FailureCase{"ReaderRefused", [](ReaderConfig&, HRESULT& factory) { factory = E_UNEXPECTED; },
                    "Could not open the file. (0x8000FFFF)"},
        FailureCase{"NoAudioStream",
                    [](ReaderConfig& c, HRESULT&)
                    { c.selectResults = {{MF_SOURCE_READER_FIRST_AUDIO_STREAM, MF_E_INVALIDSTREAMNUMBER}}; },
                    "This video has no audio track."},
        FailureCase{"FloatOutputRefused",
                    [](ReaderConfig& c, HRESULT&) { c.subtypeResults = {{MFAudioFormat_Float, E_FAIL}}; },
                    "This audio format is not supported. (0x80004005)"},
        FailureCase{"FloatOutputRefusedForTheCodec",
                    [](ReaderConfig& c, HRESULT&)
                    { c.subtypeResults = {{MFAudioFormat_Float, MF_E_TOPO_CODEC_NOT_FOUND}}; },
                    codecSentence},
        FailureCase{"NoCurrentType", [](ReaderConfig& c, HRESULT&) { c.currentType = {}; },
                    "Could not read the audio track."},
        FailureCase{"EndBeforeTheFirstSample", [](ReaderConfig&, HRESULT&) {}, "The audio track is empty."},
        FailureCase{"ErrorBeforeTheFirstSample",
                    [](ReaderConfig& c, HRESULT&)
                    {
                        ReadStep error;
                        error.flags = MF_SOURCE_READERF_ERROR;
                        c.frames = {error};
                    },
                    "The audio track is empty."},
        FailureCase{"OnlyUnusableSamples",
                    [](ReaderConfig& c, HRESULT&) {
                        c.frames = {unusableStep(true), unusableStep(false), ReadStep{}};
                    },
                    "The audio track is empty."}),
    [](const ::testing::TestParamInfo<FailureCase>& tested) { return std::string(tested.param.name); });

// What was read before the track stops counts; the stop itself is not reported.
struct PartialCase
{
    const char* name;
    ReadStep stop;
};

class ScriptedSoundtrackCutShort : public ScriptedSoundtrack, public ::testing::WithParamInterface<PartialCase>
{
};

TEST_P(ScriptedSoundtrackCutShort, KeepsWhatWasReadBeforeTheStop)
{
    config.frames = {audioStep(0, 3), audioStep(3, 2), GetParam().stop, audioStep(5, 4)};
    juce::String error;
    ASSERT_TRUE(extract(error)) << error;
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(rate, 48000.0);
    ASSERT_EQ(out.getNumChannels(), 2);
    ASSERT_EQ(out.getNumSamples(), 5);
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_FLOAT_EQ(out.getSample(0, i), static_cast<float>(i) / 10.0f) << i;
        EXPECT_FLOAT_EQ(out.getSample(1, i), static_cast<float>(-i) / 10.0f) << i;
    }
}

ReadStep failingRead()
{
    ReadStep step;
    step.hr = E_OUTOFMEMORY;
    return step;
}

ReadStep flaggedRead(DWORD flags)
{
    ReadStep step;
    step.flags = flags;
    return step;
}

INSTANTIATE_TEST_SUITE_P(Stops, ScriptedSoundtrackCutShort,
                         ::testing::Values(PartialCase{"ReadFails", failingRead()},
                                           PartialCase{"ErrorFlag", flaggedRead(MF_SOURCE_READERF_ERROR)},
                                           PartialCase{"EndOfStream", flaggedRead(MF_SOURCE_READERF_ENDOFSTREAM)}),
                         [](const ::testing::TestParamInfo<PartialCase>& tested) { return std::string(tested.param.name); });

TEST_F(ScriptedSoundtrack, SkipsSamplesWithoutAUsableBufferAndReadsOn)
{
    config.frames = {audioStep(0, 2), unusableStep(true), ReadStep{}, unusableStep(false), audioStep(2, 3)};
    juce::String error;
    ASSERT_TRUE(extract(error)) << error;
    ASSERT_EQ(out.getNumSamples(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_FLOAT_EQ(out.getSample(0, i), static_cast<float>(i) / 10.0f) << i;
}

TEST_F(ScriptedSoundtrack, StopsReadingAfterAnErrorAsTheReaderAllowsNoFurtherCall)
{
    // The scripted reader, like Media Foundation's, refuses calls after the error and counts them.
    config.frames = {audioStep(0, 2), flaggedRead(MF_SOURCE_READERF_ERROR), audioStep(2, 2)};
    ComRef<ScriptedSourceReader> made;
    mf::setSourceReaderFactory(
        [this, &made](const wchar_t*, IMFAttributes*, IMFSourceReader** reader)
        {
            made = adopt(ScriptedSourceReader::create(config));
            made->AddRef();
            *reader = made.get();
            return S_OK;
        });
    juce::String error;
    ASSERT_TRUE(extract(error)) << error;
    EXPECT_EQ(out.getNumSamples(), 2);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->callsAfterError(), 0);
    made.reset();
}

} // namespace
