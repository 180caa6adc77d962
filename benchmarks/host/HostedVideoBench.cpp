// The video path as a host's user meets it: built Corvalune.vst3 bundles in our headless VST3 host,
// blocks paced at real time, each bundle in turn within every iteration so that they share the
// machine's state. CORVALUNE_BENCH_BUNDLES names them ("before=/path/a.vst3;after=/path/b.vst3");
// by default it is the bundle of this build.
//
// firstPictureAndFlashes4k60: a 4K60 phone clip restored with the host standing at 0; the first
// picture is the first note of a bar across the flashing band (the clip flashes at every whole
// second, 0 included), timed from setStateInformation, so it includes the wait for the plug-in's
// 5 Hz timer. Then the host plays 5.5 s: the flashes at 1 to 5 s must each play a note, and how late
// they come (host time of the note against the flash) says whether decoding keeps up.
//
// decoderAgainstFfmpeg1080p30: the whole process's CPU time (every thread, RUSAGE_SELF) over 5 s of
// a 1080p30 clip played from a restore, minus the same run with no video, against FFmpeg's command
// line decoding the clip on one thread and scaling it to 640 x 360 BGRA (RUSAGE_CHILDREN) in the
// same iteration; the counters are medians over the iterations.
//
// restingDecoder4k60: what an open 4K60 video costs the process per second while the host stands
// and nothing is decoded after the first frame.

#include "BenchSupport.h"
#include "HostSession.h"
#include "PhoneClips.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <vector>

