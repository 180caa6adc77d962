// The video code on the real Media Foundation: the availability probe, sessions in either COM
// apartment, the decoder on the clip (red over blue) through NV12 and RGB32, and the analysis of
// what it decodes.

#include "AnalyserTestSupport.h"
#include "DecoderState.h"
#include "MediaFoundationAccess.h"
#include "TestSupport.h"
#include "VideoAnalyzer.h"
#include "VideoDecoder.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <thread>

namespace
{

const juce::File clip(CORVALUNE_TEST_CLIP);
const juce::File clipWithoutBFrames(CORVALUNE_TEST_CLIP_NO_B_FRAMES);

// Wine's Media Foundation (8.0, decoding through GStreamer) falls short of Windows in two places;
// there the tests skip with the step named rather than pass or fail on Wine's account.
bool runningUnderWine()
{
    const auto ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

struct MeanColour
{
    double r = 0, g = 0, b = 0;
};

// The mean colour of rows [top, bottom) of a frame, in 0..255.
MeanColour meanOfRows(const crv::VideoFrame& frame, int top, int bottom)
{
    MeanColour m;
    const int rows = bottom - top;
    for (int y = top; y < bottom; ++y)
        for (int x = 0; x < frame.width; ++x)
        {
            const auto p = frame.pixels[static_cast<size_t>(y) * static_cast<size_t>(frame.width) +
                                        static_cast<size_t>(x)];
            m.r += (p >> 16) & 0xFFu;
            m.g += (p >> 8) & 0xFFu;
            m.b += p & 0xFFu;
        }
    const double n = static_cast<double>(rows) * frame.width;
    return {m.r / n, m.g / n, m.b / n};
}

// Red above, blue below, leaving out the rows next to the edge, where 4:2:0 chroma blurs.
void expectRedOverBlue(const crv::VideoFrame& frame)
{
    ASSERT_GT(frame.width, 0);
    ASSERT_GT(frame.height, 8);
    const auto top = meanOfRows(frame, 0, frame.height / 2 - 4);
    const auto bottom = meanOfRows(frame, frame.height / 2 + 4, frame.height);
    EXPECT_GT(top.r, 200.0);
    EXPECT_LT(top.g, 40.0);
    EXPECT_LT(top.b, 40.0);
    EXPECT_LT(bottom.r, 40.0);
    EXPECT_LT(bottom.g, 40.0);
    EXPECT_GT(bottom.b, 200.0);
}

TEST(WindowsMediaFoundation, ProbeLoadsBothLibrariesFromTheSystemFolderOnFirstUse)
{
    // Delay-loaded: nothing is mapped before the probe.
    ASSERT_EQ(GetModuleHandleW(L"mfplat.dll"), nullptr);
    ASSERT_EQ(GetModuleHandleW(L"mfreadwrite.dll"), nullptr);
    ASSERT_TRUE(crv::isMediaFoundationAvailable());
    EXPECT_NE(GetModuleHandleW(L"mfplat.dll"), nullptr);
    EXPECT_NE(GetModuleHandleW(L"mfreadwrite.dll"), nullptr);
}

// The session in each apartment a thread may already be in. In a single-threaded apartment
// CoInitializeEx answers RPC_E_CHANGED_MODE: nothing is owed, and Media Foundation starts anyway.
TEST(WindowsMediaFoundation, SessionStartsInEitherApartmentAndOwesCoUninitializeOnlyWhenItEnteredOne)
{
    const struct
    {
        const char* name;
        DWORD apartmentBefore; // 0: the thread has not entered COM
        bool expectComInitialised;
    } cases[] = {
        {"fresh thread", 0, true},
        {"single-threaded apartment", COINIT_APARTMENTTHREADED, false},
        {"multithreaded apartment", COINIT_MULTITHREADED, true},
    };
    for (const auto& c : cases)
    {
        bool comInitialised = false, started = false, readerMade = false;
        std::thread worker(
            [&]
            {
                const bool entered =
                    c.apartmentBefore != 0 && SUCCEEDED(CoInitializeEx(nullptr, c.apartmentBefore));
                {
                    const crv::MediaFoundationSession session;
                    comInitialised = session.comInitialised;
                    started = session.mediaFoundationStarted;
                    HRESULT hr = E_FAIL;
                    if (started)
                        readerMade = static_cast<bool>(crv::createSourceReader(clip, true, hr));
                }
                if (entered)
                    CoUninitialize();
            });
        worker.join();
        EXPECT_EQ(comInitialised, c.expectComInitialised) << c.name;
        EXPECT_TRUE(started) << c.name;
        EXPECT_TRUE(readerMade) << c.name;
    }
}

// JUCE's message thread on Windows is a single-threaded apartment (OLE is initialised for drag
// and drop); open runs there.
TEST(WindowsMediaFoundation, DecoderOpensTheClipOnTheMessageThread)
{
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE)
        << "the message thread was expected in a single-threaded apartment";

    crv::VideoDecoder decoder;
    juce::String error;
    ASSERT_TRUE(decoder.open(clip, error)) << error;
    const auto info = decoder.getVideoInfo();
    EXPECT_TRUE(info.hasVideo);
    EXPECT_EQ(info.videoWidth, 320);
    EXPECT_EQ(info.videoHeight, 180);
    EXPECT_EQ(info.frameWidth, 320);
    EXPECT_EQ(info.frameHeight, 180);
    EXPECT_NEAR(info.frameRate, 10.0, 1e-6);
    EXPECT_NEAR(info.durationSeconds, 2.0, 0.15);
}

TEST(WindowsMediaFoundation, DecoderPublishesFramesWithTheClipsColours)
{
    crv::VideoDecoder decoder;
    juce::String error;
    ASSERT_TRUE(decoder.open(clip, error)) << error;
    decoder.setRequestedTime(0.55);

    std::shared_ptr<crv::VideoFrame> frame;
    ASSERT_TRUE(crv::testing::runUntil([&] { return (frame = decoder.getLatestFrame()) != nullptr; }, 20000))
        << "no frame; decoder says: " << decoder.getLastError();
    EXPECT_TRUE(decoder.getLastError().isEmpty()) << decoder.getLastError();
    expectRedOverBlue(*frame);
    decoder.close();
}

// After the seek the decoder reads on to the sample that covers the requested time. The clip with
// B-frames comes last: Wine drops the first two frames it decodes from such a stream after a
// start or a seek, so there its first frame is 0.2 s late.
TEST(WindowsMediaFoundation, DecoderPublishesTheFrameThatCoversTheRequestedTime)
{
    const struct
    {
        const char* name;
        juce::File file;
    } cases[] = {{"without B-frames", clipWithoutBFrames}, {"with B-frames", clip}};
    constexpr double requested = 0.55, frameDuration = 0.1;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        crv::VideoDecoder decoder;
        juce::String error;
        ASSERT_TRUE(decoder.open(c.file, error)) << error;
        decoder.setRequestedTime(requested);
        std::shared_ptr<crv::VideoFrame> frame;
        ASSERT_TRUE(
            crv::testing::runUntil([&] { return (frame = decoder.getLatestFrame()) != nullptr; }, 20000))
            << decoder.getLastError();
        const bool covers = frame->time <= requested + 1e-6 && requested < frame->time + frameDuration;
        if (!covers && runningUnderWine() && std::string(c.name) == "with B-frames")
            GTEST_SKIP() << "Wine's Media Foundation cannot do the step \"seek a B-frame H.264 stream to "
                         << requested << " s\": the first frame it delivers is at " << frame->time << " s";
        EXPECT_TRUE(covers) << "frame at " << frame->time << " s for " << requested << " s";
        decoder.close();
    }
}

