// One 30 Hz tick of the Granular view at the editor's stage size (1172 x 426): update with a fresh
// analysis, then a full paint into an image, with a stereo sample loaded and all 384 grain slots
// sounding (the display lists the first 96). The 10-second and 180-second samples run side by side:
// the waveform is drawn from a fixed number of overview columns, so the two should cost the same.
// The last argument adds a playing 640 x 360 video, whose new frames the thumbnail copies.
//
// Counters: grains is the engine's active count, listed the display's count, process_cpu_ms the
// CPU time of every thread of the process per tick (getrusage), which includes the processor's own
// analyser and decoder threads running beside the tick.

#include "GranularHero.h"
#include "TestSupport.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cmath>
#include <map>
#include <memory>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

double processCpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    const auto seconds = [] (const timeval& t) { return static_cast<double> (t.tv_sec) + t.tv_usec * 1e-6; };
    return seconds (usage.ru_utime) + seconds (usage.ru_stime);
}

// Media are written once per run and shared by the cases.
crv::testing::TempFolder& mediaFolder()
{
    static crv::testing::TempFolder folder ("corvalune-granular-bench");
    return folder;
}

juce::File sampleFile (int seconds)
{
    // The same shape at any length (six swells over the whole file), so the two lengths paint the
    // same waveform and differ only in how many frames lie behind it.
    const auto file = mediaFolder()[juce::String (seconds) + "s.wav"];
    const auto frames = static_cast<juce::int64> (seconds) * 44100;
    if (! file.existsAsFile())
        crv::testing::writeWav (file, 44100.0, 2, frames, [frames] (int channel, juce::int64 i) {
            const auto shape = static_cast<double> (i) / static_cast<double> (frames) * 6.0 * juce::MathConstants<double>::pi;
            const auto t = static_cast<double> (i) / 44100.0;
            return static_cast<float> ((0.3 + 0.6 * std::abs (std::sin (shape)))
                                       * std::sin (t * (channel == 0 ? 1380.0 : 2070.0)));
        });
    return file;
}

juce::File videoFile()
{
    const auto file = mediaFolder()["clip.mp4"];
    if (! file.existsAsFile())
        crv::testing::runFfmpeg ({ "-f", "lavfi", "-i", "testsrc=s=640x360:r=30:d=20", "-c:v", "libx264", "-preset",
                                   "veryfast", "-pix_fmt", "yuv420p", file.getFullPathName() });
    return file;
}

void setParameter (CorvaluneProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.getParameterTree().getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

void granularViewTick (benchmark::State& state)
{
    CorvaluneProcessor processor;
    processor.setPlayConfigDetails (0, 2, rate, blockSize);
    processor.prepareToPlay (rate, blockSize);

    juce::String error;
    if (! processor.loadSample (sampleFile (static_cast<int> (state.range (0))), error))
    {
        state.SkipWithError (error.toRawUTF8());
        return;
    }
    const bool withVideo = state.range (1) != 0;
    if (withVideo && ! processor.loadVideo (videoFile(), error))
    {
        state.SkipWithError (error.toRawUTF8());
        return;
    }

    // Four voices at 200 grains a second of one second each keep every slot busy.
    setParameter (processor, "gr_density", 200.0f);
    setParameter (processor, "gr_size", 1000.0f);
    setParameter (processor, "gr_spray", 0.6f);
    setParameter (processor, "gr_position", 0.5f);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    for (int block = 0; block < 200 && processor.getActiveGrainCount() < crv::GranularEngine::numGrains; ++block)
    {
        midi.clear();
        if (block == 0)
            for (int note : { 55, 60, 67 })
                midi.addEvent (juce::MidiMessage::noteOn (1, note, static_cast<juce::uint8> (110)), 0);
        processor.processBlock (buffer, midi);
    }
    crv::GrainDisplay display;
    processor.copyGrainDisplay (display);
    if (processor.getActiveGrainCount() != crv::GranularEngine::numGrains || display.count != crv::maxDisplayGrains)
    {
        state.SkipWithError ("the grain pool did not fill");
        return;
    }
    if (withVideo && ! crv::testing::runUntil ([&] { return processor.getVideoDecoder().getLatestFrame() != nullptr; }))
    {
        state.SkipWithError ("no video frame arrived");
        return;
    }

    crv::ui::GranularHero hero (processor);
    hero.setSize (1172, 426);
    juce::Image image (juce::Image::ARGB, hero.getWidth(), hero.getHeight(), true);
    crv::AnalysisSnapshot snapshot;

    const double cpuBefore = processCpuSeconds();
    for (auto _ : state)
    {
        processor.getVideoAnalyzer().copyLatestSnapshot (snapshot);
        hero.update (snapshot);
        juce::Graphics g (image);
        hero.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (600, 200));
    }
    const double cpuSeconds = processCpuSeconds() - cpuBefore;

    state.counters["grains"] = processor.getActiveGrainCount();
    state.counters["listed"] = display.count;
    state.counters["process_cpu_ms"] = 1000.0 * cpuSeconds / static_cast<double> (state.iterations());
}
} // namespace

BENCHMARK (granularViewTick)
    ->ArgNames ({ "sample_s", "video" })
    ->Args ({ 10, 0 })
    ->Args ({ 180, 0 })
    ->Args ({ 10, 1 })
    ->Args ({ 180, 1 })
    ->Unit (benchmark::kMillisecond)
    ->UseRealTime();

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
