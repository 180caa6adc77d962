// The video decoder's thread on scripted readers: MFCreateSourceReaderFromURL hands out readers
// that these tests configure, so targets, spans, seeks, skipped samples, the frame pool, errors
// and the open sequence can be checked frame by frame. The file opened is an empty clip.mp4 that
// only has to exist.

#include "DecoderState.h"
#include "MediaFoundationAccess.h"
#include "ScriptedSourceReader.h"
#include "VideoDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

using namespace crv;
using namespace crv::test;

// The test program links with pthread_create wrapped, so that a test can make the next thread
// fail to start as a system out of threads would.
namespace
{
std::atomic<bool> refuseNewThreads{false};
}

extern "C" int __real_pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
extern "C" int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                                     void* (*entry)(void*), void* argument)
{
    if (refuseNewThreads.load())
        return EAGAIN;
    return __real_pthread_create(thread, attributes, entry, argument);
}

namespace
{

// The codec codes' sentence outside Windows, for a reader that names no codec.
const char* const codecSentence = "The file's format or codec could not be decoded.";

// Waits (up to 5 s, in 1 ms steps) until the condition holds; answers whether it did.
template <typename Condition>
bool waitUntil(Condition condition, int timeoutMs = 5000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Gives the decoding thread time to act on a request that should change nothing.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(150)); }

bool sameTime(double a, double b) { return std::abs(a - b) < 1e-9; }

std::uint64_t sequenceOf(const std::shared_ptr<VideoFrame>& frame) { return frame ? frame->sequence : 0; }

// The colour that the standard clip's frame n is filled with.
std::uint32_t colourOf(int n) { return 0x00100000u | static_cast<std::uint32_t>(n); }

void expectDefaultInfo(const VideoInfo& info)
{
    EXPECT_FALSE(info.hasVideo);
    EXPECT_EQ(info.durationSeconds, 0.0);
    EXPECT_EQ(info.frameRate, 0.0);
    EXPECT_EQ(info.frameWidth, 0);
    EXPECT_EQ(info.frameHeight, 0);
    EXPECT_EQ(info.videoWidth, 0);
    EXPECT_EQ(info.videoHeight, 0);
}

// A 4 x 2 RGB32 clip at 10 frames a second: frame n at n / 10 s lasting 0.1 s, filled with
// colourOf(n); a key frame every 0.5 s. NV12 is refused, so the output falls back to RGB32.
ReaderConfig standardClip(int frameCount = 50, double durationSeconds = 5.0)
{
    ReaderConfig config;
    config.currentType = makeVideoType(MFVideoFormat_RGB32, 4, 2);
    config.subtypeResults = {{MFVideoFormat_NV12, MF_E_INVALIDMEDIATYPE}};
    config.nativeType = makeVideoType(MFVideoFormat_NV12, 4, 2);
    config.nativeType->SetUINT64(MF_MT_FRAME_RATE, packPair(10, 1));
    if (durationSeconds > 0.0)
        config.setDurationSeconds(durationSeconds);
    for (int n = 0; n < frameCount; ++n)
        config.frames.push_back(
            sampleStep(makeRgb32Buffer(Rgb32Picture::uniform(4, 2, colourOf(n))), n / 10.0, 0.1, n % 5 == 0));
    return config;
}

class ScriptedDecoder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        baselineObjects = mf::liveObjectCount();
        // Unique per test, as ctest runs the tests in parallel processes.
        folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getChildFile("corvalune-scripted-decoder-" + juce::Uuid().toString());
        ASSERT_TRUE(folder.createDirectory());
        clip = folder.getChildFile("clip.mp4");
        ASSERT_TRUE(clip.create());
        mf::setSourceReaderFactory(
            [this](const wchar_t* url, IMFAttributes* attributes, IMFSourceReader** reader)
            { return makeReader(url, attributes, reader); });
    }

    void TearDown() override
    {
        decoder.reset();
        mf::setSourceReaderFactory({});
        {
            const std::lock_guard<std::mutex> lock(factoryLock);
            readers.clear();
            configs.clear();
        }
        EXPECT_EQ(mf::liveObjectCount(), baselineObjects) << "Media Foundation objects leaked";
        EXPECT_EQ(mf::activeStartups(), 0);
        folder.deleteRecursively();
    }

    HRESULT makeReader(const wchar_t* url, IMFAttributes* attributes, IMFSourceReader** out)
    {
        const std::lock_guard<std::mutex> lock(factoryLock);
        const size_t index = static_cast<size_t>(factoryCalls++);
        UINT32 value = 0;
        processingFlags.push_back(
            attributes != nullptr &&
                    SUCCEEDED(attributes->GetUINT32(MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING, &value))
                ? static_cast<int>(value)
                : -1);
        urls.push_back(juce::String(url));
        stopSignals.push_back(ReaderStopSignal::fromAttributes(attributes));
        const HRESULT result = index < factoryResults.size() ? factoryResults[index] : laterFactoryResult;
        if (FAILED(result))
            return result;
        const ReaderConfig fallback;
        const ReaderConfig& config =
            configs.empty() ? fallback : configs[std::min(index, configs.size() - 1)];
        auto reader = adopt(ScriptedSourceReader::create(config));
        readers.push_back(reader);
        reader->AddRef();
        *out = reader.get();
        return S_OK;
    }

    // Reader i (0: the probe of the first open, 1: its decoding reader), once it is made.
    ComRef<ScriptedSourceReader> reader(size_t i)
    {
        ComRef<ScriptedSourceReader> result;
        waitUntil(
            [&]
            {
                const std::lock_guard<std::mutex> lock(factoryLock);
                if (readers.size() <= i)
                    return false;
                result = readers[i];
                return true;
            });
        return result;
    }

    void useConfigs(std::vector<ReaderConfig> list, std::vector<HRESULT> results = {}, HRESULT later = S_OK)
    {
        const std::lock_guard<std::mutex> lock(factoryLock);
        configs = std::move(list);
        factoryResults = std::move(results);
        laterFactoryResult = later;
        factoryCalls = 0;
        readers.clear();
        processingFlags.clear();
        urls.clear();
        stopSignals.clear();
    }

    // The stop signal that the factory's call i received, once that call was made.
    ComRef<ReaderStopSignal> stopSignalOf(size_t i)
    {
        const std::lock_guard<std::mutex> lock(factoryLock);
        return i < stopSignals.size() ? stopSignals[i] : ComRef<ReaderStopSignal>();
    }

    int calls()
    {
        const std::lock_guard<std::mutex> lock(factoryLock);
        return factoryCalls;
    }

    bool open()
    {
        juce::String error;
        const bool ok = decoder->open(clip, error);
        EXPECT_TRUE(ok) << error;
        EXPECT_TRUE(error.isEmpty()) << error;
        return ok;
    }

    std::shared_ptr<VideoFrame> latest() const { return decoder->getLatestFrame(); }

    // Waits until the latest frame is the one at time t and returns it.
    std::shared_ptr<VideoFrame> waitForFrame(double t)
    {
        const bool arrived = waitUntil(
            [&]
            {
                const auto f = latest();
                return f && sameTime(f->time, t);
            });
        const auto f = latest();
        EXPECT_TRUE(arrived) << "waiting for the frame at " << t << " s; latest is at "
                             << (f ? f->time : -1.0) << " s";
        return f;
    }

    bool waitForSeeks(const ComRef<ScriptedSourceReader>& r, size_t count)
    {
        return waitUntil([&] { return r->seeks().size() >= count; });
    }

    bool waitForError(const juce::String& sentence)
    {
        const bool arrived = waitUntil([&] { return decoder->getLastError() == sentence; });
        EXPECT_TRUE(arrived) << "expected the error \"" << sentence << "\", have \""
                             << decoder->getLastError() << "\"";
        return arrived;
    }

    std::unique_ptr<VideoDecoder> decoder = std::make_unique<VideoDecoder>();
    juce::File folder, clip;
    int baselineObjects = 0;

    std::mutex factoryLock;
    std::vector<ReaderConfig> configs;   // reader i uses configs[min(i, size - 1)]
    std::vector<HRESULT> factoryResults; // what call i answers; later calls answer laterFactoryResult
    HRESULT laterFactoryResult = S_OK;
    int factoryCalls = 0;
    std::vector<ComRef<ScriptedSourceReader>> readers;
    std::vector<int> processingFlags; // MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING per call, -1 when absent
    std::vector<juce::String> urls;
    std::vector<ComRef<ReaderStopSignal>> stopSignals; // per call; empty where none came
};

