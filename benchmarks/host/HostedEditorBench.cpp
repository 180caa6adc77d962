// What the editor costs inside a VST3 host: the built Corvalune.vst3 loaded by a host of our own,
// its state naming a generated 1280 x 720 30 fps H.264 clip and a sample (defaults otherwise),
// real-time blocks of 480 samples at 48 kHz on an audio thread against a host transport, and the
// editor (1200 x 800) in a real host window on an X display with a window manager. Run it through
// tests/host/run_with_window_manager.sh.
//
// Each case measures the whole process's CPU (getrusage: every thread, the host's and the
// plug-in's) over 8 s twice in one plug-in instance: first the plug-in alone, then with its editor
// in the state the case names. Counters, in % of one core: alone_pct, process_pct and their
// difference editor_pct; message_thread_pct is the host's message thread (where the editor's timer
// and painting run) with the editor, message_thread_kernel_pct the part of it spent in the kernel
// and message_thread_wakeups_per_s how often it went to sleep and woke again. The message loop
// sleeps until a message comes, as a host's does. The wall time of a case is its setup and both
// windows; only the counters mean anything.
//
// Cases: playing (the editor shown, the transport running), stopped (shown, the transport
// standing, so nothing on screen changes), hidden (the host hides its window and keeps the view,
// as Ardour does on close; the transport running).
//
// --bundle=LABEL:PATH (repeatable) measures other builds of the bundle beside this one's, case by
// case, e.g. --bundle=before:/elsewhere/Corvalune.vst3; without it only this build's bundle runs.

#include "HostAudioThread.h"
#include "HostSession.h"
#include "HostWindow.h"
#include "TestSupport.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <ctime>
#include <string>
#include <vector>

namespace
{
using crv::hosttest::HostAudioThread;
using crv::hosttest::HostSession;
using crv::hosttest::HostWindow;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 480;
constexpr int measuredMs = 8000;

struct Bundle
{
    std::string label;
    juce::File file;
};

struct Media
{
    juce::File video, sample;
    bool ok = false;
};

const Media& media()
{
    static const crv::testing::TempFolder folder("corvalune-hosted-editor-bench");
    static const Media m = []
    {
        Media made;
        made.video = folder["testsrc2_1280x720_30.mp4"];
        made.sample = folder["drone.wav"];
        made.ok = crv::testing::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=1280x720:r=30:d=20", "-c:v", "libx264",
                                           "-preset", "veryfast", "-pix_fmt", "yuv420p",
                                           made.video.getFullPathName()}) &&
                  crv::testing::writeWav(made.sample, 48000.0, 2, 48000 * 8,
                                         [](int channel, juce::int64 i)
                                         {
                                             return 0.3f * std::sin(static_cast<float>(i) *
                                                                    (channel == 0 ? 0.029f : 0.043f));
                                         });
        return made;
    }();
    return m;
}

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The calling thread's CPU time, in the kernel apart, and how often it went to sleep.
struct ThreadUsage
{
    double seconds = 0, kernelSeconds = 0, sleeps = 0;
};

ThreadUsage threadUsage()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    return {seconds(usage.ru_utime) + seconds(usage.ru_stime), seconds(usage.ru_stime),
            static_cast<double>(usage.ru_nvcsw)};
}

struct Usage
{
    double processPercent = 0, messageThreadPercent = 0, messageThreadKernelPercent = 0, messageThreadWakeups = 0;
};

Usage measure()
{
    const double wall0 = juce::Time::getMillisecondCounterHiRes();
    const double process0 = processCpuSeconds();
    const auto thread0 = threadUsage();
    crv::testing::runEventLoop(measuredMs);
    const double wallSeconds = (juce::Time::getMillisecondCounterHiRes() - wall0) * 0.001;
    const auto thread1 = threadUsage();
    return {100.0 * (processCpuSeconds() - process0) / wallSeconds,
            100.0 * (thread1.seconds - thread0.seconds) / wallSeconds,
            100.0 * (thread1.kernelSeconds - thread0.kernelSeconds) / wallSeconds,
            (thread1.sleeps - thread0.sleeps) / wallSeconds};
}

