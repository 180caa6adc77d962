// The whole editor's 30 Hz tick at its opening size (1200 x 800), in each view. A 640 x 360 video
// plays, four bars of 64 segments scan it, a sample is loaded and blocks run so the grains sound.
//
// editorTick: the tick (copy the newest analysis, update the visible view, refresh the header),
// then a paint of the whole window into an image, whatever the tick asked to repaint.
//
// editorRealTick: the tick, then a paint of only what it asked to repaint, as a window paints
// after it: the areas JUCE gathered (through a cached image on the editor that records them) as
// the clip of one paint of the editor. With "stopped" the video stands still (Video Play off) and
// nothing on screen changes. Counter repainted_kpx: thousands of pixels in that region per tick.
//
// Ticks are spaced 33 ms apart, as the timer spaces them, so that each sees the video move on;
// only the tick and its paint are timed. Counters: thread_cpu_ms is the message thread's CPU time
// per tick (clock_gettime of this thread), process_cpu_ms that of every thread of the process over
// the same ticks and pauses (getrusage), which includes the analyser and decoder threads.

#include "CorvaluneEditor.h"
#include "RepaintRecorder.h"
#include "TestSupport.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>

namespace
{
double processCpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    const auto seconds = [] (const timeval& t) { return static_cast<double> (t.tv_sec) + t.tv_usec * 1e-6; };
    return seconds (usage.ru_utime) + seconds (usage.ru_stime);
}

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double> (t.tv_sec) + t.tv_nsec * 1e-9;
}

crv::testing::TempFolder& mediaFolder()
{
    static crv::testing::TempFolder folder ("corvalune-editor-bench");
    return folder;
}

juce::File media (const char* name)
{
    const auto file = mediaFolder()[name];
    if (file.existsAsFile())
        return file;
    if (file.hasFileExtension ("mp4"))
        crv::testing::runFfmpeg ({ "-f", "lavfi", "-i", "testsrc2=s=640x360:r=30:d=30", "-c:v", "libx264", "-preset",
                                   "veryfast", "-pix_fmt", "yuv420p", file.getFullPathName() });
    else
        crv::testing::writeWav (file, 44100.0, 2, 44100 * 10, [] (int channel, juce::int64 i)
                                { return 0.4f * std::sin (static_cast<float> (i) * (channel == 0 ? 0.031f : 0.047f)); });
    return file;
}