void expectSeeks(const ComRef<ScriptedSourceReader>& r, const std::vector<double>& expected)
{
    const auto seeks = r->seekSeconds();
    ASSERT_EQ(seeks.size(), expected.size());
    for (size_t i = 0; i < seeks.size(); ++i)
        EXPECT_NEAR(seeks[i], expected[i], 1e-7) << "seek " << i;
}

} // namespace

//==============================================================================
TEST_F(ScriptedDecoder, OpenPublishesTheVideoInfoAndTheRequestedFrame)
{
    useConfigs({standardClip()});
    decoder->setRequestedTime(0.25);
    ASSERT_TRUE(open());

    const auto info = decoder->getVideoInfo();
    EXPECT_TRUE(info.hasVideo);
    EXPECT_DOUBLE_EQ(info.durationSeconds, 5.0);
    EXPECT_DOUBLE_EQ(info.frameRate, 10.0);
    EXPECT_EQ(info.frameWidth, 4);
    EXPECT_EQ(info.frameHeight, 2);
    EXPECT_EQ(info.videoWidth, 4);
    EXPECT_EQ(info.videoHeight, 2);
    EXPECT_DOUBLE_EQ(decoder->getDurationSeconds(), 5.0);
    EXPECT_EQ(decoder->getVideoFile(), clip);
    EXPECT_TRUE(decoder->isThreadRunning());

    const auto frame = waitForFrame(0.2);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->sequence, 1u);
    EXPECT_EQ(frame->width, 4);
    EXPECT_EQ(frame->height, 2);
    EXPECT_EQ(frame->pixels, std::vector<std::uint32_t>(8, 0xFF000000u | colourOf(2)));
    EXPECT_TRUE(decoder->getLastError().isEmpty());

    const auto probe = reader(0);
    const auto decoding = reader(1);
    ASSERT_TRUE(probe && decoding);
    expectSeeks(decoding, {0.25});
    EXPECT_EQ(decoding->readCount(), 3); // delivery restarts at the key frame at 0: 0 and 0.1 are skipped
    EXPECT_TRUE(probe->seeks().empty());
    EXPECT_EQ(probe->readCount(), 0);
    for (const auto& call : decoding->readCalls())
    {
        EXPECT_EQ(call.stream, MF_SOURCE_READER_FIRST_VIDEO_STREAM);
        EXPECT_EQ(call.controlFlags, 0u);
    }
    const std::lock_guard<std::mutex> lock(factoryLock);
    EXPECT_EQ(factoryCalls, 2);
    EXPECT_EQ(processingFlags, (std::vector<int>{1, 1}));
    for (const auto& url : urls)
        EXPECT_EQ(url, clip.getFullPathName());
}

TEST_F(ScriptedDecoder, RequestBeyondTheEndTargetsJustBeforeItAndANegativeOneTargetsZero)
{
    useConfigs({standardClip()});
    decoder->setRequestedTime(100.0);
    ASSERT_TRUE(open());
    const auto decoding = reader(1);
    ASSERT_TRUE(decoding);
    EXPECT_TRUE(waitForFrame(4.9));
    expectSeeks(decoding, {4.999});

    decoder->setRequestedTime(-3.0);
    EXPECT_TRUE(waitForFrame(0.0));
    expectSeeks(decoding, {4.999, 0.0});
}

TEST_F(ScriptedDecoder, ZeroDurationDecodesTimeZeroOnly)
{
    auto config = standardClip(50, 0.0); // no duration attribute
    useConfigs({config});
    decoder->setRequestedTime(3.0);
    ASSERT_TRUE(open());
    EXPECT_EQ(decoder->getVideoInfo().durationSeconds, 0.0);
    EXPECT_EQ(decoder->getDurationSeconds(), 0.0);

    const auto decoding = reader(1);
    ASSERT_TRUE(decoding);
    const auto first = waitForFrame(0.0);
    ASSERT_TRUE(first);
    const auto sequence = first->sequence;
    expectSeeks(decoding, {0.0});

    for (const double request : {2.5, 10.0, -1.0, 0.5})
    {
        decoder->setRequestedTime(request);
        settle();
        const auto f = latest();
        ASSERT_TRUE(f);
        EXPECT_EQ(f->sequence, sequence) << request;
        EXPECT_EQ(f->time, 0.0) << request;
    }
    expectSeeks(decoding, {0.0});
    EXPECT_EQ(decoding->readCount(), 1);
}

TEST_F(ScriptedDecoder, SeeksBackwardsReadsOnShortlyAheadAndSeeksFarAhead)
{
    useConfigs({standardClip()});
    decoder->setRequestedTime(0.25);
    ASSERT_TRUE(open());
    const auto decoding = reader(1);
    ASSERT_TRUE(decoding);
    ASSERT_TRUE(waitForFrame(0.2));
    expectSeeks(decoding, {0.25});

    // Less than a second past the span's end (0.3): read on, no seek.
    decoder->setRequestedTime(0.95);
    EXPECT_TRUE(waitForFrame(0.9));
    expectSeeks(decoding, {0.25});

    // A second or more past the span's end (1.0): seek.
    decoder->setRequestedTime(2.15);
    EXPECT_TRUE(waitForFrame(2.1));
    ASSERT_TRUE(waitForSeeks(decoding, 2));
    expectSeeks(decoding, {0.25, 2.15});

    // Inside the span, and up to 0.0001 s before its start (2.1): nothing happens.
    const int reads = decoding->readCount();
    const auto sequence = latest()->sequence;
    for (const double request : {2.12, 2.19, 2.1, 2.09995})
    {
        decoder->setRequestedTime(request);
        settle();
        EXPECT_EQ(latest()->sequence, sequence) << request;
    }
    EXPECT_EQ(decoding->readCount(), reads);
    expectSeeks(decoding, {0.25, 2.15});

    // More than 0.0001 s before the span: seek back.
    decoder->setRequestedTime(2.0998);
    EXPECT_TRUE(waitForFrame(2.0));
    ASSERT_TRUE(waitForSeeks(decoding, 3));
    expectSeeks(decoding, {0.25, 2.15, 2.0998});

    decoder->setRequestedTime(0.55);
    EXPECT_TRUE(waitForFrame(0.5));
    expectSeeks(decoding, {0.25, 2.15, 2.0998, 0.55});
}

