#pragma once

// What the audio thread needs from one MIDI event, read from its raw bytes. Building a
// juce::MidiMessage instead allocates for every message longer than 8 bytes (a host's SysEx).

#include <juce_audio_basics/juce_audio_basics.h>

namespace crv
{

struct MidiNoteEvent
{
    enum class Kind
    {
        other,
        noteOn,  // velocity above 0
        noteOff, // a note-on with velocity 0 included
        allOff   // all-notes-off or all-sound-off
    };
    Kind kind = Kind::other;
    int note = 0;
    float velocity = 0.0f; // 0..1
};

inline MidiNoteEvent readNoteEvent(const juce::MidiMessageMetadata& event) noexcept
{
    MidiNoteEvent result;
    if (event.numBytes < 3 || event.data == nullptr)
        return result;
    const int status = event.data[0] & 0xf0;
    const int first = event.data[1];
    const int second = event.data[2];
    if (status == 0x90 && second > 0)
        result.kind = MidiNoteEvent::Kind::noteOn;
    else if (status == 0x80 || status == 0x90)
        result.kind = MidiNoteEvent::Kind::noteOff;
    else if (status == 0xb0 && (first == 123 || first == 120))
        result.kind = MidiNoteEvent::Kind::allOff;
    result.note = first;
    result.velocity = static_cast<float>(second) * (1.0f / 127.0f);
    return result;
}

} // namespace crv
