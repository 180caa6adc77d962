#pragma once

// The video's notes that the granular engine was given and has not yet been told to end, by
// channel and note. When "Play Video Notes" goes off, the generator's own note-offs stop reaching
// the engine, so the engine is sent them from here instead: no voice the video started is left
// sounding. Audio thread only (and prepareToPlay / releaseResources while no block runs).

#include "MidiBytes.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <bitset>

namespace crv
{

class VideoNoteLedger
{
public:
    // Notes the engine is handed from the generated MIDI of a block.
    void record(const juce::MidiBuffer& handedToEngine) noexcept
    {
        for (const auto metadata : handedToEngine)
        {
            const MidiNoteEvent event = readNoteEvent(metadata);
            if (event.kind == MidiNoteEvent::Kind::other || event.kind == MidiNoteEvent::Kind::allOff)
                continue;
            sounding.set(index(metadata.data[0] & 0x0f, event.note), event.kind == MidiNoteEvent::Kind::noteOn);
        }
    }

    // A note-off at the position for every recorded note; afterwards none is recorded.
    void endAll(juce::MidiBuffer& engineMidi, int position)
    {
        if (sounding.none())
            return;
        for (int channel = 0; channel < 16; ++channel)
            for (int note = 0; note < 128; ++note)
                if (sounding.test(index(channel, note)))
                    engineMidi.addEvent(juce::MidiMessage::noteOff(channel + 1, note), position);
        sounding.reset();
    }

    // The engine silenced its voices itself.
    void clear() noexcept { sounding.reset(); }

    bool any() const noexcept { return sounding.any(); }

private:
    static size_t index(int channel, int note) noexcept { return static_cast<size_t>(channel * 128 + note); }

    std::bitset<16 * 128> sounding;
};

} // namespace crv
