// What one analysis pass costs the analyser thread at its heaviest settings: four bars on, 64
// segments each, 15 samples across, a motion reference, a 640 x 360 frame. The bars lie on the
// picture's diagonals, the longest lines that stay on it, so nearly every sample is taken.
// Measured twice: the four bar analyses on built frames, and the whole pass (clock, frame intake,
// bars, All-Bars, publication) on frames from a real decoder.

#include "AnalyserTestSupport.h"
#include "BarAnalysis.h"
#include "ReferenceBarAnalysis.h"
#include "VideoAnalyzer.h"
#include "VideoDecoder.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>

namespace
{

using crv::testing::TestParameters;

void setHeaviest(TestParameters& params)
{
    TestParameters::set(params.refs.scanWidth, 15.0f);
    TestParameters::set(params.refs.scanSmooth, 0.35f);
    TestParameters::set(params.refs.scanHysteresis, 0.06f);
    TestParameters::set(params.refs.videoPlay, 0.0f);
    const float angles[crv::numBars] = {45.0f, -45.0f, 45.0f, -45.0f};
    const float modes[crv::numBars] = {0.0f, 2.0f, 3.0f, 4.0f};
    for (int b = 0; b < crv::numBars; ++b)
    {
        auto& bar = params.bar(b);
        TestParameters::set(bar.on, 1.0f);
        TestParameters::set(bar.segments, 64.0f);
        TestParameters::set(bar.angle, angles[b]);
        TestParameters::set(bar.length, 1.0f);
        TestParameters::set(bar.mode, modes[b]);
        TestParameters::set(bar.threshold, 0.4f);
    }
}

crv::VideoFrame pattern(int shift)
{
    return crv::testing::makeFrame(640, 360,
                                   [shift](int x, int y)
                                   {
                                       const int u = x + shift;
                                       return crv::testing::argb((u * 7 + y * 3) & 0xFF,
                                                                 ((u * y) >> 4) & 0xFF, (u + 2 * y) & 0xFF);
                                   });
}

// The plain analysis it replaced (the tests' reference) runs beside it.
template <bool Plain>
void analyseFourBars(benchmark::State& state)
{
    TestParameters params;
    setHeaviest(params);
    const auto frame = pattern(0);
    const auto reference = pattern(3);
    crv::BarTracker trackers[crv::numBars];
    crv::AnalysisSnapshot snapshot;
    double clock = 0;
    for (auto _ : state)
    {
        for (int b = 0; b < crv::numBars; ++b)
            if constexpr (Plain)
                crv::reference::analyseBar(params.refs, b, trackers[b], clock, &frame, &reference, 0.01,
                                           snapshot.bars[b]);
            else
                crv::analyseBar(params.refs, b, trackers[b], clock, &frame, &reference, 0.01, snapshot.bars[b]);
        benchmark::DoNotOptimize(snapshot);
        clock += 0.01;
    }
}
void BM_AnalyseFourBars(benchmark::State& state) { analyseFourBars<false>(state); }
void BM_AnalyseFourBarsPlain(benchmark::State& state) { analyseFourBars<true>(state); }
BENCHMARK(BM_AnalyseFourBars)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AnalyseFourBarsPlain)->Unit(benchmark::kMicrosecond);

// Waits (bounded) until the decoder shows a frame other than the one given.
std::shared_ptr<crv::VideoFrame> waitForNewFrame(const crv::VideoDecoder& decoder,
                                                 const std::shared_ptr<crv::VideoFrame>& old)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline)
    {
        auto frame = decoder.getLatestFrame();
        if (frame != nullptr && frame != old)
            return frame;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return {};
}

void BM_RunPass(benchmark::State& state)
{
    const auto clip = crv::testing::ClipMaker::make("pattern_640x360.mp4", "testsrc2=s=640x360:r=10:d=2");
    TestParameters params;
    setHeaviest(params);
    crv::TransportInfo transport;
    crv::VideoDecoder decoder;
    juce::String error;
    if (!clip.existsAsFile() || !decoder.open(clip, error))
    {
        state.SkipWithError("could not open the generated 640 x 360 clip");
        return;
    }
    crv::VideoAnalyzer analyser(decoder, params.refs, transport);

    // Two frames of the same size, the second taken just now, so every pass has a reference.
    const auto first = waitForNewFrame(decoder, nullptr);
    analyser.runPass(1000.0, 0.01);
    TestParameters::set(params.refs.videoOffset, 0.5f);
    analyser.runPass(1000.0, 0.01);
    const auto second = waitForNewFrame(decoder, first);
    if (first == nullptr || second == nullptr || second->width != 640 || second->height != 360)
    {
        state.SkipWithError("the decoder gave no two 640 x 360 frames");
        return;
    }
    analyser.runPass(2000.0, 0.01);
    crv::AnalysisSnapshot check;
    analyser.copyLatestSnapshot(check);
    if (!check.hasFrame || !check.bars[3].readoutValid || check.bars[1].features[crv::Motion] <= 0.0f)
    {
        state.SkipWithError("the pass did not measure the frame against a reference");
        return;
    }

    for (auto _ : state)
        analyser.runPass(2001.0, 0.01);
}
BENCHMARK(BM_RunPass)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