void setParameter (CorvaluneProcessor& processor, const juce::String& id, float value)
{
    auto* parameter = processor.getParameterTree().getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

bool hasFrame (CorvaluneProcessor& processor)
{
    crv::AnalysisSnapshot s;
    processor.getVideoAnalyzer().copyLatestSnapshot (s);
    return s.hasFrame;
}

// The processor with the video, the sample and the bars, and an audio thread keeping the grains
// sounding beside the ticks, as a host's would.
class PlayingProcessor
{
public:
    PlayingProcessor()
    {
        processor.setPlayConfigDetails (2, 2, 48000.0, 512);
        processor.prepareToPlay (48000.0, 512);
        ok = processor.loadVideo (media ("clip.mp4"), error) && processor.loadSample (media ("sample.wav"), error);
        setParameter (processor, "video_sync", 1.0f);
        setParameter (processor, "video_loop", 1.0f);
        for (int bar = 1; bar <= 4; ++bar)
        {
            const auto id = [bar] (const char* name) { return "bar" + juce::String (bar) + "_" + name; };
            setParameter (processor, id ("on"), 1.0f);
            setParameter (processor, id ("segments"), 64.0f);
            setParameter (processor, id ("y"), 0.2f * static_cast<float> (bar));
            setParameter (processor, id ("sweep"), static_cast<float> (bar % 3));
        }
        setParameter (processor, "gr_density", 120.0f);

        audio = std::thread ([this]
                             {
                                 juce::AudioBuffer<float> buffer (2, 512);
                                 juce::MidiBuffer midi;
                                 midi.addEvent (juce::MidiMessage::noteOn (1, 60, static_cast<juce::uint8> (100)), 0);
                                 while (running)
                                 {
                                     buffer.clear();
                                     processor.processBlock (buffer, midi);
                                     midi.clear();
                                     std::this_thread::sleep_for (std::chrono::milliseconds (10));
                                 }
                             });
    }

    ~PlayingProcessor()
    {
        running = false;
        audio.join();
    }

    CorvaluneProcessor processor;
    bool ok = false;
    juce::String error;

private:
    std::atomic<bool> running { true }; // written by the destructor, read by the audio thread
    std::thread audio;
};

// Runs `tickAndPaint` once per iteration, 33 ms apart, and sets the CPU counters.
template <typename TickAndPaint>
void runTicks (benchmark::State& state, TickAndPaint&& tickAndPaint)
{
    double threadCpu = 0.0;
    const double processBefore = processCpuSeconds();
    for (auto _ : state)
    {
        const double before = threadCpuSeconds();
        tickAndPaint();
        threadCpu += threadCpuSeconds() - before;

        state.PauseTiming();
        crv::testing::runMessageLoop (33);
        state.ResumeTiming();
    }
    const auto ticks = static_cast<double> (state.iterations());
    state.counters["thread_cpu_ms"] = 1000.0 * threadCpu / ticks;
    state.counters["process_cpu_ms"] = 1000.0 * (processCpuSeconds() - processBefore) / ticks;
}

// The playing processor with its editor in the view the first argument names, started once the
// first frame has been analysed; a benchmark whose media would not load is skipped.
struct EditorRun
{
    bool start (benchmark::State& state)
    {
        if (! playing.ok)
        {
            state.SkipWithError (playing.error.toRawUTF8());
            return false;
        }
        editor.setView (static_cast<int> (state.range (0)));
        crv::testing::runUntil ([&] { return hasFrame (playing.processor); });
        return true;
    }

    PlayingProcessor playing;
    CorvaluneEditor editor { playing.processor };
    juce::Image image { juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true };
};

void editorTick (benchmark::State& state)
{
    EditorRun run;
    if (! run.start (state))
        return;
    runTicks (state, [&]
              {
                  run.editor.tick();
                  juce::Graphics g (run.image);
                  run.editor.paintEntireComponent (g, true);
                  benchmark::DoNotOptimize (run.image.getPixelAt (600, 400));
              });
}

void editorRealTick (benchmark::State& state)
{
    EditorRun run;
    if (! run.start (state))
        return;
    auto& editor = run.editor;
    auto& image = run.image;
    auto& playing = run.playing;
    editor.setVisible (true); // JUCE passes on repaints of visible components only
    auto& recorder = crv::testing::RepaintRecorder::attachTo (editor);

    const bool stopped = state.range (1) != 0;
    if (stopped)
    {
        setParameter (playing.processor, "video_play", 0.0f);
        // The clock stands, the last frame arrives, the trails fade out and the features settle
        // (the bars' activity decays over a few seconds).
        for (int i = 0; i < 150; ++i)
        {
            crv::testing::runMessageLoop (33);
            editor.tick();
        }
    }
    {
        juce::Graphics g (image);
        editor.paintEntireComponent (g, true);
    }

    double repainted = 0.0;
    runTicks (state, [&]
              {
                  recorder.areas.clear();
                  editor.tick();
                  const auto region = recorder.region (editor.getLocalBounds());
                  if (! region.isEmpty())
                  {
                      juce::Graphics g (image);
                      g.reduceClipRegion (region);
                      editor.paintEntireComponent (g, true);
                  }
                  for (const auto& r : region)
                      repainted += static_cast<double> (r.getWidth()) * r.getHeight();
                  benchmark::DoNotOptimize (image.getPixelAt (600, 400));
              });
    state.counters["repainted_kpx"] = repainted / 1000.0 / static_cast<double> (state.iterations());
}
} // namespace

BENCHMARK (editorTick)->ArgName ("view")->Arg (0)->Arg (1)->Iterations (150)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (editorRealTick)
    ->ArgNames ({ "view", "stopped" })
    ->ArgsProduct ({ { 0, 1 }, { 0, 1 } })
    ->Iterations (150)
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
