/*
 * Each audio block, process turns the current analysis snapshot into note and controller events in
 * one MIDI buffer. It first handles the cases that must silence everything (switched off, trigger
 * mode changed, no analysis frame, clock stopped), then rebuilds the list of allowed notes, runs
 * one of the two trigger modes and sends the controllers. Both modes start and stop notes through
 * startNote and stopNote, which share the hold counts and the voice count. Threshold mode
 * remembers its notes per segment, Grid Sync in a table of pending note-offs, and allNotesOff
 * clears both. prepare must run before the first block, because it sets the "nothing sent yet"
 * markers.
 */
#include "MidiGenerator.h"

#include <algorithm>
#include <cmath>

namespace crv
{

namespace
{
// Rounds to the nearest integer, because a truncated 2.9999 would select choice 2 instead of 3.
int rounded(RawValue value) { return static_cast<int>(std::lroundf(readFloat(value))); }

struct NoteSources
{
    int pitchSource, velocitySource, velocityMin, velocityMax, voiceLimit;
};

// Only the voice limit is clamped here. An unknown pitch or velocity source falls to the default
// case of its switch, and velocityForSegment puts minimum and maximum in order itself.
NoteSources readNoteSources(const ParameterRefs& params)
{
    return {rounded(params.midiPitchSrc), rounded(params.midiVelSrc), rounded(params.midiVelMin),
            rounded(params.midiVelMax), std::clamp(rounded(params.midiMaxpoly), 1, 32)};
}
} // namespace

int controllerValueFor(const AnalysisSnapshot& snapshot, int barChoice, int feature) noexcept
{
    const int bar = std::clamp(barChoice, 0, allBarsChoice);
    const float* features = snapshot.allBars;
    if (bar < allBarsChoice)
    {
        if (!snapshot.bars[bar].readoutValid)
            return -1;
        features = snapshot.bars[bar].features;
    }
    const int source = std::clamp(feature, 0, NumFeatures - 1);
    // A feature of 0.5 gives 63.5, which lroundf takes away from zero to 64. The clamp keeps
    // values outside 0..1 within the controller range.
    return std::clamp(static_cast<int>(std::lroundf(features[source] * 127.0f)), 0, 127);
}

MidiGenerator::MidiGenerator() = default;

// Forgets every held note without sending note-offs, since there is no buffer to write to. A
// caller that needs sounding notes ended calls endAllNotes first.
void MidiGenerator::prepare(double newSampleRate)
{
    sampleRate = newSampleRate;
    for (auto& bar : segmentNotes)
        std::fill(std::begin(bar), std::end(bar), SegmentNote{});
    for (auto& bar : gateMemory)
        std::fill(std::begin(bar), std::end(bar), false);
    std::fill(std::begin(lastSegmentCount), std::end(lastSegmentCount), 0);
    for (auto& channel : heldCount)
        std::fill(std::begin(channel), std::end(channel), std::uint8_t{0});
    voicesInUse = 0;
    pendingCount = 0;
    // -1 can't equal a value in 0..127, so every enabled slot with a readout sends on its first
    // pass.
    std::fill(std::begin(ccLastValue), std::end(ccLastValue), -1);
    std::fill(std::begin(ccLastNumber), std::end(ccLastNumber), -1);
    std::fill(std::begin(ccLastChannel), std::end(ccLastChannel), -1);
    beatPosition = 0.0;
    wasEnabled = clockWasRunning = hadFrame = false;
    lastTriggerMode = -1;
}

void MidiGenerator::process(const MidiBlockContext& context, const ParameterRefs& params,
                            juce::MidiBuffer& out)
{
    if (!readSwitch(params.midiOn))
    {
        if (wasEnabled)
            allNotesOff(out, 0, true);
        wasEnabled = false;
        // Forgetting the values makes the slots send again when MIDI is switched back on, even if
        // nothing has changed since.
        std::fill(std::begin(ccLastValue), std::end(ccLastValue), -1);
        return;
    }

    const int mode = rounded(params.midiTrigger);
    // The modes track their notes in different tables, so a note started by one would never be
    // ended by the other. The full reset ends it and lets open gates trigger afresh.
    if (!wasEnabled || mode != lastTriggerMode)
        allNotesOff(out, 0, true);
    wasEnabled = true;
    lastTriggerMode = mode;

    const AnalysisSnapshot& snapshot = *context.snapshot;
    if (!snapshot.hasFrame)
    {
        if (hadFrame)
            allNotesOff(out, 0, true);
        hadFrame = false;
        return;
    }

    hadFrame = true;
    // A stopped clock ends the notes but keeps the gate memory, so a gate that stays on does not
    // play again when the clock resumes.
    if (clockWasRunning && !snapshot.clockRunning)
        allNotesOff(out, 0, false);
    clockWasRunning = snapshot.clockRunning;

    // Must come before either mode, as pitchForSegment reads noteList and noteCount.
    buildNoteList(params);
    if (mode == 1)
        processGridSync(context, params, out);
    else
        processThreshold(context, params, out);

    sendControllers(context, params, out);
}

void MidiGenerator::buildNoteList(const ParameterRefs& params)
{
    int low = std::clamp(rounded(params.midiLow), 0, 127);
    int high = std::clamp(rounded(params.midiHigh), 0, 127);
    if (low > high)
        std::swap(low, high);
    const int key = rounded(params.midiRoot);
    const std::uint16_t mask = scaleTable[std::clamp(rounded(params.midiScale), 0, numScales - 1)].mask;

    noteCount = 0;
    for (int n = low; n <= high; ++n)
    {
        // The second modulo keeps the result in 0..11 when the note lies below the key: for note 0
        // and key 2, -2 % 12 is -2, and adding 12 gives 10. Bit 10 of the Major mask 0xAB5 is
        // clear, so that note is skipped.
        const int pitchClass = ((n - key) % 12 + 12) % 12;
        if ((mask >> pitchClass) & 1u)
            noteList[noteCount++] = static_cast<std::uint8_t>(n);
    }
    // A narrow range can miss the scale entirely, as 49..49 does in C Major. The lowest note then
    // stands in, so noteCount is at least 1, which the index clamp in pitchForSegment relies on.
    if (noteCount == 0)
        noteList[noteCount++] = static_cast<std::uint8_t>(low);
}

// Sends one note-off per sounding note however many segments hold it, matching the single note-on
// from startNote. With fullReset the gates are forgotten too, so a gate that is still open counts
// as newly opened on the next Threshold pass.
void MidiGenerator::allNotesOff(juce::MidiBuffer& out, int sampleOffset, bool fullReset)
{
    for (int channel = 1; channel <= 16; ++channel)
        for (int note = 0; note < 128; ++note)
            if (heldCount[channel - 1][note] > 0)
            {
                out.addEvent(juce::MidiMessage::noteOff(channel, note), sampleOffset);
                heldCount[channel - 1][note] = 0;
            }
    voicesInUse = 0;
    pendingCount = 0;
    for (auto& bar : segmentNotes)
        std::fill(std::begin(bar), std::end(bar), SegmentNote{});
    if (fullReset)
    {
        for (auto& bar : gateMemory)
            std::fill(std::begin(bar), std::end(bar), false);
        std::fill(std::begin(lastSegmentCount), std::end(lastSegmentCount), 0);
    }
}

// Returns true if the caller now holds the note and must release it once through stopNote. Only
// the first holder sends a note-on; later ones just raise the count, so their velocity is ignored
// and the voice limit doesn't apply to them.
bool MidiGenerator::startNote(juce::MidiBuffer& out, int channel, int note, int velocity, int sampleOffset,
                              int maxVoices)
{
    std::uint8_t& h = heldCount[channel - 1][note];
    if (h == 0)
    {
        if (voicesInUse >= maxVoices)
            return false;
        out.addEvent(juce::MidiMessage::noteOn(channel, note, static_cast<juce::uint8>(velocity)),
                     sampleOffset);
        h = 1;
        ++voicesInUse;
        return true;
    }
    // Stops at 255, since wrapping to 0 would make a sounding note look silent.
    if (h < 255)
        ++h;
    return true;
}

void MidiGenerator::stopNote(juce::MidiBuffer& out, int channel, int note, int sampleOffset)
{
    std::uint8_t& h = heldCount[channel - 1][note];
    // Ignores a release of a note nobody holds, which keeps voicesInUse from dropping below zero.
    if (h == 0)
        return;
    if (--h == 0)
    {
        out.addEvent(juce::MidiMessage::noteOff(channel, note), sampleOffset);
        --voicesInUse;
    }
}

int MidiGenerator::pitchForSegment(const SegmentSnapshot& segment, int index, int count, int pitchSource,
                                   int octave) const
{
    float v = 0.5f;
    switch (pitchSource)
    {
        case 0:
            v = count > 1 ? static_cast<float>(index) / static_cast<float>(count - 1) : 0.5f;
            break;
        case 1:
            v = segment.hue;
            break;
        case 2:
            v = segment.luma;
            break;
        default:
            break;
    }
    v = std::clamp(v, 0.0f, 1.0f);
    // With C Major over 48..84 the list has 22 notes. Segment 4 of 16 by position gives v = 4/15,
    // 21 * v = 5.6, index 6 and note 59.
    const int listIndex =
        std::clamp(static_cast<int>(std::lroundf(static_cast<float>(noteCount - 1) * v)), 0, noteCount - 1);
    // The octave is added after the lookup, so the result may lie outside the lowest and highest
    // note settings.
    return std::clamp(static_cast<int>(noteList[listIndex]) + 12 * octave, 0, 127);
}

int MidiGenerator::velocityForSegment(const SegmentSnapshot& segment, int velocitySource, int minimum,
                                      int maximum)
{
    // Stays 1 for the "Fixed" choice, which therefore plays the larger of the two limits.
    float x = 1.0f;
    switch (velocitySource)
    {
        case 0:
            x = segment.luma;
            break;
        case 1:
            x = segment.contrast;
            break;
        case 2:
            x = segment.motion;
            break;
        case 3:
            x = segment.saturation;
            break;
        default:
            break;
    }
    const float lo = static_cast<float>(std::min(minimum, maximum));
    const float hi = static_cast<float>(std::max(minimum, maximum));
    // With limits 40 and 120, x = 0.5 gives 80. The floor is 1 because a note-on with velocity 0
    // means note-off in MIDI.
    return std::clamp(static_cast<int>(std::lroundf((hi - lo) * x + lo)), 1, 127);
}

// Compares each gate with its remembered state and acts only on changes, so a note lasts as long
// as its gate. Gates change only with a new snapshot, and all events go to sample 0.
void MidiGenerator::processThreshold(const MidiBlockContext& context, const ParameterRefs& params,
                                     juce::MidiBuffer& out)
{
    if (!context.isNewSnapshot)
        return;

    const NoteSources sources = readNoteSources(params);
    for (int b = 0; b < numBars; ++b)
    {
        const BarSnapshot& bar = context.snapshot->bars[b];
        const int n = bar.readoutValid ? std::clamp(bar.segmentCount, 0, maxSegments) : 0;
        // A new count gives the indices other segments, so the old notes are released and the
        // gates forgotten. A bar that loses its readout counts as 0 segments and ends its notes
        // here too.
        if (n != lastSegmentCount[b])
        {
            for (auto& entry : segmentNotes[b])
            {
                if (entry.note >= 0)
                    stopNote(out, entry.channel, entry.note, 0);
                entry = SegmentNote{};
            }
            std::fill(std::begin(gateMemory[b]), std::end(gateMemory[b]), false);
            lastSegmentCount[b] = n;
        }
        if (n == 0)
            continue;

        const int channel = std::clamp(rounded(params.barRefs[b].channel), 1, 16);
        const int octave = rounded(params.barRefs[b].octave);
        for (int j = 0; j < n; ++j)
        {
            const SegmentSnapshot& segment = bar.segments[j];
            const bool g = segment.gate;
            const bool p = gateMemory[b][j];
            if (g && !p)
            {
                const int note = pitchForSegment(segment, j, n, sources.pitchSource, octave);
                const int velocity = velocityForSegment(segment, sources.velocitySource, sources.velocityMin,
                                                        sources.velocityMax);
                // If the voice limit refuses the note, the gate is still remembered as open below,
                // so the segment stays silent until its gate closes and opens again.
                if (startNote(out, channel, note, velocity, 0, sources.voiceLimit))
                    segmentNotes[b][j] = {note, channel};
            }
            else if (p && !g)
            {
                SegmentNote& entry = segmentNotes[b][j];
                // Uses the stored channel and note, because the parameters may have changed since
                // the note-on.
                if (entry.note >= 0)
                    stopNote(out, entry.channel, entry.note, 0);
                entry = SegmentNote{};
            }
            gateMemory[b][j] = g;
        }
    }
}

void MidiGenerator::processGridSync(const MidiBlockContext& context, const ParameterRefs& params,
                                    juce::MidiBuffer& out)
{
    const int n = context.numSamples;
    const double tempo = context.hostBpm > 1.0 ? context.hostBpm : 120.0;
    // Samples per beat: 48000 Hz at 120 BPM gives 24000, so a 1/16 step of 0.25 beats is 6000
    // samples and a gate of 0.5 lasts 3000.
    const double spb = sampleRate * 60.0 / tempo;
    const double step = gridStepBeats[std::clamp(rounded(params.midiGrid), 0, 5)];
    const std::int64_t gateLength = std::max<std::int64_t>(
        1, static_cast<std::int64_t>(static_cast<double>(readFloat(params.midiGate)) * step * spb));

    const AnalysisSnapshot& snapshot = *context.snapshot;
    double pos = 0.0;
    if (context.hostPlaying && context.hostHasPpq)
    {
        pos = context.hostPpq;
        // Keeps the own position in step with the host, so it carries on from there when the host
        // stops.
        beatPosition = context.hostPpq;
    }
    else
    {
        pos = beatPosition;
        if (snapshot.clockRunning)
            beatPosition += static_cast<double>(n) / spb;
    }

    if (snapshot.clockRunning && n > 0)
    {
        const NoteSources sources = readNoteSources(params);
        const double end = pos + static_cast<double>(n) / spb;
        // The small tolerance keeps a step that rounding has put just before the block start:
        // 8.0000000001 still gives 8, not 9. A step exactly at the block end belongs to the next
        // block.
        for (auto k = static_cast<std::int64_t>(std::ceil(pos / step - 0.000000001));; ++k)
        {
            const double t = static_cast<double>(k) * step;
            if (!(t < end))
                break;
            const int offset =
                static_cast<int>(std::clamp<long long>(std::llround((t - pos) * spb), 0, n - 1));
            // Ends due notes before starting new ones, so a full-length gate frees its voice and
            // pitch for this step.
            flushNoteOffs(out, offset);

            for (int b = 0; b < numBars; ++b)
            {
                const BarSnapshot& bar = snapshot.bars[b];
                if (!bar.readoutValid)
                    continue;
                const int channel = std::clamp(rounded(params.barRefs[b].channel), 1, 16);
                const int octave = rounded(params.barRefs[b].octave);
                const int count = std::clamp(bar.segmentCount, 0, maxSegments);
                for (int j = 0; j < count; ++j)
                {
                    const SegmentSnapshot& segment = bar.segments[j];
                    if (!segment.gate)
                        continue;
                    const int note = pitchForSegment(segment, j, count, sources.pitchSource, octave);
                    if (heldCount[channel - 1][note] > 0)
                        continue; // a sounding note is neither restarted nor lengthened
                    // No note may start without room for its note-off, or it would never end.
                    if (pendingCount >= maxPendingNoteOffs)
                        break;
                    const int velocity = velocityForSegment(segment, sources.velocitySource,
                                                            sources.velocityMin, sources.velocityMax);
                    if (startNote(out, channel, note, velocity, offset, sources.voiceLimit))
                        pendingNoteOffs[pendingCount++] = {note, channel, offset + gateLength};
                }
            }
        }
    }

    // Ends what falls due in this block, then shifts the rest to the next block's start: a
    // note-off at 3240 in a 512-sample block becomes 2728.
    flushNoteOffs(out, n - 1);
    for (int i = 0; i < pendingCount; ++i)
        pendingNoteOffs[i].due -= n;
}

void MidiGenerator::flushNoteOffs(juce::MidiBuffer& out, std::int64_t limit)
{
    int i = 0;
    while (i < pendingCount)
    {
        const PendingNoteOff& entry = pendingNoteOffs[i];
        if (entry.due > limit)
        {
            ++i;
            continue;
        }
        stopNote(out, entry.channel, entry.note, static_cast<int>(std::max<std::int64_t>(entry.due, 0)));
        // Fills the gap with the last entry, and i stays put so that the moved entry is checked
        // too. The table's order doesn't matter, as MidiBuffer sorts events by sample position.
        pendingNoteOffs[i] = pendingNoteOffs[--pendingCount];
    }
}

// Runs in every block but sends only when a slot's value, number or channel differs from what it
// last sent.
void MidiGenerator::sendControllers(const MidiBlockContext& context, const ParameterRefs& params,
                                    juce::MidiBuffer& out)
{
    const AnalysisSnapshot& snapshot = *context.snapshot;
    for (int s = 0; s < numCcSlots; ++s)
    {
        const CcRefs& slot = params.ccRefs[s];
        if (!readSwitch(slot.on))
        {
            ccLastValue[s] = -1;
            continue;
        }
        const int bar = std::clamp(rounded(slot.bar), 0, allBarsChoice);
        const int value = controllerValueFor(snapshot, bar, rounded(slot.src));
        if (value < 0)
            continue;
        const int number = std::clamp(rounded(slot.num), 0, 127);
        // All Bars has no channel of its own and uses that of the first bar.
        const int channelBar = bar < allBarsChoice ? bar : 0;
        const int channel = std::clamp(rounded(params.barRefs[channelBar].channel), 1, 16);
        if (value != ccLastValue[s] || number != ccLastNumber[s] || channel != ccLastChannel[s])
        {
            out.addEvent(juce::MidiMessage::controllerEvent(channel, number, value), 0);
            ccLastValue[s] = value;
            ccLastNumber[s] = number;
            ccLastChannel[s] = channel;
        }
    }
}

} // namespace crv
