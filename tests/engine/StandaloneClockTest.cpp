// The video clock of the standalone program. JUCE's standalone player hands the processor a play
// head that counts the samples the device asked for and never reports playing: that is no host
// timeline. With "Host Timeline" chosen the clock must run freely there, at real time, whatever
// the device's sample counter does.
//
// The device is a thread that calls JUCE's own AudioProcessorPlayer every block of wall time, as
// the standalone's audio device would. One device tells the truth about its rate; the other
// claims twice the rate it is paced at, as JUCE's ALSA device does when the card settles on a
// lower rate than asked for (it reports the rate it asked for), so its sample counter runs at half
// speed.

#include "CorvaluneEditor.h"
#include "CorvaluneProcessor.h"
#include "ProcessorTestSupport.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace
{

using Clock = std::chrono::steady_clock;

// What the player asks a device for; nothing is opened.
class StandInDevice : public juce::AudioIODevice
{
public:
    StandInDevice(double claimedRate, int blockSize)
        : juce::AudioIODevice("Stand-in", "Test"), rate(claimedRate), block(blockSize)
    {
    }

    juce::StringArray getOutputChannelNames() override { return {"L", "R"}; }
    juce::StringArray getInputChannelNames() override { return {"L", "R"}; }
    juce::Array<double> getAvailableSampleRates() override { return {rate}; }
    juce::Array<int> getAvailableBufferSizes() override { return {block}; }
    int getDefaultBufferSize() override { return block; }
    juce::String open(const juce::BigInteger&, const juce::BigInteger&, double, int) override { return {}; }
    void close() override {}
    bool isOpen() override { return true; }
    void start(juce::AudioIODeviceCallback*) override {}
    void stop() override {}
    bool isPlaying() override { return true; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return block; }
    double getCurrentSampleRate() override { return rate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return 3; }
    juce::BigInteger getActiveInputChannels() const override { return 3; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    double rate;
    int block;
};

// Calls the player once per block of `pacedRate` samples of wall time, on an absolute schedule, so
// a late block is followed by early ones and the count keeps up with the wall clock over seconds.
class PacedDriver
{
public:
    PacedDriver(juce::AudioProcessorPlayer& playerToDrive, int blockSize, double pacedRate)
        : player(playerToDrive), block(blockSize), period(static_cast<double>(blockSize) / pacedRate)
    {
        thread = std::thread([this] { run(); });
    }

    ~PacedDriver()
    {
        running = false;
        thread.join();
    }

    juce::int64 blocksPlayed() const { return blocks.load(); }

private:
    void run()
    {
        juce::AudioBuffer<float> in(2, block), out(2, block);
        in.clear();
        const juce::AudioIODeviceCallbackContext context;
        const auto start = Clock::now();
        for (juce::int64 b = 0; running; ++b)
        {
            std::this_thread::sleep_until(start +
                                          std::chrono::duration<double>(static_cast<double>(b) * period));
            player.audioDeviceIOCallbackWithContext(in.getArrayOfReadPointers(), 2,
                                                    out.getArrayOfWritePointers(), 2, block, context);
            blocks = b + 1;
        }
    }

    juce::AudioProcessorPlayer& player;
    const int block;
    const double period;
    std::atomic<bool> running{true};
    std::atomic<juce::int64> blocks{0};
    std::thread thread;
};

struct ClockReading
{
    Clock::time_point wall;
    juce::int64 blocks = 0;
    crv::AnalysisSnapshot snapshot;
};

// The clock just after a pass published it, so the reading is not a pass interval old.
std::unique_ptr<ClockReading> readClock(CorvaluneProcessor& processor, const PacedDriver& driver)
{
    auto reading = std::make_unique<ClockReading>();
    auto& analyzer = processor.getVideoAnalyzer();
    analyzer.copyLatestSnapshot(reading->snapshot);
    const auto serial = reading->snapshot.serial;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (reading->snapshot.serial == serial && Clock::now() < deadline)
    {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        analyzer.copyLatestSnapshot(reading->snapshot);
    }
    reading->wall = Clock::now();
    reading->blocks = driver.blocksPlayed();
    return reading;
}

std::unique_ptr<CorvaluneProcessor> makeStandaloneProcessor()
{
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Standalone);
    auto processor = std::make_unique<CorvaluneProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    return processor;
}

TEST(StandaloneClock, HostTimelineRunsFreelyAtRealTimeWhateverTheDeviceCounts)
{
    constexpr int blockSize = 512;
    const struct
    {
        const char* device;
        double claimedRate;
        double pacedRate;
    } cases[] = {{"a device that tells its rate", 48000.0, 48000.0},
                 {"a device paced at half the rate it claims", 96000.0, 48000.0}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.device);
        auto processor = makeStandaloneProcessor();
        ASSERT_EQ(processor->wrapperType, juce::AudioProcessor::wrapperType_Standalone);
        ASSERT_EQ(crv::testing::rawValue(*processor, "video_sync"), 0.0f) << "Host Timeline is the default";

        StandInDevice device(c.claimedRate, blockSize);
        juce::AudioProcessorPlayer player;
        player.audioDeviceAboutToStart(&device);
        player.setProcessor(processor.get());
        {
            PacedDriver driver(player, blockSize, c.pacedRate);
            // Settle, then read the clock over four seconds.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const auto first = readClock(*processor, driver);
            std::this_thread::sleep_for(std::chrono::seconds(4));
            const auto last = readClock(*processor, driver);

            EXPECT_FALSE(last->snapshot.hostSynced) << "the header would show \"Host sync\"";
            EXPECT_TRUE(last->snapshot.clockRunning) << "the header's dot would stay hollow";

            const double wallSeconds = std::chrono::duration<double>(last->wall - first->wall).count();
            const double pacedSeconds =
                static_cast<double>(last->blocks - first->blocks) * blockSize / c.pacedRate;
            const double clockSeconds = last->snapshot.clockPosition - first->snapshot.clockPosition;
            const double videoSeconds = last->snapshot.videoTime - first->snapshot.videoTime;
            std::printf("%s: clock %.4f s, video %.4f s, wall %.4f s, device %.4f s\n", c.device,
                        clockSeconds, videoSeconds, wallSeconds, pacedSeconds);
            EXPECT_NEAR(clockSeconds / wallSeconds, 1.0, 0.02);
            EXPECT_NEAR(videoSeconds / wallSeconds, 1.0, 0.02);
            // The device really played in real time, so the clock kept with what it played as well.
            EXPECT_NEAR(pacedSeconds / wallSeconds, 1.0, 0.02);
            EXPECT_NEAR(clockSeconds / pacedSeconds, 1.0, 0.02);

            // What the header makes of it, while the device plays.
            CorvaluneEditor editor(*processor);
            editor.tick();
            EXPECT_EQ(editor.getTransportState().label, "Free run  (no host)");
            EXPECT_TRUE(editor.getTransportState().clockRunning) << "the dot is filled";
        }
        player.setProcessor(nullptr);
        player.audioDeviceStopped();
    }
}

} // namespace
