// What one 30 Hz tick of the Video view costs the message thread at the editor's 1200 x 800 size:
// the canvas (756 x 426) and the inspector (404 wide) take a fresh analysis of four 64-segment
// bars and a new 640 x 360 frame from a real decoder, then the whole view is painted into an
// image. The frame is decoded while the timer is paused, so only the tick itself is measured; the
// tick runs on one thread, the decoder's work is not part of it. Also the two halves apart: the
// canvas's update with its frame copy, and the paint alone; and the frame's scaling by itself.

#include "AnalyserTestSupport.h"
#include "BarInspector.h"
#include "FrameScaling.h"
#include "LookAndFeel.h"
#include "Palette.h"
#include "ParameterHost.h"
#include "ParameterLayout.h"
#include "ReferenceFrameScaling.h"
#include "VideoCanvas.h"
#include "VideoDecoder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

namespace
{
struct Juce
{
    juce::ScopedJuceInitialiser_GUI init;
};

using ParameterHost = crv::testing::BareParameterHost;

// The stage of the Video view as the editor lays it out at 1200 x 800.
class VideoStage : public juce::Component
{
public:
    VideoStage (juce::AudioProcessorValueTreeState& tree, crv::VideoDecoder& decoder) : canvas (tree, decoder), inspector (tree)
    {
        setLookAndFeel (&lookAndFeel);
        addAndMakeVisible (canvas);
        addAndMakeVisible (inspector);
        setBounds (0, 0, 1200, 800);
        canvas.setBounds (14, 56, 756, 426);
        inspector.setBounds (782, 56, 404, 426);
    }
    ~VideoStage() override { setLookAndFeel (nullptr); }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (crv::ui::Palette::bg);
        g.setColour (crv::ui::Palette::panel);
        g.fillRoundedRectangle (juce::Rectangle<float> (14.0f, 494.0f, 1172.0f, 292.0f), 10.0f);
    }

    crv::ui::LookAndFeel lookAndFeel;
    crv::ui::VideoCanvas canvas;
    crv::ui::BarInspector inspector;
};

// Four 64-segment bars on the diagonals and midlines, a third of the gates open, features set.
void fillAnalysis (crv::AnalysisSnapshot& snapshot, int tick)
{
    const float shift = 0.002f * (float) (tick % 50);
    const float ends[crv::numBars][4] = { { 0.05f + shift, 0.05f, 0.95f + shift, 0.95f },
                                          { 0.05f, 0.95f, 0.95f, 0.05f },
                                          { 0.05f, 0.5f + shift, 0.95f, 0.5f + shift },
                                          { 0.5f, 0.05f, 0.5f, 0.95f } };
    for (int b = 0; b < crv::numBars; ++b)
    {
        auto& bar = snapshot.bars[b];
        bar.active = bar.readoutValid = true;
        bar.segmentCount = crv::maxSegments;
        bar.x1 = ends[b][0];
        bar.y1 = ends[b][1];
        bar.x2 = ends[b][2];
        bar.y2 = ends[b][3];
        for (int j = 0; j < crv::maxSegments; ++j)
        {
            bar.segments[j].value = 0.5f + 0.5f * std::sin ((float) (j + tick + b));
            bar.segments[j].gate = (j + tick + b) % 3 == 0;
        }
        for (int f = 0; f < crv::NumFeatures; ++f)
            bar.features[f] = 0.05f * (float) f + 0.1f * (float) b;
    }
    snapshot.hasFrame = true;
}

// A decoder showing a generated 640 x 360 clip, and a way to move it on to its next frame.
class FrameSource
{
public:
    FrameSource()
    {
        const auto clip = crv::testing::ClipMaker::make ("view_640x360.mp4", "testsrc2=s=640x360:r=30:d=4");
        juce::String error;
        ok = clip.existsAsFile() && decoder.open (clip, error);
    }

