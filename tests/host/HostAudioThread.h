#pragma once

// A host's audio thread for a hosted plug-in whose editor lives on the message thread: it plays
// blocks on a thread of its own, one block per block's length of wall-clock time, against a host
// timeline that the message thread starts and stops, and counts what the plug-in sends back.

#include "HostSession.h"

#include <atomic>
#include <thread>

namespace crv::hosttest
{

class HostAudioThread
{
public:
    // Takes over the plug-in's play head until it stops; the plug-in must be prepared for
    // `blockSize` at `sampleRate`.
    HostAudioThread(juce::AudioPluginInstance& plugin, double sampleRate, int blockSize);
    ~HostAudioThread();

    // The host's transport; takes effect from the next block.
    void setPlaying(bool playing) { playingRequest.store(playing); }

    void stop();

    // Written by the audio thread, read by anyone.
    std::atomic<int> blocks{0};
    std::atomic<int> noteOns{0}; // note-ons among the MIDI the plug-in sent

private:
    void run();

    juce::AudioPluginInstance& plugin;
    const int blockSize;
    HostPlayHead playHead;              // read by the plug-in inside processBlock, on the audio thread only
    std::atomic<bool> playingRequest{true}; // written by the message thread, read by the audio thread
    std::atomic<bool> running{true};        // written by stop, read by the audio thread
    std::thread worker;
};

} // namespace crv::hosttest
