// What the whole audio block costs at full load the way a host calls it: the built Corvalune.vst3
// in our own headless VST3 host (tests/host), a playing white 640 x 360 clip scanned by four
// 64-segment bars (every gate on, so up to 32 notes hold; a variant plays a moving test pattern
// instead), all eight controllers sent, the densest and longest grains from ten seconds of noise
// filling all 384 slots, filter, delay and reverb with full shimmer, 48 kHz, 512-sample blocks.
// Blocks are paced at real time, so that analyses arrive as they would in a host (one every 10 ms
// or so), and only the host thread's CPU time inside the plug-in's process call is counted, the
// VST3 wrapper's part included.
// Counters: core_share_pct is that CPU time over the blocks' real-time length, in percent of one
// core; us_per_block its mean per block; notes_held the notes the plug-in had sent on and not off
// by the end, to show that the picture drove it. With CORVALUNE_COMPARE_VST3 naming another
// build's bundle, that one runs the same load beside it in the same process, the two taking turns
// within each block's period; the compared_ counters are its figures and over_compared the ratio
// of the CPU times.

#include "HostSession.h"
#include "RealTimeBlocks.h"
#include "TestSupport.h"

#include <benchmark/benchmark.h>

#include <initializer_list>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace
{

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// The parameters as the plug-in's state saves them (plain values).
std::map<juce::String, float> fullLoad()
{
    std::map<juce::String, float> values;
    for (const auto& [id, value] : std::initializer_list<std::pair<const char*, float>>{
             {"video_sync", 1.0f}, // Free Run: the host's transport does not matter here
             {"video_loop", 1.0f},
             {"scan_width", 15.0f},
             {"midi_maxpoly", 32.0f},
             {"gr_mode", 2.0f}, // drone and notes
             {"gr_follow", 1.0f},
             {"gr_size", 1000.0f},
             {"gr_density", 200.0f},
             {"gr_spray", 0.5f},
             {"gr_pitch_rand", 7.0f},
             {"gr_reverse", 0.5f},
             {"gr_pan_spread", 1.0f},
             {"flt_on", 1.0f},
             {"flt_type", 2.0f},
             {"dly_on", 1.0f},
             {"dly_feedback", 0.8f},
             {"rev_on", 1.0f},
             {"rev_shimmer", 1.0f}})
        values[id] = value;
    const float angles[] = {45.0f, -45.0f, 0.0f, 90.0f};
    const float sweeps[] = {0.0f, 0.0f, 2.0f, 1.0f};
    for (int b = 1; b <= 4; ++b)
    {
        const auto bar = "bar" + juce::String(b) + "_";
        values[bar + "on"] = 1.0f;
        values[bar + "segments"] = 64.0f;
        values[bar + "length"] = 1.0f;
        values[bar + "angle"] = angles[b - 1];
        values[bar + "sweep"] = sweeps[b - 1];
        values[bar + "rate"] = 1.0f;
        values[bar + "threshold"] = 0.5f;
    }
    for (int c = 1; c <= 8; ++c)
    {
        const auto slot = "cc" + juce::String(c) + "_";
        values[slot + "on"] = 1.0f;
        values[slot + "bar"] = static_cast<float>((c - 1) % 5);
        values[slot + "src"] = static_cast<float>(c - 1);
    }
    return values;
}

// Restores the full-load parameters with the clip and the sample, and lets the plug-in's timer
// open them.
bool restore(juce::AudioPluginInstance& plugin, const juce::File& clip, const juce::File& sample)
{
    auto xml = crv::hosttest::componentStateOf(plugin);
    if (xml == nullptr)
        return false;
    xml->setAttribute("videoPath", clip.getFullPathName());
    xml->setAttribute("samplePath", sample.getFullPathName());
    const auto values = fullLoad();
    size_t found = 0;
    for (auto* child : xml->getChildIterator())
        if (const auto it = values.find(child->getStringAttribute("id")); it != values.end())
        {
            child->setAttribute("value", static_cast<double>(it->second));
            ++found;
        }
    const auto state = crv::hosttest::hostStateWith(plugin, *xml);
    plugin.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    crv::testing::runMessageLoop(500);
    return found == values.size();
}

// One hosted instance at full load: its buffers, the CPU time its blocks took and the notes it
// holds.
struct Instance
{
    explicit Instance(juce::AudioPluginInstance& p)
        : plugin(p), buffer(std::max(p.getTotalNumInputChannels(), p.getTotalNumOutputChannels()), blockSize)
    {
        midi.ensureSize(16384);
    }

    void process(bool counted)
    {
        buffer.clear();
        midi.clear();
        const double start = crv::bench::threadCpuSeconds();
        plugin.processBlock(buffer, midi);
        if (counted)
            cpu += crv::bench::threadCpuSeconds() - start;
        for (const auto metadata : midi)
        {
            const auto message = metadata.getMessage();
            notesHeld += message.isNoteOn() ? 1 : message.isNoteOff() ? -1 : 0;
        }
    }

    juce::AudioPluginInstance& plugin;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    std::int64_t notesHeld = 0;
    double cpu = 0.0;
};

void hostedBlockAtFullLoad(benchmark::State& state, const char* picture)
{
    const crv::testing::TempFolder folder("corvalune-hosted-bench");
    const auto clip = folder["clip_640x360_10s.mp4"];
    const auto sample = folder["noise.wav"];
    juce::Random random(3);
    if (!crv::testing::runFfmpeg({"-f", "lavfi", "-i", picture, "-c:v", "libx264", "-pix_fmt", "yuv420p",
                                  clip.getFullPathName()}) ||
        !crv::testing::writeWav(sample, sampleRate, 2, static_cast<juce::int64>(10 * sampleRate),
                                [&random](int, juce::int64) { return random.nextFloat() * 2.0f - 1.0f; }))
    {
        state.SkipWithError("could not make the clip or the sample");
        return;
    }
    crv::hosttest::HostSession session(sampleRate, blockSize);
    if (!session.loaded() || !restore(*session.plugin, clip, sample))
    {
        state.SkipWithError("could not load the plug-in or restore its state");
        return;
    }
    std::vector<std::unique_ptr<Instance>> instances;
    instances.push_back(std::make_unique<Instance>(*session.plugin));

    // Another build's bundle (CORVALUNE_COMPARE_VST3) plays the same load beside it, block for
    // block, so that the two are measured under the same conditions.
    std::unique_ptr<juce::AudioPluginInstance> other;
    if (const auto path = juce::SystemStats::getEnvironmentVariable("CORVALUNE_COMPARE_VST3", {});
        path.isNotEmpty())
    {
        other = crv::hosttest::loadPlugin(juce::File(path), sampleRate, blockSize);
        if (other == nullptr)
        {
            state.SkipWithError("could not load the bundle to compare with");
            return;
        }
        other->setPlayHead(&session.playHead);
        other->prepareToPlay(sampleRate, blockSize);
        if (!restore(*other, clip, sample))
        {
            state.SkipWithError("could not restore the state of the bundle to compare with");
            return;
        }
        instances.push_back(std::make_unique<Instance>(*other));
    }

    crv::bench::RealTimeBlocks pace(blockSize / sampleRate);
    std::int64_t turn = 0;
    const auto block = [&](bool counted)
    {
        pace.run(
            [&]
            {
                // Each goes first in turn.
                for (size_t i = 0; i < instances.size(); ++i)
                    instances[(i + static_cast<size_t>(turn)) % instances.size()]->process(counted);
            });
        ++turn;
        session.playHead.positionSamples += blockSize;
    };

    // Two seconds to fill the grain pool and let the notes start.
    for (int i = 0; i < 200; ++i)
        block(false);
    for (auto _ : state)
        block(true);

    const auto blocks = static_cast<double>(state.iterations());
    const double seconds = blocks * blockSize / sampleRate;
    const auto& self = *instances.front();
    state.counters["core_share_pct"] = 100.0 * self.cpu / seconds;
    state.counters["us_per_block"] = 1.0e6 * self.cpu / blocks;
    state.counters["notes_held"] = static_cast<double>(self.notesHeld);
    if (instances.size() > 1)
    {
        const auto& compared = *instances.back();
        state.counters["compared_core_share_pct"] = 100.0 * compared.cpu / seconds;
        state.counters["compared_us_per_block"] = 1.0e6 * compared.cpu / blocks;
        state.counters["compared_notes_held"] = static_cast<double>(compared.notesHeld);
        state.counters["over_compared"] = self.cpu / compared.cpu;
    }
    if (other != nullptr)
        other->releaseResources();
}
// About 4.3 s of audio per repetition.
BENCHMARK_CAPTURE(hostedBlockAtFullLoad, white, "color=c=white:s=640x360:r=30:d=10")
    ->Iterations(400)
    ->Unit(benchmark::kMillisecond);
// A moving test pattern, whose notes and controllers come and go and split the blocks.
BENCHMARK_CAPTURE(hostedBlockAtFullLoad, pattern, "testsrc2=s=640x360:r=30:d=10")
    ->Iterations(400)
    ->Unit(benchmark::kMillisecond);

} // namespace

// The host's message loop needs JUCE's message manager.
int main(int argc, char** argv) { return crv::bench::runWithJuce(argc, argv); }
