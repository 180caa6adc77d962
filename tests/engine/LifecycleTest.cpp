// The processor's whole life under load: built, given a looping video and a sample, played and
// destroyed, two hundred times in a row; and destroyed while its threads are busy (a video just
// opened, a position jump just asked for, samples waiting in the hand-over, blocks running on a
// host's audio thread until just before the teardown).
//
// A teardown must come back within the analyser's (2 s) and the decoder's (3 s) stop waits, stop
// every thread it started without JUCE killing one by force, and leave nothing behind: no thread,
// no object of the Media Foundation stand-in, no memory (the ASan build's leak check covers the
// rest).

#include "CorvaluneProcessor.h"
#include "ProcessorTestSupport.h"
#include "TestSupport.h"

#if !defined(_WIN32)
#include "mf/MfObjects.h"
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

namespace
{

constexpr double rate = 48000.0;
constexpr int blockSize = 512;

// The analyser waits up to 2 s for its thread and the decoder up to 3 s for its own; a teardown
// that used both waits in full would return after about 5 s. Four times that leaves room for a
// slow sanitizer build and still tells a hang from a wait.
constexpr auto stopWaits = std::chrono::milliseconds(2000 + 3000);
constexpr auto teardownLimit = 4 * stopWaits;

// A looping clip of horizontal stripes that scroll down and flip between bright and dark, so
// the scan bars see their gates change, and a two-second stereo sample. Written once per run.
struct Media
{
    crv::testing::TempFolder folder{"corvalune-lifecycle"};
    juce::File video = folder["stripes.mp4"];
    juce::File sample = folder["tone.wav"];
    bool ready = false;

    Media()
    {
        const bool wroteVideo = crv::testing::runFfmpeg(
            {"-f", "lavfi", "-i",
             "color=c=black:s=160x90:r=25:d=3,format=yuv420p,"
             "geq=lum='if(lt(mod(T+0.5*Y/H\\,0.5)\\,0.25)\\,220\\,30)':cb=128:cr=128",
             "-c:v", "libx264", "-g", "1", "-pix_fmt", "yuv420p", video.getFullPathName()});
        const bool wroteSample = crv::testing::writeWav(
            sample, rate, 2, 2 * static_cast<juce::int64>(rate),
            [](int channel, juce::int64 frame)
            { return 0.5f * std::sin(0.02f * static_cast<float>(frame) * static_cast<float>(channel + 1)); });
        ready = wroteVideo && wroteSample;
    }
};

const Media& media()
{
    static const Media instance;
    return instance;
}

// Records what JUCE logs. The processor logs nothing; JUCE logs when stopThread gives up waiting
// and kills a thread by force.
class RecordingLogger : public juce::Logger
{
public:
    void logMessage(const juce::String& message) override
    {
        const std::lock_guard<std::mutex> lock(mutex);
        messages.add(message);
    }
    juce::String takeAll()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        const auto all = messages.joinIntoString(" | ");
        messages.clear();
        return all;
    }

private:
    std::mutex mutex;
    juce::StringArray messages;
};

// A hung teardown cannot be recovered inside the test: this aborts the program with a message
// once the limit has passed, instead of leaving ctest to time out without saying where.
class HangWatchdog
{
public:
    explicit HangWatchdog(std::string what)
        : description(std::move(what)),
          watcher(
              [this]
              {
                  std::unique_lock<std::mutex> lock(mutex);
                  if (!finished.wait_for(lock, teardownLimit, [this] { return done; }))
                  {
                      std::fprintf(stderr, "HANG: %s did not return within %lld ms\n", description.c_str(),
                                   static_cast<long long>(teardownLimit.count()));
                      std::abort();
                  }
              })
    {
    }
    ~HangWatchdog()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        finished.notify_all();
        watcher.join();
    }
    HangWatchdog(const HangWatchdog&) = delete;
    HangWatchdog& operator=(const HangWatchdog&) = delete;

private:
    std::string description;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::thread watcher;
};

int threadCount()
{
    std::error_code error;
    int count = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        ++count;
    return error ? -1 : count;
}

// The count once it has held still for 200 ms: threads of an instance just destroyed may still be
// leaving.
int settledThreadCount()
{
    int count = threadCount();
    for (int still = 0, waited = 0; still < 10 && waited < 5000; waited += 20)
    {
        crv::testing::runMessageLoop(20);
        const int now = threadCount();
        still = now == count ? still + 1 : 0;
        count = now;
    }
    return count;
}

int liveMediaObjects()
{
#if defined(_WIN32)
    return 0;
#else
    return crv::mf::liveObjectCount();
#endif
}

long long heapInUse() { return crv::testing::memoryInUse().heap; }
const bool heapIsCounted = crv::testing::memoryInUse().counted;

// The host's play head, read on the audio thread while the test moves it.
class HostClock : public juce::AudioPlayHead
{
public:
    std::atomic<double> seconds{0.0};

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo position;
        position.setTimeInSeconds(seconds.load());
        position.setBpm(120.0);
        position.setIsPlaying(true);
        return position;
    }
};