    // Requests the next frame (looping over the clip) and waits until the decoder publishes it.
    bool advance()
    {
        const auto old = decoder.getLatestFrame();
        frame = (frame + 1) % 110;
        decoder.setRequestedTime ((frame + 0.5) / 30.0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
        while (std::chrono::steady_clock::now() < deadline)
        {
            const auto latest = decoder.getLatestFrame();
            if (latest != nullptr && latest != old && latest->width == 640 && latest->height == 360)
                return true;
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
        return false;
    }

    crv::VideoDecoder decoder;
    bool ok = false;

    // The first frame, or the benchmark skipped with the reason.
    bool start (benchmark::State& state)
    {
        if (ok && advance())
            return true;
        state.SkipWithError ("the generated 640 x 360 clip did not decode");
        return false;
    }

    // Outside the timing: the next frame and an analysis for it; false, with the benchmark
    // skipped, when the decoder stopped publishing frames.
    bool nextTick (benchmark::State& state, crv::AnalysisSnapshot& snapshot)
    {
        state.PauseTiming();
        const bool fresh = advance();
        fillAnalysis (snapshot, ++tick);
        state.ResumeTiming();
        if (! fresh)
            state.SkipWithError ("the decoder stopped publishing frames");
        return fresh;
    }

private:
    int frame = 0;
    int tick = 0;
};

void videoViewTick (benchmark::State& state)
{
    Juce juce;
    ParameterHost host;
    FrameSource source;
    if (! source.start (state))
        return;
    VideoStage stage (host.tree, source.decoder);
    juce::Image image (juce::Image::ARGB, 1200, 800, true);
    crv::AnalysisSnapshot snapshot;
    for (auto _ : state)
    {
        if (! source.nextTick (state, snapshot))
            break;

        stage.canvas.update (snapshot);
        stage.inspector.updateReadout (snapshot);
        juce::Graphics g (image);
        stage.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (400, 300));
    }
    state.SetLabel ("update with a new frame + paint of 1200 x 800");
}
BENCHMARK (videoViewTick)->Unit (benchmark::kMillisecond)->UseRealTime();


void paintVideoView (benchmark::State& state)
{
    Juce juce;
    ParameterHost host;
    FrameSource source;
    if (! source.start (state))
        return;
    VideoStage stage (host.tree, source.decoder);
    crv::AnalysisSnapshot snapshot;
    fillAnalysis (snapshot, 1);
    stage.canvas.update (snapshot);
    stage.inspector.updateReadout (snapshot);
    juce::Image image (juce::Image::ARGB, 1200, 800, true);
    const bool canvasOnly = state.range (0) != 0;
    for (auto _ : state)
    {
        juce::Graphics g (image);
        if (canvasOnly)
            stage.canvas.paintEntireComponent (g, true);
        else
            stage.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (400, 300));
    }
    state.SetLabel (canvasOnly ? "the canvas alone, 756 x 426" : "the whole view, 1200 x 800");
}
BENCHMARK (paintVideoView)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);

// The canvas's tick with a new frame: the update alone (argument 0), or the update and a paint
// on a display at 100, 150 or 200 % (the argument), as while a video plays.
void canvasUpdateWithNewFrame (benchmark::State& state)
{
    Juce juce;
    ParameterHost host;
    FrameSource source;
    if (! source.start (state))
        return;
    crv::ui::VideoCanvas canvas (host.tree, source.decoder);
    canvas.setBounds (0, 0, 756, 426);
    const float scale = (float) state.range (0) / 100.0f;
    juce::Image image (juce::Image::ARGB, std::max (1, juce::roundToInt (756 * scale)),
                       std::max (1, juce::roundToInt (426 * scale)), true);
    crv::AnalysisSnapshot snapshot;
    for (auto _ : state)
    {
        if (! source.nextTick (state, snapshot))
            break;
        canvas.update (snapshot);
        if (scale > 0.0f)
        {
            juce::Graphics g (image);
            g.addTransform (juce::AffineTransform::scale (scale));
            canvas.paintEntireComponent (g, true);
            benchmark::DoNotOptimize (image.getPixelAt (400, 300));
        }
    }
}
BENCHMARK (canvasUpdateWithNewFrame)->Arg (0)->Arg (100)->Arg (150)->Arg (200)->Unit (benchmark::kMicrosecond)->UseRealTime();

// The frame scaled over the canvas's video rectangle at the editor's opening size, once per new
// frame: the present opaque, separable scaling beside the one it replaced.
void scaleFrame (benchmark::State& state)
{
    juce::Image frame (juce::Image::ARGB, 640, 360, false);
    juce::Random random (17);
    for (int y = 0; y < 360; ++y)
        for (int x = 0; x < 640; ++x)
            frame.setPixelAt (x, y, juce::Colour (0xFF000000u | (juce::uint32) random.nextInt (0x1000000)));
    const juce::Rectangle<float> target (0.0f, 0.37f, 756.0f, 425.25f);
    const bool reference = state.range (0) != 0;
    juce::Image out (reference ? juce::Image::ARGB : juce::Image::RGB, 756, 427, false);
    for (auto _ : state)
    {
        if (reference)
            crv::ui::testing::referenceScaleDimmedInto (frame, target, out);
        else
            crv::ui::scaleDimmedOnto (frame, target, out, crv::ui::Palette::well, 0.14f);
        benchmark::DoNotOptimize (out.getPixelAt (300, 200));
    }
    state.SetLabel (reference ? "the scaling it replaced" : "opaque, each source row stretched once");
}
BENCHMARK (scaleFrame)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