TEST_F(ScriptedDecoder, EndOfStreamShowsTheLastFrameAndASeekBackResumesWithTheSameReader)
{
    // Frames up to 0.4 s (ending at 0.5 s) in a video said to last 1 s.
    useConfigs({standardClip(5, 1.0)});
    decoder->setRequestedTime(0.35);
    ASSERT_TRUE(open());
    const auto decoding = reader(1);
    ASSERT_TRUE(decoding);
    const auto shown = waitForFrame(0.3);
    ASSERT_TRUE(shown);

    ASSERT_EQ(decoding->readCount(), 4); // 0, 0.1 and 0.2 skipped, 0.3 shown

    // Reads on past the last frame into the end of the stream: the last frame, passed over on the
    // way, is what a request past it shows.
    decoder->setRequestedTime(0.8);
    const auto last = waitForFrame(0.4);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->sequence, shown->sequence + 1);
    EXPECT_EQ(last->pixels[0], 0xFF000000u | colourOf(4));
    EXPECT_EQ(decoding->readCount(), 6); // 0.4 passed over, then the end
    expectSeeks(decoding, {0.35});
    EXPECT_TRUE(decoder->getLastError().isEmpty());

    // Resting: anything from the last frame's start on changes nothing.
    for (const double request : {0.9, 0.5, 0.41, 0.4})
    {
        decoder->setRequestedTime(request);
        settle();
        EXPECT_EQ(latest(), last) << request;
    }
    EXPECT_EQ(decoding->readCount(), 6);
    expectSeeks(decoding, {0.35});

    // Before it: seek with the same reader, and decoding resumes.
    decoder->setRequestedTime(0.15);
    EXPECT_TRUE(waitForFrame(0.1));
    expectSeeks(decoding, {0.35, 0.15});
    EXPECT_EQ(calls(), 2);

    decoder->setRequestedTime(0.45);
    EXPECT_TRUE(waitForFrame(0.4));
    EXPECT_EQ(calls(), 2);
    EXPECT_FALSE(decoder->hasNoPicture()); // it ended with pictures
}

// Files that open but never give a picture (a truncated MP4, one damaged in its coded data) say so,
// whichever way they end, and a picture that does come after all withdraws it.
TEST_F(ScriptedDecoder, AVideoThatGivesNoPictureSaysSo)
{
    const auto noFrames = [] { return standardClip(0, 5.0); };
    const auto errorAtOnce = []
    {
        auto config = standardClip(0, 5.0);
        config.script = [](double, int)
        {
            ReadStep step;
            step.flags = MF_SOURCE_READERF_ERROR;
            return step;
        };
        return config;
    };
    // Reads that bring nothing and never end, as a stream of undecodable packets gives them (each
    // takes a while, as decoding does).
    const auto nothingEver = []
    {
        auto config = standardClip(0, 5.0);
        config.script = [](double, int)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return ReadStep();
        };
        return config;
    };
    const struct
    {
        const char* what;
        ReaderConfig config;
        const char* lastError;
    } cases[] = {
        {"the stream ends before a frame", noFrames(), VideoDecoder::noPictureSentence},
        {"the first read fails", errorAtOnce(), "Decoding stopped (0x80004005)"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        useConfigs({standardClip(), c.config});
        const auto opensBefore = decoder->getOpenCount();
        ASSERT_TRUE(open());
        EXPECT_EQ(decoder->getOpenCount(), opensBefore + 1);
        decoder->setRequestedTime(0.25);
        EXPECT_TRUE(waitUntil([&] { return decoder->hasNoPicture(); }, 30000));
        EXPECT_EQ(decoder->getLastError(), juce::String(c.lastError));
        EXPECT_FALSE(latest());

        // It stays said while the file goes on giving nothing.
        decoder->setRequestedTime(4.0);
        settle();
        EXPECT_TRUE(decoder->hasNoPicture());
        decoder->close();
        EXPECT_FALSE(decoder->hasNoPicture()) << "nothing is open";
    }

    // No frame within the first seconds, and the stream goes on: said all the same; and a picture
    // that comes late withdraws it.
    useConfigs({standardClip(), nothingEver()});
    decoder->setRequestedTime(0.35);
    ASSERT_TRUE(open());
    EXPECT_TRUE(waitUntil([&] { return decoder->hasNoPicture(); }, 30000));
    EXPECT_EQ(decoder->getLastError(), VideoDecoder::noPictureSentence);
    const auto decoding = reader(1);
    ASSERT_TRUE(decoding);
    decoding->pushStep(sampleStep(makeRgb32Buffer(Rgb32Picture::uniform(4, 2, colourOf(3))), 0.3, 0.1, true));
    EXPECT_TRUE(waitForFrame(0.3));
    EXPECT_FALSE(decoder->hasNoPicture());
    EXPECT_TRUE(decoder->getLastError().isEmpty());
}

TEST_F(ScriptedDecoder, RequestPastTheLastFrameRightAfterOpenShowsTheLastFrame)
{
    // A picture of 0.2 s under a soundtrack of 0.4 s: the first request already lies past it.
    useConfigs({standardClip(2, 0.4)});
    decoder->setRequestedTime(0.3);
    ASSERT_TRUE(open());
    const auto last = waitForFrame(0.1);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->pixels[0], 0xFF000000u | colourOf(1));
    EXPECT_EQ(last->sequence, 1u);
}

TEST_F(ScriptedDecoder, SamplesEndingAtOrBeforeTheTargetAreSkipped)
{
    useConfigs({standardClip()});
    // The frame at 0.1 ends at 0.2, within 0.000001 s of this target: skipped.
    decoder->setRequestedTime(0.2 - 0.0000005);
    ASSERT_TRUE(open());
    const auto decoding = reader(1);
    ASSERT_TRUE(decoding);
    EXPECT_TRUE(waitForFrame(0.2));
    EXPECT_EQ(decoding->readCount(), 3); // 0 and 0.1 skipped, 0.2 shown

    decoder->setRequestedTime(1.05);
    EXPECT_TRUE(waitForFrame(1.0));

    // Here it ends 0.000002 s after the target: shown.
    decoder->setRequestedTime(0.2 - 0.000002);
    EXPECT_TRUE(waitForFrame(0.1));
    ASSERT_TRUE(waitForSeeks(decoding, 2));
    EXPECT_NEAR(decoding->seekSeconds().back(), 0.199998, 1e-7);

    // The frame on show does not cover a target within 0.000001 s of its end either: the next
    // one does, as a read would have found.
    decoder->setRequestedTime(0.2 - 0.0000005);
    EXPECT_TRUE(waitForFrame(0.2));
}

