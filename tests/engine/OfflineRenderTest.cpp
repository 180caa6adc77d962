// The processor in an offline render: a host that renders non-realtime runs the blocks as fast as
// it can, and the video clock must follow the audio it renders, not the wall clock. Once the host
// renders in real time again, the analyser goes back to its own passes.

#include "CorvaluneProcessor.h"
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace
{

constexpr double rate = 48000.0;
constexpr int blockSize = 512;

std::unique_ptr<crv::AnalysisSnapshot> latest(CorvaluneProcessor& processor)
{
    auto s = std::make_unique<crv::AnalysisSnapshot>();
    processor.getVideoAnalyzer().copyLatestSnapshot(*s);
    return s;
}

void playBlocks(CorvaluneProcessor& processor, double seconds)
{
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    for (int b = 0; b < static_cast<int>(seconds * rate / blockSize); ++b)
    {
        buffer.clear();
        midi.clear();
        processor.processBlock(buffer, midi);
    }
}

// Whether the analyser publishes passes of its own while no block runs.
bool analyserRunsOnItsOwn(CorvaluneProcessor& processor)
{
    const auto before = latest(processor)->serial;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (latest(processor)->serial < before + 5 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return latest(processor)->serial >= before + 5;
}

TEST(OfflineRender, TheFreeClockFollowsTheRenderedAudioAndRealTimeTakesOverAfterwards)
{
    const struct
    {
        const char* backToRealTime;
        bool prepares;
    } cases[] = {{"the host prepares again", true}, {"the host only stops rendering offline", false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.backToRealTime);
        CorvaluneProcessor processor;
        crv::testing::setParameter(processor, "video_sync", 1.0f); // Free Run
        processor.setPlayConfigDetails(2, 2, rate, blockSize);
        processor.setNonRealtime(true);
        processor.prepareToPlay(rate, blockSize);

        playBlocks(processor, 0.1);
        const double start = latest(processor)->clockPosition;
        const auto wallStart = std::chrono::steady_clock::now();
        playBlocks(processor, 3.0);
        const double advanced = latest(processor)->clockPosition - start;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        // Blocks of 512 samples: 2.99 s of audio, read to within a pass interval.
        EXPECT_NEAR(advanced, 281 * blockSize / rate, 0.0101) << "rendered in " << wall << " s";

        processor.setNonRealtime(false);
        if (c.prepares)
            processor.prepareToPlay(rate, blockSize);
        playBlocks(processor, 0.05);
        EXPECT_TRUE(analyserRunsOnItsOwn(processor));
    }
}

} // namespace
