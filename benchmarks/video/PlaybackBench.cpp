// A 4K60 phone clip through the processor, as a user meets it: the wall time from a restored state
// that names the clip (setStateInformation) to the first frame the decoder publishes, then whether
// playback keeps up over 3 s of free-running play. Once on a quiet machine, once beside one busy
// loop per core.
// Counters: first_picture_s, the manual iteration time; frames_per_video_s, distinct frames published
// per second of requested video time (the clip has 60); late_pass_pct, the analyser passes whose
// frame on show began more than two frame periods before the time they asked for.

#include "BenchSupport.h"
#include "CorvaluneProcessor.h"
#include "PhoneClips.h"
#include "RealTimeBlocks.h"
#include "TestSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace
{

void set(CorvaluneProcessor& processor, const juce::String& id, float value)
{
    if (auto* parameter = processor.getParameterTree().getParameter(id))
        parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

// The processor's own state with the clip as its video, as a host would hand it back.
juce::MemoryBlock stateNaming(CorvaluneProcessor& processor, const juce::File& video)
{
    juce::MemoryBlock bytes;
    processor.getStateInformation(bytes);
    auto xml = juce::AudioProcessor::getXmlFromBinary(bytes.getData(), static_cast<int>(bytes.getSize()));
    juce::MemoryBlock state;
    if (xml == nullptr)
        return state;
    xml->setAttribute("videoPath", video.getFullPathName());
    juce::AudioProcessor::copyXmlToBinary(*xml, state);
    return state;
}

using crv::bench::BusyLoops;
using crv::bench::secondsSince;

void firstPictureAndPlayback4k60(benchmark::State& state)
{
    const auto& clip = crv::bench::phone4k60;
    const auto file = crv::bench::phoneClipFile(clip);
    if (!file.existsAsFile())
    {
        state.SkipWithError("could not make the clip with ffmpeg");
        return;
    }
    const bool underLoad = state.range(0) != 0;
    const double period = 1.0 / clip.fps;
    double firstPictureSum = 0.0, videoSeconds = 0.0;
    std::int64_t frames = 0, passes = 0, latePasses = 0;

    for (auto _ : state)
    {
        auto processor = std::make_unique<CorvaluneProcessor>();
        set(*processor, "video_sync", 1.0f); // Free Run: no host transport here
        set(*processor, "video_loop", 0.0f);
        const auto bytes = stateNaming(*processor, file);
        const BusyLoops load(underLoad);

        const auto start = std::chrono::steady_clock::now();
        processor->setStateInformation(bytes.getData(), static_cast<int>(bytes.getSize()));
        auto& decoder = processor->getVideoDecoder();
        while (decoder.getLatestFrame() == nullptr && secondsSince(start) < 20.0)
            crv::testing::runMessageLoop(1);
        const double firstPicture = secondsSince(start);
        if (decoder.getLatestFrame() == nullptr)
        {
            state.SkipWithError("no frame within 20 s");
            return;
        }
        state.SetIterationTime(firstPicture);
        firstPictureSum += firstPicture;

        // Three seconds of play, sampled every analyser pass or so.
        std::uint64_t lastSequence = 0, lastSerial = 0;
        double firstVideoTime = -1.0, lastVideoTime = 0.0;
        const auto playStart = std::chrono::steady_clock::now();
        while (secondsSince(playStart) < 3.0)
        {
            crv::testing::runMessageLoop(2);
            if (const auto frame = decoder.getLatestFrame();
                frame != nullptr && frame->sequence != lastSequence)
            {
                lastSequence = frame->sequence;
                if (firstVideoTime >= 0.0)
                    ++frames;
            }
            crv::AnalysisSnapshot snapshot;
            processor->getVideoAnalyzer().copyLatestSnapshot(snapshot);
            if (snapshot.serial == lastSerial || !snapshot.hasFrame)
                continue;
            lastSerial = snapshot.serial;
            if (firstVideoTime < 0.0)
                firstVideoTime = snapshot.videoTime;
            lastVideoTime = snapshot.videoTime;
            ++passes;
            if (snapshot.videoTime - snapshot.frameTime > 2.0 * period + 1.0e-6)
                ++latePasses;
        }
        videoSeconds += lastVideoTime - firstVideoTime;
    }

    const auto iterations = static_cast<double>(state.iterations());
    state.counters["first_picture_s"] = firstPictureSum / iterations;
    state.counters["frames_per_video_s"] =
        videoSeconds > 0.0 ? static_cast<double>(frames) / videoSeconds : 0.0;
    state.counters["late_pass_pct"] =
        passes > 0 ? 100.0 * static_cast<double>(latePasses) / static_cast<double>(passes) : 0.0;
    state.SetLabel(underLoad ? "4K60, beside a busy loop per core" : "4K60");
}
BENCHMARK(firstPictureAndPlayback4k60)
    ->ArgName("load")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

} // namespace

// The processor starts timers, which need JUCE's message manager.
int main(int argc, char** argv) { return crv::bench::runWithJuce(argc, argv); }