TEST_F(ScriptedDecoder, SampleStartingAfterTheTargetIsShownAndItsSpanStartsAtTheTarget)
{
    auto config = standardClip(2, 1.0); // frames at 0 and 0.1
    config.frames.push_back(
        sampleStep(makeRgb32Buffer(Rgb32Picture::uniform(4, 2, colourOf(5))), 0.5, 0.1, false));
    config.frames.push_back(
        sampleStep(makeRgb32Buffer(Rgb32Picture::uniform(4, 2, colourOf(6))), 0.6, 0.1, false));
    useConfigs({config});
    decoder->setRequestedTime(0.3);
    ASSERT_TRUE(open());
    const auto decoding = reader(1);
    ASSERT_TRUE(decoding);
    const auto shown = waitForFrame(0.5);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->pixels[0], 0xFF000000u | colourOf(5));
    const auto sequence = shown->sequence;

    // The span is [0.3, 0.6): these rest.
    for (const double request : {0.35, 0.45, 0.59, 0.29995})
    {
        decoder->setRequestedTime(request);
        settle();
        EXPECT_EQ(latest()->sequence, sequence) << request;
    }
    expectSeeks(decoding, {0.3});

    decoder->setRequestedTime(0.2995);
    ASSERT_TRUE(waitForSeeks(decoding, 2));
    expectSeeks(decoding, {0.3, 0.2995});
    EXPECT_TRUE(waitUntil([&] { return latest()->sequence > sequence; }));
    EXPECT_TRUE(sameTime(latest()->time, 0.5));
}

TEST_F(ScriptedDecoder, SampleWithoutDurationCoversAThirtiethWhenNoRateIsGiven)
{
    ReaderConfig config = standardClip(0, 5.0);
    config.nativeType = {};
    config.frames.push_back(sampleStep(makeRgb32Buffer(Rgb32Picture::uniform(4, 2, colourOf(0))), 0.0, 0.0));
    config.frames.push_back(sampleStep(makeRgb32Buffer(Rgb32Picture::uniform(4, 2, colourOf(1))), 1.0, 0.0));
    useConfigs({config});
    decoder->setRequestedTime(0.0);
    ASSERT_TRUE(open());
    EXPECT_EQ(decoder->getVideoInfo().frameRate, 30.0);
    const auto decoding = reader(1);
    ASSERT_TRUE(decoding);
    ASSERT_TRUE(waitForFrame(0.0));

    decoder->setRequestedTime(0.033); // inside [0, 1/30)
    settle();
    EXPECT_TRUE(sameTime(latest()->time, 0.0));
    EXPECT_EQ(decoding->readCount(), 1);

    decoder->setRequestedTime(0.034); // past it: read on to the next sample
    EXPECT_TRUE(waitForFrame(1.0));
    expectSeeks(decoding, {0.0});
}

TEST_F(ScriptedDecoder, SampleWithoutDurationCoversOneFrameOfTheGivenRate)
{
    ReaderConfig config = standardClip(0, 5.0);
    config.nativeType->SetUINT64(MF_MT_FRAME_RATE, packPair(25, 1));
    config.frames.push_back(sampleStep(makeRgb32Buffer(Rgb32Picture::uniform(4, 2, colourOf(0))), 0.0, 0.0));
    config.frames.push_back(sampleStep(makeRgb32Buffer(Rgb32Picture::uniform(4, 2, colourOf(1))), 1.0, 0.0));
    useConfigs({config});
    decoder->setRequestedTime(0.0);
    ASSERT_TRUE(open());
    EXPECT_EQ(decoder->getVideoInfo().frameRate, 25.0);
    const auto decoding = reader(1);
    ASSERT_TRUE(decoding);
    ASSERT_TRUE(waitForFrame(0.0));

    decoder->setRequestedTime(0.039); // inside [0, 1/25), beyond 1/30
    settle();
    EXPECT_TRUE(sameTime(latest()->time, 0.0));
    EXPECT_EQ(decoding->readCount(), 1);

    decoder->setRequestedTime(0.041);
    EXPECT_TRUE(waitForFrame(1.0));
    expectSeeks(decoding, {0.0});
}

TEST_F(ScriptedDecoder, PoolRecyclesEightFramesAndMakesFreshOnesWhileReadersHoldThemAll)
{
    useConfigs({standardClip()});
    decoder->setRequestedTime(0.05);
    ASSERT_TRUE(open());

    std::vector<std::shared_ptr<VideoFrame>> held;
    for (int n = 0; n < 8; ++n)
    {
        decoder->setRequestedTime(n / 10.0 + 0.05);
        auto f = waitForFrame(n / 10.0);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->sequence, static_cast<std::uint64_t>(n + 1));
        EXPECT_EQ(f->pixels[0], 0xFF000000u | colourOf(n));
        for (const auto& h : held)
            EXPECT_NE(h.get(), f.get());
        held.push_back(f);
    }
    std::vector<std::weak_ptr<VideoFrame>> pooled(held.begin(), held.end());

    // All eight held: the ninth frame is a new object, outside the pool.
    decoder->setRequestedTime(0.85);
    std::weak_ptr<VideoFrame> ninth = waitForFrame(0.8);
    {
        const auto f = ninth.lock();
        ASSERT_TRUE(f);
        EXPECT_EQ(f->sequence, 9u);
        EXPECT_EQ(f->pixels[0], 0xFF000000u | colourOf(8));
        for (const auto& h : held)
            EXPECT_NE(h.get(), f.get());
    }
    decoder->setRequestedTime(0.95);
    {
        const auto f = waitForFrame(0.9);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->sequence, 10u);
        EXPECT_EQ(f->pixels[0], 0xFF000000u | colourOf(9));
        for (const auto& h : held)
            EXPECT_NE(h.get(), f.get());
    }
    EXPECT_TRUE(ninth.expired()) << "the ninth frame was kept although the pool was full";

    // Released by the readers, the pooled frames come back, from the front of the pool.
    held.clear();
    decoder->setRequestedTime(1.05);
    {
        const auto f = waitForFrame(1.0);
        ASSERT_TRUE(f);
        EXPECT_EQ(f, pooled[0].lock());
        EXPECT_EQ(f->sequence, 11u);
        EXPECT_EQ(f->pixels[0], 0xFF000000u | colourOf(10));
        EXPECT_EQ(f->width, 4);
        EXPECT_EQ(f->height, 2);
    }
    decoder->setRequestedTime(1.15);
    {
        const auto f = waitForFrame(1.1);
        ASSERT_TRUE(f);
        EXPECT_EQ(f, pooled[1].lock());
        EXPECT_EQ(f->sequence, 12u);
        EXPECT_EQ(f->pixels[0], 0xFF000000u | colourOf(11));
    }
    for (const auto& p : pooled)
        EXPECT_FALSE(p.expired());
}

TEST_F(ScriptedDecoder, SequenceNumbersStartAtOneAndKeepRisingAcrossCloseAndOpen)
{
    useConfigs({standardClip()});
    decoder->setRequestedTime(0.05);
    ASSERT_TRUE(open());
    EXPECT_EQ(sequenceOf(waitForFrame(0.0)), 1u);
    decoder->setRequestedTime(0.15);
    EXPECT_EQ(sequenceOf(waitForFrame(0.1)), 2u);

    decoder->close();
    EXPECT_FALSE(latest());
    ASSERT_TRUE(open());
    // The request survives the close: the new decoding reader seeks to it first.
    const auto second = reader(3);
    ASSERT_TRUE(second);
    EXPECT_EQ(sequenceOf(waitForFrame(0.1)), 3u);
    expectSeeks(second, {0.15});

    // Open on an open decoder closes it first.
    decoder->setRequestedTime(0.35);
    ASSERT_TRUE(open());
    EXPECT_EQ(sequenceOf(waitForFrame(0.3)), 4u);
    EXPECT_EQ(calls(), 6);
}

