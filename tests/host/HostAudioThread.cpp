#include "HostAudioThread.h"

#include <chrono>

namespace crv::hosttest
{

HostAudioThread::HostAudioThread(juce::AudioPluginInstance& p, double sampleRate, int size)
    : plugin(p), blockSize(size)
{
    playHead.sampleRate = sampleRate;
    plugin.setPlayHead(&playHead);
    worker = std::thread([this] { run(); });
}

HostAudioThread::~HostAudioThread() { stop(); }

void HostAudioThread::stop()
{
    running = false;
    if (worker.joinable())
        worker.join();
    plugin.setPlayHead(nullptr);
}

void HostAudioThread::run()
{
    juce::AudioBuffer<float> buffer(
        juce::jmax(plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels(), 1), blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize(16384);

    using Clock = std::chrono::steady_clock;
    const auto blockLength = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(blockSize) / playHead.sampleRate));
    auto due = Clock::now();
    while (running)
    {
        playHead.playing = playingRequest.load();
        buffer.clear();
        midi.clear();
        plugin.processBlock(buffer, midi);
        for (const auto event : midi)
            if (event.getMessage().isNoteOn())
                ++noteOns;
        ++blocks;
        if (playHead.playing)
            playHead.positionSamples += blockSize;

        // A late block does not make the next ones hurry: the host's clock runs on.
        due = std::max(due + blockLength, Clock::now() - blockLength);
        std::this_thread::sleep_until(due);
    }
}

} // namespace crv::hosttest