// The analyser over the real decoder: a bar across each half reads that half's colour.
TEST(WindowsMediaFoundation, AnalysisSeesTheClipsColours)
{
    crv::testing::TestParameters params;
    for (int bar = 0; bar < 2; ++bar)
    {
        params.set(params.bar(bar).on, 1.0f);
        params.set(params.bar(bar).y, bar == 0 ? 0.25f : 0.75f);
    }
    crv::TransportInfo transport;
    crv::VideoDecoder decoder;
    crv::VideoAnalyzer analyser(decoder, params.refs, transport);

    juce::String error;
    ASSERT_TRUE(decoder.open(clip, error)) << error;

    crv::AnalysisSnapshot s;
    double lastMs = juce::Time::getMillisecondCounterHiRes();
    const bool analysed = crv::testing::runUntil(
        [&]
        {
            const double nowMs = juce::Time::getMillisecondCounterHiRes();
            analyser.runPass(nowMs, (nowMs - lastMs) / 1000.0);
            lastMs = nowMs;
            analyser.copyLatestSnapshot(s);
            return s.hasFrame && s.bars[0].readoutValid && s.bars[1].readoutValid;
        },
        20000);
    ASSERT_TRUE(analysed) << "no analysed frame; decoder says: " << decoder.getLastError();
    EXPECT_GT(s.bars[0].features[crv::Red], 0.8f);
    EXPECT_LT(s.bars[0].features[crv::Blue], 0.2f);
    EXPECT_LT(s.bars[1].features[crv::Red], 0.2f);
    EXPECT_GT(s.bars[1].features[crv::Blue], 0.8f);
    decoder.close();
}