//==============================================================================
TEST_F(ScriptedDecoder, OpenOfAMissingFileReportsItsFullPath)
{
    useConfigs({standardClip()});
    const auto missing = folder.getChildFile("missing.mp4");
    juce::String error;
    EXPECT_FALSE(decoder->open(missing, error));
    EXPECT_EQ(error, "File not found: " + missing.getFullPathName());
    expectDefaultInfo(decoder->getVideoInfo());
    EXPECT_EQ(decoder->getVideoFile(), juce::File());
    EXPECT_FALSE(decoder->isThreadRunning());
    EXPECT_EQ(calls(), 0);
    EXPECT_EQ(mf::activeStartups(), 0);
}

TEST_F(ScriptedDecoder, OpenFailsWhenTheDecodingThreadCannotStart)
{
    useConfigs({standardClip()});
    juce::String error;
    refuseNewThreads = true;
    const bool opened = decoder->open(clip, error);
    refuseNewThreads = false;
    EXPECT_FALSE(opened);
    EXPECT_EQ(error, "Could not start the video decoder.");
    expectDefaultInfo(decoder->getVideoInfo());
    EXPECT_EQ(decoder->getDurationSeconds(), 0.0);
    EXPECT_EQ(decoder->getVideoFile(), juce::File());

    // Nothing is left behind: the next open starts normally.
    decoder->setRequestedTime(0.25);
    ASSERT_TRUE(open());
    EXPECT_TRUE(waitForFrame(0.2));
}

TEST_F(ScriptedDecoder, OpenErrorsInTheOrderOfTheSteps)
{
    struct Case
    {
        const char* name;
        std::function<void(ReaderConfig&)> configure;
        HRESULT factoryResult;
        juce::String expected;
    };
    const auto noop = [](ReaderConfig&) {};
    const std::vector<Case> cases = {
        {"codec failure creating the reader", noop, MF_E_TOPO_CODEC_NOT_FOUND, codecSentence},
        {"other failure creating the reader", noop, E_FAIL, "Could not open the video file. (0x80004005)"},
        {"no video stream",
         [](ReaderConfig& c) {
             c.selectResults = {{MF_SOURCE_READER_FIRST_VIDEO_STREAM, MF_E_INVALIDSTREAMNUMBER}};
         },
         S_OK, "The file contains no video track."},
        {"no video stream and no format",
         [](ReaderConfig& c)
         {
             c.selectResults = {{MF_SOURCE_READER_FIRST_VIDEO_STREAM, MF_E_INVALIDSTREAMNUMBER}};
             c.currentType = {};
         },
         S_OK, "The file contains no video track."},
        {"NV12 and RGB32 refused",
         [](ReaderConfig& c) {
             c.subtypeResults = {{MFVideoFormat_NV12, E_FAIL}, {MFVideoFormat_RGB32, E_FAIL}};
         },
         S_OK, "This video could not be decoded. (0x80004005)"},
        {"RGB32 refused with a codec code",
         [](ReaderConfig& c) {
             c.subtypeResults = {{MFVideoFormat_NV12, E_FAIL}, {MFVideoFormat_RGB32, MF_E_INVALIDMEDIATYPE}};
         },
         S_OK, codecSentence},
        {"no frame size", [](ReaderConfig& c) { c.currentType->DeleteItem(MF_MT_FRAME_SIZE); }, S_OK,
         "Could not read the video format."},
        {"no current type", [](ReaderConfig& c) { c.currentType = {}; }, S_OK,
         "Could not read the video format."},
        // Beyond what Windows' decoders take, whether the decoder refuses it (as Windows' do) or not.
        {"a native picture wider than Windows decodes, refused by the decoder",
         [](ReaderConfig& c)
         {
             c.nativeType = makeVideoType(MFVideoFormat_NV12, 8193, 16);
             c.subtypeResults = {{MFVideoFormat_NV12, MF_E_INVALIDMEDIATYPE}, {MFVideoFormat_RGB32, E_FAIL}};
         },
         S_OK, "The video's picture is 8193 x 16 pixels, more than the 8192 x 4320 that Windows can decode."},
        {"a decoded picture with more pixels than Windows decodes",
         [](ReaderConfig& c) { c.currentType = makeVideoType(MFVideoFormat_RGB32, 4336, 8192); }, S_OK,
         "The video's picture is 4336 x 8192 pixels, more than the 8192 x 4320 that Windows can decode."},
        {"a decoded picture area taller than Windows decodes",
         [](ReaderConfig& c)
         {
             c.currentType = makeVideoType(MFVideoFormat_NV12, 32, 8208);
             setAperture(c.currentType, 0, 0, 20, 8200);
         },
         S_OK, "The video's picture is 20 x 8200 pixels, more than the 8192 x 4320 that Windows can decode."},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto config = standardClip();
        config.currentType = copyType(config.currentType);
        c.configure(config);
        useConfigs({config}, {c.factoryResult});
        const int objectsBefore = mf::liveObjectCount();

        juce::String error;
        EXPECT_FALSE(decoder->open(clip, error));
        EXPECT_EQ(error, c.expected);
        expectDefaultInfo(decoder->getVideoInfo());
        EXPECT_FALSE(decoder->isThreadRunning());
        EXPECT_FALSE(latest());
        EXPECT_EQ(decoder->getDurationSeconds(), 0.0);
        EXPECT_EQ(calls(), 1);
        EXPECT_EQ(mf::activeStartups(), 0);
        EXPECT_TRUE(decoder->getLastError().isEmpty());

        // The probe reader, once made, is held here only: released by open.
        {
            const std::lock_guard<std::mutex> lock(factoryLock);
            readers.clear();
        }
        EXPECT_EQ(mf::liveObjectCount(), objectsBefore);
    }
}

TEST_F(ScriptedDecoder, PicturesUpToWhatWindowsDecodesOpenWhateverTheContainerClaims)
{
    const struct
    {
        const char* name;
        UINT32 nativeWidth, nativeHeight;   // what the container says
        UINT32 decodedWidth, decodedHeight; // what the decoder delivers
    } cases[] = {
        {"the largest landscape picture", 8192, 4320, 8192, 4320},
        {"the largest portrait picture", 4320, 8192, 4320, 8192},
        {"a container that claims far more than its stream holds", 16000, 16000, 160, 120},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto config = standardClip(0);
        config.nativeType = makeVideoType(MFVideoFormat_NV12, c.nativeWidth, c.nativeHeight);
        config.currentType = makeVideoType(MFVideoFormat_RGB32, c.decodedWidth, c.decodedHeight);
        useConfigs({config});
        ASSERT_TRUE(open());
        EXPECT_EQ(decoder->getVideoInfo().videoWidth, static_cast<int>(c.decodedWidth));
        EXPECT_EQ(decoder->getVideoInfo().videoHeight, static_cast<int>(c.decodedHeight));
        decoder->close();
    }
}