enum class Clock
{
    FreeRun,
    Host
};

// One processor as a host holds it: buses, play head, parameters, and a block runner.
struct Instance
{
    HostClock host; // declared first: it outlives the processor that reads it
    std::unique_ptr<CorvaluneProcessor> processor = std::make_unique<CorvaluneProcessor>();
    juce::AudioBuffer<float> buffer{2, blockSize};
    juce::MidiBuffer midi;

    explicit Instance(Clock clock)
    {
        set("video_sync", clock == Clock::Host ? 0.0f : 1.0f);
        set("video_loop", 1.0f);
        set("video_play", 1.0f);
        if (clock == Clock::Host)
            processor->setPlayHead(&host);
        processor->setPlayConfigDetails(2, 2, rate, blockSize);
        processor->prepareToPlay(rate, blockSize);
    }

    void set(const char* id, float value) { crv::testing::setParameter(*processor, id, value); }

    void loadVideo()
    {
        juce::String error;
        ASSERT_TRUE(processor->loadVideo(media().video, error)) << error;
    }

    void loadSample()
    {
        juce::String error;
        ASSERT_TRUE(processor->loadSample(media().sample, error)) << error;
    }

    void block()
    {
        buffer.clear();
        midi.clear();
        processor->processBlock(buffer, midi);
        host.seconds.store(host.seconds.load() + blockSize / rate);
    }

    bool analyserSeesFrame() const
    {
        auto snapshot = std::make_unique<crv::AnalysisSnapshot>();
        processor->getVideoAnalyzer().copyLatestSnapshot(*snapshot);
        return snapshot->hasFrame;
    }

    // Runs blocks and the message loop until the analyser has a decoded frame to scan and at least
    // `minimumBlocks` have gone through: the video is playing.
    ::testing::AssertionResult playUntilAFrameIsScanned(int minimumBlocks = 16)
    {
        int blocks = 0;
        const bool playing = crv::testing::runUntil(
            [&]
            {
                for (int i = 0; i < 4; ++i, ++blocks)
                    block();
                return blocks >= minimumBlocks && analyserSeesFrame();
            });
        if (playing)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no decoded frame reached the analyser";
    }
};

class Lifecycle : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(media().ready) << "ffmpeg could not write the test media";
        juce::Logger::setCurrentLogger(&logger);
        // JUCE's timer thread and FFmpeg's one-time set-up outlive the first instance; one full
        // cycle first makes the counts below describe a steady state.
        static const bool warmedUp = []
        {
            Instance warmUp(Clock::FreeRun);
            warmUp.loadVideo();
            warmUp.loadSample();
            return warmUp.playUntilAFrameIsScanned();
        }();
        ASSERT_TRUE(warmedUp);
        threadsBefore = settledThreadCount();
        objectsBefore = liveMediaObjects();
        ASSERT_GT(threadsBefore, 0);
    }

    void TearDown() override { juce::Logger::setCurrentLogger(nullptr); }

    // Destroys the instance under the hang watchdog; JUCE must not have killed a thread.
    void destroy(Instance& instance, const std::string& what)
    {
        {
            const HangWatchdog watchdog(what);
            instance.processor.reset();
        }
        const auto logged = logger.takeAll();
        EXPECT_TRUE(logged.isEmpty()) << what << " logged: " << logged;
    }

    // JUCE's threads are detached: one leaves the task list a moment after stopThread returns.
    void expectNothingLeftBehind()
    {
        crv::testing::runUntil([this] { return threadCount() <= threadsBefore; }, 10000);
        EXPECT_EQ(threadCount(), threadsBefore) << "threads left running";
        EXPECT_EQ(liveMediaObjects(), objectsBefore) << "Media Foundation stand-in objects leaked";
    }

    RecordingLogger logger;
    int threadsBefore = 0;
    int objectsBefore = 0;
};

TEST_F(Lifecycle, TwoHundredPlayedInstancesInARowLeaveNothingBehind)
{
    constexpr int cycles = 200;
    // A leaked sample is 768 KB and a leaked frame 57 KB; over 190 cycles either grows the heap by
    // more than 10 MB, while allocator noise stays far below 4 MB.
    [[maybe_unused]] constexpr long long heapGrowthLimit = 4ll << 20;
    constexpr int heapFromCycle = 10;
    [[maybe_unused]] long long heapAtStart = 0;

    for (int cycle = 0; cycle < cycles; ++cycle)
    {
        if (cycle == heapFromCycle)
            heapAtStart = heapInUse();
        // Odd cycles follow a playing host, even ones run the free clock.
        Instance instance(cycle % 2 == 1 ? Clock::Host : Clock::FreeRun);
        instance.loadVideo();
        instance.loadSample();
        ASSERT_FALSE(HasFatalFailure()) << "cycle " << cycle;
        ASSERT_TRUE(instance.playUntilAFrameIsScanned()) << "cycle " << cycle;
        destroy(instance, "teardown of cycle " + std::to_string(cycle));
    }

    expectNothingLeftBehind();
    if (heapIsCounted)
    {
        EXPECT_LT(heapInUse() - heapAtStart, heapGrowthLimit)
            << "heap grew by " << (heapInUse() - heapAtStart) << " bytes over " << cycles - heapFromCycle
            << " cycles";
    }
}