// The soundtrack as a grain source, through Media Foundation's AAC decoder.
TEST(WindowsMediaFoundation, SoundtrackOfTheClipComesOutAsTheSineItHolds)
{
    juce::AudioBuffer<float> audio;
    double rate = 0.0;
    juce::String error;
    ASSERT_TRUE(crv::VideoDecoder::extractAudioTrack(clip, audio, rate, 10.0, error)) << error;
    EXPECT_EQ(rate, 48000.0);
    ASSERT_EQ(audio.getNumChannels(), 2);
    // AAC adds a frame or two of priming and padding.
    EXPECT_NEAR(audio.getNumSamples() / rate, 2.0, 0.1);
    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_NEAR(audio.getRMSLevel(ch, 0, audio.getNumSamples()), 0.125 / std::sqrt(2.0), 0.01) << ch;
        int crossings = 0;
        const float* x = audio.getReadPointer(ch);
        for (int i = 1; i < audio.getNumSamples(); ++i)
            crossings += (x[i - 1] < 0.0f) != (x[i] < 0.0f) ? 1 : 0;
        EXPECT_NEAR(crossings / (audio.getNumSamples() / rate), 2 * 440.0, 20.0) << ch;
    }

    // Only as much as was asked for.
    ASSERT_TRUE(crv::VideoDecoder::extractAudioTrack(clip, audio, rate, 0.5, error)) << error;
    EXPECT_EQ(audio.getNumSamples(), 24000);
}

// Each output type the decoder may be given, asked for directly: the format read back, and a
// converted sample with its colours where they belong (an RGB32 buffer may run bottom-up). Wine's
// source reader converts to NV12 only, so RGB32 comes last.
TEST(WindowsMediaFoundation, EachOutputTypeConvertsWithItsOwnStride)
{
    const struct
    {
        const char* name;
        const GUID* subtype;
        bool isNV12;
    } cases[] = {{"NV12", &MFVideoFormat_NV12, true}, {"RGB32", &MFVideoFormat_RGB32, false}};

    const crv::MediaFoundationSession session;
    ASSERT_TRUE(session.mediaFoundationStarted);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        HRESULT hr = E_FAIL;
        auto reader = crv::createSourceReader(clip, true, hr);
        ASSERT_TRUE(reader) << crv::formatHresult(hr);
        ASSERT_TRUE(SUCCEEDED(crv::selectOnlyStream(reader.get(), MF_SOURCE_READER_FIRST_VIDEO_STREAM)));
        hr = crv::setOutputType(reader.get(), MF_SOURCE_READER_FIRST_VIDEO_STREAM, MFMediaType_Video,
                                *c.subtype);
        if (FAILED(hr) && runningUnderWine() && !c.isNV12)
            GTEST_SKIP()
                << "Wine's Media Foundation cannot do the step \"SetCurrentMediaType RGB32 on an H.264 "
                   "stream\": "
                << crv::formatHresult(hr);
        ASSERT_TRUE(SUCCEEDED(hr)) << "SetCurrentMediaType " << c.name << ": " << crv::formatHresult(hr);

        crv::DecoderState state;
        ASSERT_TRUE(crv::readVideoFormat(reader.get(), state.format));
        EXPECT_EQ(state.format.isNV12, c.isNV12);
        EXPECT_EQ(state.format.cropWidth, 320);
        EXPECT_EQ(state.format.cropHeight, 180);
        const int rowBytes = c.isNV12 ? 320 : 4 * 320;
        EXPECT_GE(std::abs(state.format.stride), rowBytes);
        std::cout << c.name << ": coded " << state.format.width << "x" << state.format.height << ", stride "
                  << state.format.stride << std::endl;

        crv::ComRef<IMFSample> sample;
        DWORD flags = 0;
        for (int reads = 0; reads < 50 && !sample; ++reads)
        {
            LONGLONG timestamp = 0;
            hr = reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, &flags, &timestamp,
                                    sample.put());
            ASSERT_TRUE(SUCCEEDED(hr)) << "ReadSample: " << crv::formatHresult(hr);
            ASSERT_EQ(flags & (MF_SOURCE_READERF_ERROR | MF_SOURCE_READERF_ENDOFSTREAM), 0u);
            if ((flags & MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED) != 0)
                ASSERT_TRUE(crv::readVideoFormat(reader.get(), state.format));
        }
        ASSERT_TRUE(sample) << "no sample in 50 reads";

        crv::VideoFrame frame;
        const auto sentence = crv::convertSample(sample.get(), state, frame);
        ASSERT_TRUE(sentence.isEmpty()) << sentence;
        EXPECT_EQ(frame.width, 320);
        EXPECT_EQ(frame.height, 180);
        expectRedOverBlue(frame);
    }
}

} // namespace