namespace
{

using crv::bench::BusyLoops;
using crv::bench::cpuSeconds;
using crv::bench::secondsSince;
using crv::hosttest::HostSession;

struct Bundle
{
    juce::String name;
    juce::File file;
};

std::vector<Bundle> bundles()
{
    std::vector<Bundle> result;
    const auto list = juce::SystemStats::getEnvironmentVariable("CORVALUNE_BENCH_BUNDLES", {});
    for (const auto& entry : juce::StringArray::fromTokens(list, ";", ""))
        if (entry.contains("="))
            result.push_back({entry.upToFirstOccurrenceOf("=", false, false).trim(),
                              juce::File(entry.fromFirstOccurrenceOf("=", false, false).trim())});
    if (result.empty())
        result.push_back({"built", crv::hosttest::builtBundle()});
    return result;
}

// Bar 1 lies across the flashing band with 4 segments; smoothing off, so a pass shows its frame.
// The clock follows the host, and the clip does not loop.
std::map<juce::String, float> flashBarValues()
{
    return {{"scan_smooth", 0.0f}, {"video_sync", 0.0f},    {"video_loop", 0.0f},     {"bar1_on", 1.0f},
            {"bar1_mode", 0.0f},   {"bar1_x", 0.5f},        {"bar1_y", 0.125f},       {"bar1_angle", 0.0f},
            {"bar1_length", 1.0f}, {"bar1_segments", 4.0f}, {"bar1_threshold", 0.5f}, {"bar1_sweep", 0.0f}};
}

bool hasNoteOn(const HostSession& session)
{
    for (const auto& record : session.midi)
        if (record.message.isNoteOn())
            return true;
    return false;
}

struct FlashFigures
{
    double firstPictureSum = 0.0;
    double lateSum = 0.0, lateMax = 0.0;
    int flashesSeen = 0, flashesMissed = 0;
};

void firstPictureAndFlashes4k60(benchmark::State& state)
{
    const auto clip = crv::bench::phoneClipFile(crv::bench::phone4k60);
    if (!clip.existsAsFile())
    {
        state.SkipWithError("could not make the clip with ffmpeg");
        return;
    }
    const bool underLoad = state.range(0) != 0;
    const auto list = bundles();
    std::vector<FlashFigures> figures(list.size());
    double iterationTime = 0.0;

    for (auto _ : state)
    {
        double slowest = 0.0;
        for (size_t b = 0; b < list.size(); ++b)
        {
            HostSession session(48000.0, 480, {}, crv::hosttest::Rendering::realTime, list[b].file);
            if (!session.loaded())
            {
                state.SkipWithError(("could not load " + list[b].file.getFullPathName()).toRawUTF8());
                return;
            }
            session.playHead.playing = false;
            const BusyLoops load(underLoad);
            const auto start = std::chrono::steady_clock::now();
            if (!session.restoreWithPaths(clip.getFullPathName(), {}, flashBarValues()) ||
                !session.runUntil([&session] { return hasNoteOn(session); }, 20.0))
            {
                state.SkipWithError("the first picture never played a note");
                return;
            }
            const double firstPicture = secondsSince(start);
            figures[b].firstPictureSum += firstPicture;
            slowest = std::max(slowest, firstPicture);

            session.midi.clear();
            session.playHead.playing = true;
            session.run(5.5);
            for (int second = 1; second <= 5; ++second)
            {
                double late = -1.0;
                for (const auto& record : session.midi)
                    if (record.message.isNoteOn() && record.hostSeconds >= second - 0.01 &&
                        record.hostSeconds < second + 0.9)
                    {
                        late = record.hostSeconds - second;
                        break;
                    }
                if (late < 0.0)
                    ++figures[b].flashesMissed;
                else
                {
                    ++figures[b].flashesSeen;
                    figures[b].lateSum += late;
                    figures[b].lateMax = std::max(figures[b].lateMax, late);
                }
            }
        }
        state.SetIterationTime(slowest);
        iterationTime += slowest;
    }

    const auto iterations = static_cast<double>(state.iterations());
    for (size_t b = 0; b < list.size(); ++b)
    {
        const auto name = list[b].name.toStdString();
        const auto& f = figures[b];
        state.counters[name + "_first_picture_s"] = f.firstPictureSum / iterations;
        state.counters[name + "_flash_late_ms_mean"] =
            f.flashesSeen > 0 ? 1000.0 * f.lateSum / f.flashesSeen : 0.0;
        state.counters[name + "_flash_late_ms_max"] = 1000.0 * f.lateMax;
        state.counters[name + "_flashes_missed"] = f.flashesMissed;
    }
    state.SetLabel(underLoad ? "beside a busy loop per core" : "quiet");
}
BENCHMARK(firstPictureAndFlashes4k60)
    ->ArgName("load")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// CPU time of the whole process over `seconds` of real-time blocks, counted from the restore or,
// with `settleSeconds`, from that long after it; the host plays or stands.
double playedCpu(const juce::File& bundle, const juce::File& video, double seconds, bool& ok,
                 bool playing = true, double settleSeconds = 0.0)
{
    HostSession session(48000.0, 480, {}, crv::hosttest::Rendering::realTime, bundle);
    ok = session.loaded();
    if (!ok)
        return 0.0;
    session.playHead.playing = playing;
    double start = cpuSeconds(RUSAGE_SELF);
    ok = session.restoreWithPaths(video == juce::File() ? juce::String() : video.getFullPathName(), {},
                                 flashBarValues());
    if (settleSeconds > 0.0)
    {
        session.run(settleSeconds);
        start = cpuSeconds(RUSAGE_SELF);
    }
    session.run(seconds);
    return cpuSeconds(RUSAGE_SELF) - start;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : 0.5 * (values[middle - 1] + values[middle]);
}

void decoderAgainstFfmpeg1080p30(benchmark::State& state)
{
    const auto& clip = crv::bench::phone1080p30;
    const auto file = crv::bench::phoneClipFile(clip);
    if (!file.existsAsFile())
    {
        state.SkipWithError("could not make the clip with ffmpeg");
        return;
    }
    const auto ffmpeg = crv::bench::ffmpegScalingReference(file);
    // The restore waits for the plug-in's timer, at most 0.2 s, before the clip's 5 s play.
    const double seconds = clip.seconds + 0.2;
    const auto list = bundles();
    // Per iteration, so that a moment of load elsewhere on the machine moves one ratio, not all.
    std::vector<std::vector<double>> videoCpu(list.size()), ratios(list.size());
    std::vector<double> ffmpegCpu;

    for (auto _ : state)
    {
        const double childStart = cpuSeconds(RUSAGE_CHILDREN);
        if (!crv::bench::runToCompletion(ffmpeg))
        {
            state.SkipWithError("ffmpeg failed to decode the clip");
            return;
        }
        const double child = cpuSeconds(RUSAGE_CHILDREN) - childStart;
        ffmpegCpu.push_back(child);
        state.SetIterationTime(child);
        for (size_t b = 0; b < list.size(); ++b)
        {
            bool withOk = false, withoutOk = false;
            const double with = playedCpu(list[b].file, file, seconds, withOk);
            const double without = playedCpu(list[b].file, {}, seconds, withoutOk);
            if (!withOk || !withoutOk)
            {
                state.SkipWithError(("could not play with " + list[b].file.getFullPathName()).toRawUTF8());
                return;
            }
            videoCpu[b].push_back(with - without);
            ratios[b].push_back((with - without) / child);
        }
    }

    state.counters["ffmpeg_1thread_cpu_s"] = median(ffmpegCpu);
    for (size_t b = 0; b < list.size(); ++b)
    {
        const auto name = list[b].name.toStdString();
        state.counters[name + "_video_cpu_s"] = median(videoCpu[b]);
        state.counters[name + "_vs_ffmpeg"] = median(ratios[b]);
    }
    state.SetLabel("medians over the iterations");
}
BENCHMARK(decoderAgainstFfmpeg1080p30)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// What an open video costs while nothing is decoded: the host stands, so the decoder rests on its
// first frame. CPU time of the process per second over 3 s from 2 s after the restore (the open and
// the first frame are done by then), minus the same with no video, in milliseconds per second;
// medians over the iterations.
void restingDecoder4k60(benchmark::State& state)
{
    const auto file = crv::bench::phoneClipFile(crv::bench::phone4k60);
    if (!file.existsAsFile())
    {
        state.SkipWithError("could not make the clip with ffmpeg");
        return;
    }
    constexpr double settle = 2.0, seconds = 3.0;
    const auto list = bundles();
    std::vector<std::vector<double>> perSecond(list.size());
    for (auto _ : state)
    {
        double slowest = 0.0;
        for (size_t b = 0; b < list.size(); ++b)
        {
            bool withOk = false, withoutOk = false;
            const auto start = std::chrono::steady_clock::now();
            const double with = playedCpu(list[b].file, file, seconds, withOk, false, settle);
            const double without = playedCpu(list[b].file, {}, seconds, withoutOk, false, settle);
            slowest = std::max(slowest, secondsSince(start));
            if (!withOk || !withoutOk)
            {
                state.SkipWithError(("could not play with " + list[b].file.getFullPathName()).toRawUTF8());
                return;
            }
            perSecond[b].push_back(1000.0 * (with - without) / seconds);
        }
        state.SetIterationTime(slowest);
    }
    for (size_t b = 0; b < list.size(); ++b)
        state.counters[list[b].name.toStdString() + "_cpu_ms_per_s"] = median(perSecond[b]);
    state.SetLabel("medians over the iterations");
}
BENCHMARK(restingDecoder4k60)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