TEST_F(ScriptedDecoder, FailedOpenLeavesTheLastErrorAndASuccessfulOpenClearsIt)
{
    auto config = standardClip();
    config.frames[3] =
        sampleStep(makeRgb32Buffer(Rgb32Picture::uniform(4, 2, 0), {16, false, false, -1}), 0.3, 0.1, false);
    useConfigs({config});
    decoder->setRequestedTime(0.35);
    ASSERT_TRUE(open());
    ASSERT_TRUE(waitForError("The decoded frame is smaller than its format says (31 bytes)"));

    juce::String error;
    EXPECT_FALSE(decoder->open(folder.getChildFile("missing.mp4"), error));
    EXPECT_EQ(decoder->getLastError(), "The decoded frame is smaller than its format says (31 bytes)");

    useConfigs({standardClip()}, {E_FAIL});
    EXPECT_FALSE(decoder->open(clip, error));
    EXPECT_EQ(decoder->getLastError(), "The decoded frame is smaller than its format says (31 bytes)");

    useConfigs({standardClip()});
    decoder->setRequestedTime(0.05);
    ASSERT_TRUE(open());
    EXPECT_TRUE(decoder->getLastError().isEmpty());
}

TEST_F(ScriptedDecoder, RotatedVideoReportsTurnedSizesAndPublishesTurnedFrames)
{
    ReaderConfig config;
    config.currentType = makeVideoType(MFVideoFormat_NV12, 1920, 1088);
    setAperture(config.currentType, 0, 0, 1920, 1080);
    config.currentType->SetUINT32(MF_MT_VIDEO_NOMINAL_RANGE, MFNominalRange_0_255);
    config.nativeType = makeVideoType(MFVideoFormat_NV12, 1920, 1088);
    config.nativeType->SetUINT32(MF_MT_VIDEO_ROTATION, 90);
    config.nativeType->SetUINT64(MF_MT_FRAME_RATE, packPair(30000, 1001));
    config.setDurationSeconds(12.5);

    Nv12Picture picture = Nv12Picture::uniform(1920, 1088, 50, 128, 128);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            picture.y(x, y) = 200; // the first 3 x 3 box: the top-left output pixel before turning
    config.frames.push_back(sampleStep(makeNv12Buffer(picture), 0.0, 1.0 / 30));
    useConfigs({config});
    decoder->setRequestedTime(0.0);
    ASSERT_TRUE(open());

    const auto info = decoder->getVideoInfo();
    EXPECT_EQ(info.videoWidth, 1080);
    EXPECT_EQ(info.videoHeight, 1920);
    EXPECT_EQ(info.frameWidth, 360);
    EXPECT_EQ(info.frameHeight, 640);
    EXPECT_DOUBLE_EQ(info.frameRate, 30000.0 / 1001.0);
    EXPECT_DOUBLE_EQ(info.durationSeconds, 12.5);

    const auto frame = waitForFrame(0.0);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 360);
    EXPECT_EQ(frame->height, 640);
    ASSERT_EQ(frame->pixels.size(), 360u * 640u);
    EXPECT_EQ(frame->pixels[359], 0xFFC8C8C8u); // top-right: the source's top-left
    EXPECT_EQ(frame->pixels[0], 0xFF323232u);
    EXPECT_EQ(std::count(frame->pixels.begin(), frame->pixels.end(), 0xFFC8C8C8u), 1);
}

TEST_F(ScriptedDecoder, ErrorFlagReleasesTheReaderReportsOnceAndASeekBackOpensANewOne)
{
    useConfigs({standardClip()});
    decoder->setRequestedTime(0.25);
    ASSERT_TRUE(open());
    const auto decoding = reader(1);
    ASSERT_TRUE(decoding);
    const auto shown = waitForFrame(0.2);
    ASSERT_TRUE(shown);

    ReadStep error;
    error.flags = MF_SOURCE_READERF_ERROR;
    error.timestamp = toMediaTime(0.3);
    error.sample = makeSample(makeRgb32Buffer(Rgb32Picture::uniform(4, 2, 0xABCDEF)), 0.3, 0.1);
    decoding->pushStep(error);
    decoder->setRequestedTime(0.55);
    ASSERT_TRUE(waitForError("Decoding stopped (0x80004005)"));
    settle();
    EXPECT_EQ(latest(), shown);

    // The span now reaches to the end: requests from its start on rest, and the sentence stays as
    // it was reported.
    decoder->setRequestedTime(3.0);
    settle();
    EXPECT_EQ(latest(), shown);
    EXPECT_EQ(decoder->getLastError(), "Decoding stopped (0x80004005)");
    EXPECT_EQ(calls(), 2);

    // Before it: a new reader, as the failed one takes no further call; the next published frame
    // clears the error.
    decoder->setRequestedTime(0.15);
    EXPECT_TRUE(waitForFrame(0.1));
    EXPECT_TRUE(waitUntil([&] { return decoder->getLastError().isEmpty(); }));
    EXPECT_EQ(calls(), 3);
    const auto second = reader(2);
    ASSERT_TRUE(second);
    expectSeeks(second, {0.15});
    expectSeeks(decoding, {0.25});
    EXPECT_EQ(decoding->callsAfterError(), 0);

    // A failing ReadSample reports its own code, and its reader is given up as well.
    ReadStep failed;
    failed.hr = E_INVALIDARG;
    second->pushStep(failed);
    decoder->setRequestedTime(0.25);
    ASSERT_TRUE(waitForError("Decoding stopped (0x80070057)"));
    EXPECT_TRUE(sameTime(latest()->time, 0.1));

    // A codec code gets the codec sentence.
    decoder->setRequestedTime(0.05);
    EXPECT_TRUE(waitForFrame(0.0));
    EXPECT_EQ(calls(), 4);
    const auto third = reader(3);
    ASSERT_TRUE(third);
    ReadStep codec;
    codec.hr = MF_E_TOPO_CODEC_NOT_FOUND;
    third->pushStep(codec);
    decoder->setRequestedTime(0.15);
    ASSERT_TRUE(waitForError(codecSentence));
}

TEST_F(ScriptedDecoder, FailedConversionPublishesNothingUntilALaterFrame)
{
    auto config = standardClip();
    config.frames[3] =
        sampleStep(makeRgb32Buffer(Rgb32Picture::uniform(4, 2, 0), {16, false, false, -1}), 0.3, 0.1, false);
    useConfigs({config});
    decoder->setRequestedTime(0.25);
    ASSERT_TRUE(open());
    const auto shown = waitForFrame(0.2);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->sequence, 1u);

    decoder->setRequestedTime(0.35);
    ASSERT_TRUE(waitForError("The decoded frame is smaller than its format says (31 bytes)"));
    settle();
    EXPECT_EQ(latest(), shown);
    EXPECT_EQ(latest()->sequence, 1u);
    EXPECT_EQ(decoder->getLastError(), "The decoded frame is smaller than its format says (31 bytes)");
    // The refused sample's time is taken as decoded: no retries while the request stays in it.
    const int reads = reader(1)->readCount();
    settle();
    EXPECT_EQ(reader(1)->readCount(), reads);

    decoder->setRequestedTime(0.45);
    const auto next = waitForFrame(0.4);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->sequence, 2u);
    EXPECT_EQ(next->pixels[0], 0xFF000000u | colourOf(4));
    EXPECT_TRUE(decoder->getLastError().isEmpty());
}