enum class Case
{
    playing,
    stopped,
    hidden
};

const char* nameOf(Case c)
{
    switch (c)
    {
        case Case::playing:
            return "playing";
        case Case::stopped:
            return "stopped";
        case Case::hidden:
            return "hidden";
    }
    return "";
}

void hostedEditor(benchmark::State& state, Bundle bundle, Case which)
{
    if (!media().ok)
    {
        state.SkipWithError("FFmpeg could not write the clip or the sample");
        return;
    }
    for (auto _ : state)
    {
        HostSession session(sampleRate, blockSize, {}, crv::hosttest::Rendering::realTime, bundle.file);
        if (!session.loaded() || !session.restoreWith(media().video, media().sample, {}))
        {
            state.SkipWithError(("could not load and restore " + bundle.file.getFullPathName()).toRawUTF8());
            return;
        }
        HostAudioThread audio(*session.plugin, sampleRate, blockSize);
        // Notes prove that the clip is decoded and scanned.
        if (!crv::testing::runUntil([&] { return audio.noteOns.load() > 0; }, 30000))
        {
            state.SkipWithError("the plug-in sent no notes: the clip does not play");
            return;
        }
        audio.setPlaying(which != Case::stopped);
        crv::testing::runEventLoop(1000);
        const auto alone = measure();

        std::unique_ptr<juce::AudioProcessorEditor> editor(session.plugin->createEditorIfNeeded());
        HostWindow window;
        window.setContentNonOwned(editor.get(), true);
        window.setTopLeftPosition(60, 60);
        window.setVisible(true);
        if (!crv::testing::runUntil([&] { return editor->isShowing() && editor->getWidth() == 1200; }, 10000))
        {
            state.SkipWithError("the editor did not show at 1200 x 800");
            return;
        }
        crv::testing::runEventLoop(2000); // the picture settles: frames arrive, trails fade
        if (which == Case::hidden)
        {
            window.setVisible(false);
            crv::testing::runEventLoop(1000);
        }
        const auto withEditor = measure();

        state.counters["alone_pct"] = alone.processPercent;
        state.counters["process_pct"] = withEditor.processPercent;
        state.counters["editor_pct"] = withEditor.processPercent - alone.processPercent;
        state.counters["message_thread_pct"] = withEditor.messageThreadPercent;
        state.counters["message_thread_kernel_pct"] = withEditor.messageThreadKernelPercent;
        state.counters["message_thread_wakeups_per_s"] = withEditor.messageThreadWakeups;

        window.clearContentComponent();
        editor.reset();
        audio.stop();
    }
}

// Takes the --bundle=LABEL:PATH arguments out of argv.
std::vector<Bundle> bundlesFrom(int& argc, char** argv)
{
    std::vector<Bundle> bundles;
    int kept = 1;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const std::string prefix = "--bundle=";
        const auto colon = arg.find(':', prefix.size());
        if (arg.rfind(prefix, 0) == 0 && colon != std::string::npos)
            bundles.push_back({arg.substr(prefix.size(), colon - prefix.size()),
                               juce::File(juce::String(arg.substr(colon + 1)))});
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    bundles.push_back({"this", juce::File(CORVALUNE_VST3_BUNDLE)});
    return bundles;
}
} // namespace

int main(int argc, char** argv)
{
    const auto bundles = bundlesFrom(argc, argv);
    benchmark::Initialize(&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juce;
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        std::fprintf(stderr, "needs an X display with a window manager: run it through "
                             "tests/host/run_with_window_manager.sh\n");
        return 1;
    }
    for (const auto which : {Case::playing, Case::stopped, Case::hidden})
        for (const auto& bundle : bundles)
        {
            const auto name = "hostedEditor/" + std::string(nameOf(which)) + "/" + bundle.label;
            benchmark::RegisterBenchmark(name.c_str(), hostedEditor, bundle, which)
                ->Iterations(1)
                ->Unit(benchmark::kSecond);
        }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
