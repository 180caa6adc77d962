// What the whole processBlock costs the audio thread at full load: a playing video (a moving test
// pattern) analysed by four 64-segment bars, whose gates play notes (up to 32 at once) that the
// grains follow, all eight controllers sent, the densest and longest grains filling all 384 slots,
// filter, delay and reverb with full shimmer, 48 kHz, 512-sample blocks.
// Blocks are paced at real time, so that analyses arrive as they would in a host (one every 10 ms
// or so), and only the audio thread's CPU time inside processBlock is counted.
// Counters: core_share_pct is that CPU time over the blocks' real-time length, in percent of one
// core; us_per_block its mean per block; notes and controllers are the MIDI events it generated
// per second, to show the video really drove it.

#include "AnalyserTestSupport.h"
#include "CorvaluneProcessor.h"
#include "RealTimeBlocks.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

#include <memory>

namespace
{

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

void set(CorvaluneProcessor& processor, const juce::String& id, float value)
{
    if (auto* parameter = processor.getParameterTree().getParameter(id))
        parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

// Ten seconds of stereo noise as the grain source.
juce::File writeNoise(const juce::File& dir)
{
    const auto file = dir.getChildFile("noise.wav");
    juce::AudioBuffer<float> noise(2, static_cast<int>(10 * sampleRate));
    juce::Random random(3);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < noise.getNumSamples(); ++i)
            noise.setSample(c, i, random.nextFloat() * 2.0f - 1.0f);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::FileOutputStream> stream(file.createOutputStream());
    if (stream == nullptr)
        return {};
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), sampleRate, 2, 24, {}, 0));
    if (writer == nullptr)
        return {};
    stream.release();
    writer->writeFromAudioSampleBuffer(noise, 0, noise.getNumSamples());
    return file;
}

void fullLoadSettings(CorvaluneProcessor& p)
{
    set(p, "video_sync", 1.0f); // Free Run: there is no host transport here
    set(p, "video_loop", 1.0f);
    set(p, "scan_width", 15.0f);
    const float angles[] = {45.0f, -45.0f, 0.0f, 90.0f};
    const float sweeps[] = {0.0f, 0.0f, 2.0f, 1.0f};
    for (int b = 1; b <= 4; ++b)
    {
        const auto bar = "bar" + juce::String(b) + "_";
        set(p, bar + "on", 1.0f);
        set(p, bar + "segments", 64.0f);
        set(p, bar + "length", 1.0f);
        set(p, bar + "angle", angles[b - 1]);
        set(p, bar + "sweep", sweeps[b - 1]);
        set(p, bar + "rate", 1.0f);
        set(p, bar + "threshold", 0.5f);
    }
    set(p, "midi_maxpoly", 32.0f);
    for (int c = 1; c <= 8; ++c)
    {
        const auto slot = "cc" + juce::String(c) + "_";
        set(p, slot + "on", 1.0f);
        set(p, slot + "bar", static_cast<float>((c - 1) % 5));
        set(p, slot + "src", static_cast<float>(c - 1));
    }
    set(p, "gr_mode", 2.0f); // drone and notes
    set(p, "gr_follow", 1.0f);
    set(p, "gr_size", 1000.0f);
    set(p, "gr_density", 200.0f);
    set(p, "gr_spray", 0.5f);
    set(p, "gr_pitch_rand", 7.0f);
    set(p, "gr_reverse", 0.5f);
    set(p, "gr_pan_spread", 1.0f);
    set(p, "flt_on", 1.0f);
    set(p, "flt_type", 2.0f);
    set(p, "dly_on", 1.0f);
    set(p, "dly_feedback", 0.8f);
    set(p, "rev_on", 1.0f);
    set(p, "rev_shimmer", 1.0f);
}

void processBlockAtFullLoad(benchmark::State& state)
{
    const auto clip = crv::testing::ClipMaker::make("pattern_640x360_10s.mp4", "testsrc2=s=640x360:r=30:d=10");
    const auto noise = writeNoise(crv::testing::ClipMaker::directory());
    auto processor = std::make_unique<CorvaluneProcessor>();
    juce::String error;
    if (!clip.existsAsFile() || noise == juce::File() || !processor->loadSample(noise, error) ||
        !processor->loadVideo(clip, error))
    {
        state.SkipWithError(("could not load the clip or the sample: " + error).toRawUTF8());
        return;
    }
    processor->setRateAndBufferSizeDetails(sampleRate, blockSize);
    processor->prepareToPlay(sampleRate, blockSize);
    fullLoadSettings(*processor);

    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    crv::bench::RealTimeBlocks pace(blockSize / sampleRate);
    const auto block = [&]() {
        buffer.clear();
        midi.clear();
        return pace.run([&] { processor->processBlock(buffer, midi); });
    };

    // Two seconds to fill the grain pool and let the notes start.
    for (int i = 0; i < 200; ++i)
        block();

    double cpu = 0.0;
    std::int64_t notes = 0, controllers = 0;
    for (auto _ : state)
    {
        cpu += block();
        for (const auto metadata : midi)
        {
            const auto message = metadata.getMessage();
            notes += message.isNoteOn() ? 1 : 0;
            controllers += message.isController() ? 1 : 0;
        }
    }
    const auto blocks = static_cast<double>(state.iterations());
    const double seconds = blocks * blockSize / sampleRate;
    state.counters["core_share_pct"] = 100.0 * cpu / seconds;
    state.counters["us_per_block"] = 1.0e6 * cpu / blocks;
    state.counters["notes_per_s"] = static_cast<double>(notes) / seconds;
    state.counters["controllers_per_s"] = static_cast<double>(controllers) / seconds;
    processor->releaseResources();
}
// About 4.3 s of audio per repetition.
BENCHMARK(processBlockAtFullLoad)->Iterations(400)->Unit(benchmark::kMillisecond);

} // namespace

// The processor starts timers, which need JUCE's message manager.
int main(int argc, char** argv) { return crv::bench::runWithJuce(argc, argv); }