TEST_F(ScriptedDecoder, MediaTypeChangeGivesTheNextFrameTheNewSize)
{
    auto config = standardClip(1, 5.0);
    ReadStep changed = sampleStep(makeRgb32Buffer(Rgb32Picture::uniform(6, 3, colourOf(1))), 0.1, 0.1, false);
    changed.flags = MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED;
    changed.newType = makeVideoType(MFVideoFormat_RGB32, 6, 3);
    config.frames.push_back(changed);
    config.frames.push_back(
        sampleStep(makeRgb32Buffer(Rgb32Picture::uniform(6, 3, colourOf(2))), 0.2, 0.1, false));
    useConfigs({config});
    decoder->setRequestedTime(0.05);
    ASSERT_TRUE(open());

    auto f = waitForFrame(0.0);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->width, 4);
    EXPECT_EQ(f->height, 2);

    decoder->setRequestedTime(0.15);
    f = waitForFrame(0.1);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->width, 6);
    EXPECT_EQ(f->height, 3);
    EXPECT_EQ(f->pixels, std::vector<std::uint32_t>(18, 0xFF000000u | colourOf(1)));

    decoder->setRequestedTime(0.25);
    f = waitForFrame(0.2);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->width, 6);
    EXPECT_EQ(f->pixels, std::vector<std::uint32_t>(18, 0xFF000000u | colourOf(2)));
    EXPECT_TRUE(decoder->getLastError().isEmpty());
}

TEST_F(ScriptedDecoder, SeekFailureIsReportedAndRetriedWithTheSameReader)
{
    auto decodingConfig = standardClip();
    decodingConfig.seekResult = E_FAIL;
    useConfigs({standardClip(), decodingConfig});
    decoder->setRequestedTime(0.25);
    ASSERT_TRUE(open());
    const auto decoding = reader(1);
    ASSERT_TRUE(decoding);
    ASSERT_TRUE(waitForError("Could not seek in the video (0x80004005)"));
    EXPECT_TRUE(waitForSeeks(decoding, 2)); // retried after the back-off
    EXPECT_FALSE(latest());
    EXPECT_EQ(decoding->readCount(), 0);
    EXPECT_EQ(calls(), 2);
}

TEST_F(ScriptedDecoder, DecodingReaderCreationFailureIsReportedWithItsCode)
{
    useConfigs({standardClip()}, {S_OK}, MF_E_TOPO_CODEC_NOT_FOUND);
    decoder->setRequestedTime(0.25);
    ASSERT_TRUE(open());
    ASSERT_TRUE(waitForError("Could not open the video for decoding (0xC00D5212)"));
    EXPECT_TRUE(waitUntil([&] { return calls() >= 3; })); // retried
    EXPECT_FALSE(latest());
    EXPECT_TRUE(decoder->isThreadRunning());
}

TEST_F(ScriptedDecoder, DecodingReaderSetupFailuresAreReported)
{
    {
        auto bad = standardClip();
        bad.subtypeResults = {{MFVideoFormat_NV12, E_FAIL}, {MFVideoFormat_RGB32, E_FAIL}};
        useConfigs({standardClip(), bad});
        ASSERT_TRUE(open());
        EXPECT_TRUE(waitForError("Could not set up the video decoder (0x80004005)"));
        decoder->close();
    }
    {
        auto bad = standardClip();
        bad.subtypeResults = {{MFVideoFormat_NV12, E_FAIL},
                              {MFVideoFormat_RGB32, MF_E_UNSUPPORTED_BYTESTREAM_TYPE}};
        useConfigs({standardClip(), bad});
        ASSERT_TRUE(open());
        EXPECT_TRUE(waitForError(codecSentence));
        decoder->close();
    }
    {
        auto bad = standardClip();
        bad.currentType = {};
        useConfigs({standardClip(), bad});
        ASSERT_TRUE(open());
        EXPECT_TRUE(waitForError("Could not read the decoded video format"));
        EXPECT_FALSE(latest());
        const auto failing = reader(1);
        ASSERT_TRUE(failing);
        EXPECT_TRUE(failing->seeks().empty());
        decoder->close();
    }
}

TEST_F(ScriptedDecoder, CloseStopsTheThreadAndForgetsTheVideo)
{
    const int objectsBefore = mf::liveObjectCount();
    {
        useConfigs({standardClip()});
        decoder->setRequestedTime(0.25);
        ASSERT_TRUE(open());
        const auto kept = waitForFrame(0.2);
        ASSERT_TRUE(kept);

        decoder->close();
        EXPECT_FALSE(decoder->isThreadRunning());
        EXPECT_FALSE(latest());
        EXPECT_EQ(decoder->getDurationSeconds(), 0.0);
        expectDefaultInfo(decoder->getVideoInfo());
        EXPECT_EQ(decoder->getVideoFile(), juce::File());
        // A frame that a reader still holds stays intact.
        EXPECT_EQ(kept->pixels, std::vector<std::uint32_t>(8, 0xFF000000u | colourOf(2)));
        EXPECT_EQ(mf::activeStartups(), 0);

        decoder->close(); // twice is harmless
        EXPECT_FALSE(decoder->isThreadRunning());
    }
    decoder.reset();
    {
        const std::lock_guard<std::mutex> lock(factoryLock);
        readers.clear();
        configs.clear();
    }
    EXPECT_EQ(mf::liveObjectCount(), objectsBefore);
    EXPECT_EQ(mf::liveObjectCount(), baselineObjects);
    EXPECT_EQ(mf::activeStartups(), 0);
}

TEST_F(ScriptedDecoder, CloseRaisesTheDecodingReadersStopSignalAndAReadThatHeedsItEndsTheThread)
{
    // The decoding reader's first read lasts until its stop signal is raised, as the stand-in's
    // long calls do.
    std::atomic<bool> reading{false};
    auto heeding = standardClip();
    heeding.script = [this, &reading](double, int)
    {
        reading = true;
        const auto stop = stopSignalOf(1);
        waitUntil([&stop] { return stop && stop->stopRequested(); }, 60000);
        return ReadStep{};
    };
    useConfigs({standardClip(), heeding});
    ASSERT_TRUE(open());
    ASSERT_TRUE(waitUntil([&reading] { return reading.load(); }, 30000));
    const auto stop = stopSignalOf(1);
    ASSERT_TRUE(stop) << "the decoding reader was made without a stop signal";
    EXPECT_FALSE(stop->stopRequested());

    decoder->close();
    EXPECT_TRUE(stop->stopRequested());
    EXPECT_FALSE(decoder->isThreadRunning());
    EXPECT_TRUE(waitUntil([] { return mf::activeStartups() == 0; }, 30000)) << "the thread did not end";
    EXPECT_TRUE(decoder->getLastError().isEmpty()) << "a stopped read is no error";
}

