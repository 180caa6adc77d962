// The analyser in an offline render (an export): the test thread plays the audio thread, posting
// blocks as fast as it can, while the analyser's thread runs the passes of each block on the audio
// clock against a decoder on scripted readers. Each block must read the frame of its time, the
// clock must advance with the audio, a slow decoder must change nothing, and a decoder that never
// delivers must cost one bounded wait, not one per pass.

#include "AnalyserTestSupport.h"
#include "ScriptedSourceReader.h"
#include "VideoAnalyzer.h"
#include "VideoDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

using namespace crv;
using namespace crv::test;
using crv::testing::TestParameters;

namespace
{

constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr double blockMs = 1000.0 * blockSize / rate;
constexpr int fps = 25;

// 16 x 8 RGB32 frames at 25 a second, every one a key frame, frame n grey at level 4 n, for
// 4 s. A read waits readDelayMs first, as a slow decoder would.
ReaderConfig greyRamp(int readDelayMs)
{
    constexpr int frames = 4 * fps;
    ReaderConfig config;
    config.currentType = makeVideoType(MFVideoFormat_RGB32, 16, 8);
    config.subtypeResults = {{MFVideoFormat_NV12, MF_E_INVALIDMEDIATYPE}};
    config.nativeType = makeVideoType(MFVideoFormat_NV12, 16, 8);
    config.nativeType->SetUINT64(MF_MT_FRAME_RATE, packPair(fps, 1));
    config.setDurationSeconds(static_cast<double>(frames) / fps);
    config.script = [readDelayMs](double seekSeconds, int readIndex)
    {
        if (readDelayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(readDelayMs));
        const int n = static_cast<int>(std::floor(seekSeconds * fps + 1e-9)) + readIndex;
        if (n >= frames)
            return endOfStreamStep();
        const auto level = static_cast<std::uint8_t>(4 * n);
        return sampleStep(makeRgb32Buffer(Rgb32Picture::uniform(16, 8, crv::testing::grey(level))),
                          static_cast<double>(n) / fps, 1.0 / fps, true);
    };
    return config;
}

// What one block read.
struct BlockReading
{
    double startSeconds = 0;
    bool isNew = false, hasFrame = false, clockRunning = false;
    double frameTime = 0, videoTime = 0, clockPosition = 0;
    float brightness = 0;
};

class OfflineAnalysis : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getChildFile("corvalune-offline-analysis-" + juce::Uuid().toString());
        ASSERT_TRUE(folder.createDirectory());
        clip = folder.getChildFile("clip.mp4");
        ASSERT_TRUE(clip.create());
        TestParameters::set(params.bar(0).on, 1.0f);
        TestParameters::set(params.refs.videoLoop, 0.0f);
    }

    void TearDown() override
    {
        analyser.stop();
        decoder.close();
        mf::setSourceReaderFactory({});
        folder.deleteRecursively();
    }

    // Opens the clip on readers of this config (the first, the probe, always opens); the decoding
    // readers fail with decodingResult when it is a failure.
    void open(const ReaderConfig& config, HRESULT decodingResult = S_OK)
    {
        readersMade = 0;
        mf::setSourceReaderFactory(
            [this, config, decodingResult](const wchar_t*, IMFAttributes*, IMFSourceReader** out)
            {
                if (readersMade++ > 0 && FAILED(decodingResult))
                    return decodingResult;
                *out = ScriptedSourceReader::create(config);
                return S_OK;
            });
        juce::String error;
        ASSERT_TRUE(decoder.open(clip, error)) << error;
        analyser.start();
    }

    // Posts block k of a render from host time 0, playing, and reads what the block gets.
    BlockReading block(int k, std::uint64_t renderNumber = 1)
    {
        VideoAnalyzer::OfflineBlock b;
        b.render = renderNumber;
        b.startMs = k * blockMs;
        b.host.valid = true;
        b.host.playing = true;
        b.host.timeSeconds = b.startMs * 0.001;
        EXPECT_TRUE(analyser.followOfflineBlock(b)) << "block " << k;
        BlockReading r;
        r.startSeconds = b.startMs * 0.001;
        const auto& s = analyser.acquireAudioSnapshot(r.isNew);
        r.hasFrame = s.hasFrame;
        r.clockRunning = s.clockRunning;
        r.frameTime = s.frameTime;
        r.videoTime = s.videoTime;
        r.clockPosition = s.clockPosition;
        r.brightness = s.bars[0].features[Brightness];
        return r;
    }

    // Renders `seconds` of blocks as fast as the analyser allows.
    std::vector<BlockReading> render(double seconds, std::uint64_t renderNumber = 1)
    {
        std::vector<BlockReading> readings;
        for (int k = 0; k * blockMs < seconds * 1000.0; ++k)
            readings.push_back(block(k, renderNumber));
        return readings;
    }

    juce::File folder, clip;
    std::atomic<int> readersMade{0};
    TestParameters params;
    TransportInfo transport; // never stored: real-time passes run the free clock
    VideoDecoder decoder;
    VideoAnalyzer analyser{decoder, params.refs, transport};
};

