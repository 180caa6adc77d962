#pragma once

// Turns each analysis of the scan bars into MIDI, once per audio block: notes that follow the
// segments' gates (Threshold) or start on a tempo grid with a fixed gate length (Grid Sync), and
// eight controller slots that send one feature each. Held counts per (channel, note) keep
// segments that share a note from cutting each other off, and enforce the voice limit.
// Audio thread only; fixed tables, no allocation, no lock.

#include "AnalysisSnapshot.h"
#include "ParameterRefs.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

namespace crv
{

// What the audio block hands the generator.
struct MidiBlockContext
{
    const AnalysisSnapshot* snapshot = nullptr; // never null when processing
    bool isNewSnapshot = false;
    bool hostPlaying = false;
    bool hostHasPpq = false;
    double hostPpq = 0.0;
    double hostBpm = 120.0;
    std::int32_t numSamples = 0;
};

// Beats per grid step, by the "midi_grid" choice.
inline constexpr double gridStepBeats[6] = {1.0, 0.5, 1.0 / 3.0, 0.25, 1.0 / 6.0, 0.125};

// What a controller slot sends for one analysis: the chosen feature of the chosen bar (of the
// All-Bars features for allBarsChoice) times 127, rounded and clamped to 0..127; -1 when that bar
// has no readout, so the slot sends nothing. barChoice and feature are clamped into range. Pure;
// the controller map shows the same value the output sends.
int controllerValueFor(const AnalysisSnapshot& snapshot, int barChoice, int feature) noexcept;

class MidiGenerator
{
public:
    static constexpr int maxPendingNoteOffs = 512;

    struct SegmentNote
    {
        std::int32_t note = -1; // -1: none
        std::int32_t channel = 0;
    };

    struct PendingNoteOff
    {
        std::int32_t note;
        std::int32_t channel;
        std::int64_t due; // offset from the start of the current block
    };

    MidiGenerator();

    void prepare(double newSampleRate);
    void process(const MidiBlockContext& context, const ParameterRefs& params, juce::MidiBuffer& out);
    // A note-off at sample 0 for every note sent and not yet ended; the generator then holds none.
    void endAllNotes(juce::MidiBuffer& out) { allNotesOff(out, 0, true); }

    // Read-only views for tests.
    int getVoicesInUse() const noexcept { return voicesInUse; }
    int getHeldCount(int channel, int note) const noexcept { return heldCount[channel - 1][note]; }
    int getPendingCount() const noexcept { return pendingCount; }
    int getNoteCount() const noexcept { return noteCount; }
    int getNote(int index) const noexcept { return noteList[index]; }
    double getBeatPosition() const noexcept { return beatPosition; }

private:
    void allNotesOff(juce::MidiBuffer& out, int sampleOffset, bool fullReset);
    bool startNote(juce::MidiBuffer& out, int channel, int note, int velocity, int sampleOffset,
                   int maxVoices);
    void stopNote(juce::MidiBuffer& out, int channel, int note, int sampleOffset);
    int pitchForSegment(const SegmentSnapshot& segment, int index, int count, int pitchSource,
                        int octave) const;
    static int velocityForSegment(const SegmentSnapshot& segment, int velocitySource, int minimum,
                                  int maximum);
    void buildNoteList(const ParameterRefs& params);
    void processThreshold(const MidiBlockContext& context, const ParameterRefs& params,
                          juce::MidiBuffer& out);
    void processGridSync(const MidiBlockContext& context, const ParameterRefs& params, juce::MidiBuffer& out);
    void flushNoteOffs(juce::MidiBuffer& out, std::int64_t limit);
    void sendControllers(const MidiBlockContext& context, const ParameterRefs& params, juce::MidiBuffer& out);

    double sampleRate = 44100.0;
    std::uint8_t noteList[128] = {};
    std::int32_t noteCount = 0;
    SegmentNote segmentNotes[numBars][maxSegments];
    bool gateMemory[numBars][maxSegments] = {};
    std::int32_t lastSegmentCount[numBars] = {};
    std::uint8_t heldCount[16][128] = {};
    std::int32_t voicesInUse = 0;
    PendingNoteOff pendingNoteOffs[maxPendingNoteOffs] = {};
    std::int32_t pendingCount = 0;
    std::int32_t ccLastValue[numCcSlots] = {};
    std::int32_t ccLastNumber[numCcSlots] = {};
    std::int32_t ccLastChannel[numCcSlots] = {};
    double beatPosition = 0.0;
    bool wasEnabled = false;
    bool clockWasRunning = false;
    bool hadFrame = false;
    std::int32_t lastTriggerMode = -1;
};

} // namespace crv