// What keeps the threads busy at the moment of the teardown. `attempt` varies the moment.
struct BusyCase
{
    const char* name;
    Clock clock;
    void (*provoke)(Instance&, int attempt);
};

void rightAfterOpening(Instance& instance, int)
{
    instance.loadSample();
    instance.loadVideo(); // the decoder thread has just started, the analyser asks for time 0
}

// A jump lands in the analyser within a pass (10 ms) and in the decoder a pass later; the
// attempts spread the teardown over that window.
void rightAfterAFreeRunJump(Instance& instance, int attempt)
{
    instance.loadVideo();
    ASSERT_TRUE(instance.playUntilAFrameIsScanned());
    instance.set("video_offset", 1.7f + 0.1f * static_cast<float>(attempt));
    instance.block();
    crv::testing::runMessageLoop(3 * attempt);
}

void rightAfterAHostJump(Instance& instance, int attempt)
{
    instance.loadVideo();
    ASSERT_TRUE(instance.playUntilAFrameIsScanned());
    instance.host.seconds.store(instance.host.seconds.load() + 2.2 + 0.05 * attempt);
    instance.block();
    crv::testing::runMessageLoop(3 * attempt);
}

// One sample playing, one retired into the queue the timer empties (the timer never runs here),
// one waiting in the hand-over: the teardown owns all three.
void withSamplesInEveryHand(Instance& instance, int)
{
    instance.loadVideo();
    instance.loadSample();
    instance.block(); // adopted
    instance.loadSample();
    instance.block(); // the first retired
    instance.loadSample();
    if (instance.processor->getGranularEngine().getSample() == nullptr)
        ADD_FAILURE() << "no sample was adopted";
}

// A host's audio thread plays blocks while the message thread loads, jumps and lets the timer
// collect retired samples; the host stops the audio thread just before it deletes the instance.
void whileAHostAudioThreadPlays(Instance& instance, int attempt)
{
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread audio(
        [&]
        {
            while (!stop.load())
            {
                instance.block();
                blocks.fetch_add(1);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    instance.loadVideo();
    instance.loadSample();
    const bool played =
        crv::testing::runUntil([&] { return blocks.load() >= 20 && instance.analyserSeesFrame(); });
    instance.loadSample();
    instance.set("video_offset", 1.3f);
    crv::testing::runMessageLoop(5 + 2 * attempt);
    instance.loadSample();
    instance.loadVideo(); // reopened while blocks run
    crv::testing::runMessageLoop(attempt);
    stop.store(true);
    audio.join();
    EXPECT_TRUE(played) << "no decoded frame reached the analyser";
}

void PrintTo(const BusyCase& c, std::ostream* out) { *out << c.name; }

class BusyTeardown : public Lifecycle, public ::testing::WithParamInterface<BusyCase>
{
};

TEST_P(BusyTeardown, ReturnsWithinTheStopWaitsAndLeavesNothingBehind)
{
    const auto& c = GetParam();
    constexpr int attempts = 6;
    // Every case holds at least one 768 KB sample at the teardown; five leaked runs would add more
    // than 3.8 MB.
    [[maybe_unused]] constexpr long long heapGrowthLimit = 2ll << 20;
    [[maybe_unused]] long long heapAfterFirst = 0;

    for (int attempt = 0; attempt < attempts; ++attempt)
    {
        Instance instance(c.clock);
        c.provoke(instance, attempt);
        ASSERT_FALSE(HasFailure()) << c.name << ", attempt " << attempt;
        destroy(instance, std::string(c.name) + ", attempt " + std::to_string(attempt));
        if (attempt == 0)
            heapAfterFirst = heapInUse();
    }

    expectNothingLeftBehind();
    if (heapIsCounted)
    {
        EXPECT_LT(heapInUse() - heapAfterFirst, heapGrowthLimit)
            << "heap grew by " << (heapInUse() - heapAfterFirst) << " bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Moments, BusyTeardown,
    ::testing::Values(BusyCase{"RightAfterOpening", Clock::FreeRun, rightAfterOpening},
                      BusyCase{"RightAfterAFreeRunJump", Clock::FreeRun, rightAfterAFreeRunJump},
                      BusyCase{"RightAfterAHostJump", Clock::Host, rightAfterAHostJump},
                      BusyCase{"WithSamplesInEveryHand", Clock::FreeRun, withSamplesInEveryHand},
                      BusyCase{"WhileAHostAudioThreadPlays", Clock::Host, whileAHostAudioThreadPlays}),
    [](const ::testing::TestParamInfo<BusyCase>& c) { return std::string(c.param.name); });

} // namespace