TEST_F(OfflineAnalysis, EachBlockReadsTheFrameOfItsTime)
{
    TestParameters::set(params.refs.videoSync, 0.0f); // Host Timeline
    open(greyRamp(0));
    const auto readings = render(2.0);
    for (size_t k = 1; k < readings.size(); ++k)
    {
        const auto& r = readings[k];
        SCOPED_TRACE("block at " + std::to_string(r.startSeconds) + " s");
        ASSERT_TRUE(r.hasFrame);
        EXPECT_TRUE(r.isNew);
        EXPECT_TRUE(r.clockRunning);
        // The last pass before the block asked for its own time and analysed the frame of the pass
        // before, one pass interval earlier.
        EXPECT_LT(r.videoTime, r.startSeconds);
        EXPECT_GE(r.videoTime, r.startSeconds - 0.010 - 1e-9);
        const double previousPass = std::max(r.videoTime - 0.010, 0.0);
        EXPECT_LE(r.frameTime, previousPass + 1e-9);
        EXPECT_GT(r.frameTime, previousPass - 1.0 / fps);
        EXPECT_NEAR(r.brightness, 4.0 * std::round(r.frameTime * fps) / 255.0, 0.01);
    }
}

TEST_F(OfflineAnalysis, TheFreeClockAdvancesWithTheAudio)
{
    open(greyRamp(0));
    const auto start = std::chrono::steady_clock::now();
    const auto readings = render(3.0);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_GT(readings.size(), 2u);
    const auto& first = readings[1];
    const auto& last = readings.back();
    EXPECT_NEAR(last.clockPosition - first.clockPosition, last.startSeconds - first.startSeconds, 0.0101)
        << "rendered in " << wall << " s";
    EXPECT_NEAR(last.videoTime - first.videoTime, last.startSeconds - first.startSeconds, 0.0101);
}

TEST_F(OfflineAnalysis, ASlowDecoderGivesTheSameAnalysis)
{
    TestParameters::set(params.refs.videoSync, 0.0f);
    open(greyRamp(0));
    const auto fast = render(1.5);
    analyser.stop();
    decoder.close();

    open(greyRamp(15)); // a frame every 15 ms, against 40 ms of audio per frame
    const auto slow = render(1.5, 2);
    ASSERT_EQ(fast.size(), slow.size());
    for (size_t k = 0; k < fast.size(); ++k)
    {
        SCOPED_TRACE("block " + std::to_string(k));
        EXPECT_EQ(fast[k].frameTime, slow[k].frameTime);
        EXPECT_EQ(fast[k].videoTime, slow[k].videoTime);
        EXPECT_EQ(fast[k].brightness, slow[k].brightness);
        EXPECT_EQ(fast[k].isNew, slow[k].isNew);
    }
}

TEST_F(OfflineAnalysis, ADecoderThatNeverDeliversIsWaitedForOnce)
{
    open(greyRamp(0), MF_E_TOPO_CODEC_NOT_FOUND); // the decoding reader never opens
    int waited = 0;
    for (int k = 0; k < 50; ++k)
    {
        const auto start = std::chrono::steady_clock::now();
        const auto r = block(k);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        EXPECT_FALSE(r.hasFrame);
        EXPECT_TRUE(r.isNew) << "block " << k << " got no analysis";
        waited += ms > VideoAnalyzer::frameWaitMs / 2 ? 1 : 0;
    }
    EXPECT_EQ(waited, 1) << "blocks that waited for the decoder";
}

TEST_F(OfflineAnalysis, StoppingNeverWaitsForTheDecoder)
{
    open(greyRamp(0), MF_E_TOPO_CODEC_NOT_FOUND);
    std::thread audio([this] { block(0); }); // its pass waits for a frame that never comes
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(analyser.stopThread(2000)) << "the analyser thread had to be killed";
    audio.join();
}

TEST_F(OfflineAnalysis, RealTimePassesResumeAfterTheRender)
{
    open(greyRamp(0));
    render(0.5);
    analyser.endOffline();
    AnalysisSnapshot before, after;
    analyser.copyLatestSnapshot(before);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        analyser.copyLatestSnapshot(after);
    } while (after.serial < before.serial + 5 && std::chrono::steady_clock::now() < deadline);
    EXPECT_GE(after.serial, before.serial + 5) << "no passes of its own after the render";
}

} // namespace