TEST_F(ScriptedDecoder, AThreadStuckPastTheStopLimitIsLeftBehindAndReachesTheDecoderNoMore)
{
    // The first decoding reader's first read ignores the stop signal and lasts until the test lets
    // it go, well past the time close() waits; then it delivers a frame of a colour of its own.
    juce::WaitableEvent letGo;
    std::atomic<bool> stuck{false};
    const auto late = makeRgb32Buffer(Rgb32Picture::uniform(4, 2, 0x00ABCDEFu));
    auto stuckClip = standardClip();
    stuckClip.script = [&letGo, &stuck, late](double, int)
    {
        stuck = true;
        letGo.wait(60000);
        return sampleStep(late, 0.2, 0.1);
    };
    useConfigs({standardClip(), stuckClip, standardClip(), standardClip()});
    decoder->setRequestedTime(0.25);
    ASSERT_TRUE(open());
    ASSERT_TRUE(waitUntil([&stuck] { return stuck.load(); }, 30000));

    decoder->close(); // waits its limit and returns: no kill, no crash
    EXPECT_FALSE(decoder->isThreadRunning());
    EXPECT_FALSE(latest());
    expectDefaultInfo(decoder->getVideoInfo());
    EXPECT_EQ(mf::activeStartups(), 1) << "the thread left behind keeps its session until it ends";

    // While the old thread is still stuck, a new open gets a thread and a reader of its own.
    ASSERT_TRUE(open());
    const auto shown = waitForFrame(0.2);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->pixels, std::vector<std::uint32_t>(8, 0xFF000000u | colourOf(2)));

    // Let go, the old thread ends on its own and frees what it held; its frame is never shown.
    letGo.signal();
    EXPECT_TRUE(waitUntil([] { return mf::activeStartups() == 1; }, 30000)) << "the old thread did not end";
    EXPECT_EQ(latest(), shown);
    const auto first = reader(1);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->readCount(), 1) << "the old reader was read after its thread was left behind";
    EXPECT_EQ(calls(), 4);
    decoder->close(); // the fixture checks that nothing leaked
}

TEST_F(ScriptedDecoder, FrameTimeIsTheTimeStampThatReadSampleGives)
{
    auto config = standardClip(0, 5.0);
    ReadStep step = sampleStep(makeRgb32Buffer(Rgb32Picture::uniform(4, 2, colourOf(7))), 9.0, 0.1);
    step.timestamp = toMediaTime(0.5); // the sample itself says 9 s
    config.frames.push_back(step);
    useConfigs({config});
    decoder->setRequestedTime(0.45);
    ASSERT_TRUE(open());
    const auto f = waitForFrame(0.5);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->pixels[0], 0xFF000000u | colourOf(7));
}

TEST_F(ScriptedDecoder, AReadLongerThanOnePassGoesOnFromWhereThePassStopped)
{
    // The sample that covers the target comes only after 4,500 reads: more than two passes of 2,000.
    auto config = standardClip(0, 5.0);
    const auto buffer = makeRgb32Buffer(Rgb32Picture::uniform(4, 2, colourOf(5)));
    config.script = [buffer](double, int readIndex)
    { return readIndex == 4500 ? sampleStep(buffer, 0.5, 0.1) : ReadStep{}; };
    useConfigs({config});
    decoder->setRequestedTime(0.55);
    ASSERT_TRUE(open());
    const auto decoding = reader(1);
    ASSERT_TRUE(decoding);
    ASSERT_TRUE(waitForFrame(0.5));
    EXPECT_EQ(decoding->readCount(), 4501);
    expectSeeks(decoding, {0.55});
}

TEST_F(ScriptedDecoder, NaNRequestTargetsZero)
{
    useConfigs({standardClip()});
    decoder->setRequestedTime(std::nan(""));
    ASSERT_TRUE(open());
    const auto decoding = reader(1);
    ASSERT_TRUE(decoding);
    EXPECT_TRUE(waitForFrame(0.0));
    expectSeeks(decoding, {0.0});
}

TEST_F(ScriptedDecoder, NewDecoderIsClosed)
{
    EXPECT_FALSE(decoder->isThreadRunning());
    EXPECT_FALSE(latest());
    EXPECT_EQ(decoder->getDurationSeconds(), 0.0);
    expectDefaultInfo(decoder->getVideoInfo());
    EXPECT_EQ(decoder->getVideoFile(), juce::File());
    EXPECT_TRUE(decoder->getLastError().isEmpty());
    EXPECT_EQ(calls(), 0);
}

TEST(DecoderStateDefaults, MatchTheInitialValues)
{
    const DecoderState s;
    EXPECT_EQ(s.file, juce::File());
    EXPECT_EQ(s.duration, 0.0);
    EXPECT_DOUBLE_EQ(s.frameDuration, 1.0 / 30.0);
    EXPECT_EQ(s.rotation, 0);
    EXPECT_FALSE(s.reader);
    EXPECT_EQ(s.spanStart, -1e9);
    EXPECT_EQ(s.spanEnd, -1e9);
    EXPECT_TRUE(s.needsReopen);
    EXPECT_TRUE(s.rotateScratch.empty());
    EXPECT_TRUE(s.columnSums.empty());
    EXPECT_TRUE(s.columnBounds.empty());
    EXPECT_TRUE(s.format.isBT709);
    EXPECT_FALSE(s.format.isNV12);
    EXPECT_FALSE(s.format.isFullRange);
    EXPECT_EQ(s.format.width, 0);
    EXPECT_EQ(s.format.stride, 0);
}

TEST(IsVideoFile, Mp4MovAndM4vInAnyCase)
{
    EXPECT_TRUE(VideoDecoder::isVideoFile(juce::File("/clips/a.mp4")));
    EXPECT_TRUE(VideoDecoder::isVideoFile(juce::File("/clips/a.MOV")));
    EXPECT_TRUE(VideoDecoder::isVideoFile(juce::File("/clips/a.m4v")));
    EXPECT_TRUE(VideoDecoder::isVideoFile(juce::File("/clips/a.Mp4")));
    EXPECT_FALSE(VideoDecoder::isVideoFile(juce::File("/clips/a.avi")));
    EXPECT_FALSE(VideoDecoder::isVideoFile(juce::File("/clips/a.wav")));
    EXPECT_FALSE(VideoDecoder::isVideoFile(juce::File("/clips/mp4")));
}

TEST_F(ScriptedDecoder, MediaTypeChangeThatCannotBeReadKeepsTheOldFormat)
{
    auto config = standardClip(1, 5.0);
    ReadStep changed = sampleStep(makeRgb32Buffer(Rgb32Picture::uniform(4, 2, colourOf(1))), 0.1, 0.1, false);
    changed.flags = MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED;
    changed.newType = makeVideoType(MFVideoFormat_RGB32, 6, 3);
    changed.newType->DeleteItem(MF_MT_FRAME_SIZE);
    config.frames.push_back(changed);
    useConfigs({config});
    decoder->setRequestedTime(0.05);
    ASSERT_TRUE(open());
    ASSERT_TRUE(waitForFrame(0.0));

    decoder->setRequestedTime(0.15);
    const auto f = waitForFrame(0.1);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->width, 4);
    EXPECT_EQ(f->height, 2);
    EXPECT_EQ(f->pixels, std::vector<std::uint32_t>(8, 0xFF000000u | colourOf(1)));
    EXPECT_TRUE(decoder->getLastError().isEmpty());
}
