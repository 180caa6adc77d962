/*
 * Drives the MIDI generator one audio block at a time with hand-made analysis snapshots and
 * compares the MIDI it emits, event for event, with expected lists. A test sets parameters on a
 * real processor, edits the fixture's snapshot and host fields, and calls process(), which packs
 * them into a block context and turns the output buffer into plain events. The generator remembers
 * held notes, gates and sent controller values between calls, so the order of blocks inside a test
 * is part of what it checks. The grid tests add absolute sample times over many blocks, and the
 * final test rebuilds the set of sounding notes from random output alone.
 */
#include "MidiGenerator.h"
#include "CorvaluneProcessor.h"
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <ostream>
#include <random>
#include <tuple>
#include <vector>

namespace
{

// One generated MIDI event, reduced to what the generator decides.
struct Event
{
    // The stream operator below indexes its table of names with these values, so a new or moved
    // kind has to be changed in both places.
    enum Kind
    {
        noteOn,
        noteOff,
        controller,
        other
    };

    Kind kind;
    int channel;
    int number; // note or controller number
    int value;  // velocity or controller value
    // Sample position inside the block, not an absolute time; runBlocks adds the start of the
    // block where that is needed.
    int offset;
};

// Compares all five fields, so a right note at the wrong sample, or a note-off with an unexpected
// velocity, counts as a mismatch.
bool operator==(const Event& a, const Event& b)
{
    return std::tie(a.kind, a.channel, a.number, a.value, a.offset) ==
           std::tie(b.kind, b.channel, b.number, b.value, b.offset);
}

// GoogleTest finds this operator and uses it to print events in failure messages; without it a
// mismatch would show raw bytes.
std::ostream& operator<<(std::ostream& os, const Event& e)
{
    static const char* const names[] = {"on", "off", "cc", "other"};
    return os << names[e.kind] << "(ch " << e.channel << ", " << e.number << ", " << e.value << " @"
              << e.offset << ")";
}

Event on(int channel, int note, int velocity, int offset = 0)
{
    return {Event::noteOn, channel, note, velocity, offset};
}
// The value is 0 because eventsOf stores the real release velocity of a note-off. A generator that
// sent any other release velocity would fail the comparison.
Event off(int channel, int note, int offset = 0) { return {Event::noteOff, channel, note, 0, offset}; }
// Has no offset argument: controller messages are expected at sample 0 of their block.
Event cc(int channel, int number, int value) { return {Event::controller, channel, number, value, 0}; }

using Events = std::vector<Event>;

// Keeps the order of the buffer, which JUCE sorts by sample position, with equal positions in the
// order they were added. Comparing two event lists therefore also checks the order of messages
// that share a sample.
Events eventsOf(const juce::MidiBuffer& buffer)
{
    Events events;
    for (const auto metadata : buffer)
    {
        const auto m = metadata.getMessage();
        // Stays "other" when no branch below matches. A note-on with velocity 0 is such a case:
        // isNoteOn() rejects it by default and isNoteOff(false) does not take it for a note-off,
        // so it would show up as a mismatch.
        Event e{Event::other, m.getChannel(), 0, 0, metadata.samplePosition};
        if (m.isNoteOn())
            e = {Event::noteOn, m.getChannel(), m.getNoteNumber(), m.getVelocity(), metadata.samplePosition};
        else if (m.isNoteOff(false))
            e = {Event::noteOff, m.getChannel(), m.getNoteNumber(), m.getVelocity(), metadata.samplePosition};
        else if (m.isController())
            e = {Event::controller, m.getChannel(), m.getControllerNumber(), m.getControllerValue(),
                 metadata.samplePosition};
        events.push_back(e);
    }
    return events;
}

// The scale steps as listed by name, kept apart from the masks the generator reads.
const std::vector<int> majorSteps{0, 2, 4, 5, 7, 9, 11};
const std::vector<int> minorPentatonicSteps{0, 3, 5, 7, 10};

// Lists the notes from low to high whose distance from the key is one of the steps, in ascending
// order. The result is never empty, because a range without a scale note yields its low end.
std::vector<int> referenceNoteList(int low, int high, int key, const std::vector<int>& steps)
{
    // Has to come before the fallback at the end, so that the range 62..61 falls back to 61 and
    // not to 62.
    if (low > high)
        std::swap(low, high);
    std::vector<int> notes;
    for (int n = low; n <= high; ++n)
    {
        // The remainder of a negative number is negative in C++, so 12 is added and the remainder
        // taken again. For note 0 and key 11, -11 % 12 is -11, and adding 12 gives pitch class 1.
        const int pitchClass = ((n - key) % 12 + 12) % 12;
        if (std::find(steps.begin(), steps.end(), pitchClass) != steps.end())
            notes.push_back(n);
    }
    if (notes.empty())
        notes.push_back(low);
    return notes;
}

// At 120 bpm one beat lasts 24,000 samples at this rate; the sample offsets in the grid tests are
// worked out from that.
constexpr double rate = 48000.0;
// Choice index for midi_vel_src that ignores the picture and plays the upper end of the velocity
// range, which is why most tests expect velocity 120.
constexpr int fixedVelocity = 4;
// Value of midi_trigger for notes on a beat grid; 0 is the threshold mode, where rising gates
// start notes.
constexpr int gridSync = 1;

// GoogleTest builds a new fixture for each test, so parameters, generator and snapshot never carry
// over from one test to another. Within a test they persist from one process() call to the next.
class MidiGeneratorTest : public ::testing::Test
{
protected:
    MidiGeneratorTest()
    {
        // The default slots send controllers; only the controller tests want them.
        for (int s = 0; s < crv::numCcSlots; ++s)
            set(crv::ccParamId(s, "on"), 0.0f);
        set("midi_scale", 1); // Major: C major 48..84 with the default key and range
        set("midi_vel_src", fixedVelocity);
        // With the octave shift at 0 an expected note number is simply an entry of the note list.
        for (int b = 0; b < crv::numBars; ++b)
            set(crv::barParamId(b, "octave"), 0.0f);
        reset();
    }

    // Returns the generator and the snapshot to their starting state between table cases.
    // Parameters and host fields keep their last values, so a case has to set again whatever an
    // earlier case changed.
    void reset()
    {
        generator.prepare(rate);
        snapshot = crv::AnalysisSnapshot{};
        // Both flags must be on for ordinary playing: without a frame the generator stays silent,
        // and with a stopped clock it makes no grid steps.
        snapshot.hasFrame = true;
        snapshot.clockRunning = true;
    }

    // Callers pass values in the parameter's own units, such as 74 for a controller number or 0
    // and 1 for a switch.
    void set(const juce::String& id, float raw) { crv::testing::setParameter(processor, id, raw); }

    // Gives bar b (counted from 0) a valid readout with that many segments. Gates and measurements
    // already stored there are kept, and the returned reference points into the snapshot, so later
    // edits through it reach the next process() call.
    crv::BarSnapshot& bar(int b, int segments)
    {
        auto& record = snapshot.bars[b];
        record.readoutValid = true;
        record.segmentCount = segments;
        return record;
    }

    // Gates of bar b: exactly the listed segments are on.
    void gates(int b, const std::vector<int>& onSegments)
    {
        // Clears the whole array, including segments beyond segmentCount. A test can thus list a
        // segment past the count on purpose to model a stale gate.
        for (auto& segment : snapshot.bars[b].segments)
            segment.gate = false;
        for (int j : onSegments)
            snapshot.bars[b].segments[j].gate = true;
    }

    // Runs one block and returns its events. The default arguments suit threshold tests, where a
    // block brings a new snapshot and its length hardly matters.
    Events process(bool isNewSnapshot = true, int numSamples = 512)
    {
        crv::MidiBlockContext context;
        // The generator gets a pointer to the live snapshot, and the "new" flag is passed
        // separately. A test can therefore edit the snapshot and still declare it old, to see
        // which parts of the generator look at it anyway.
        context.snapshot = &snapshot;
        context.isNewSnapshot = isNewSnapshot;
        context.hostPlaying = hostPlaying;
        context.hostHasPpq = hostHasPpq;
        context.hostPpq = hostPpq;
        context.hostBpm = hostBpm;
        context.numSamples = numSamples;
        juce::MidiBuffer out;
        generator.process(context, refs, out);
        return eventsOf(out);
    }

    CorvaluneProcessor processor;
    // Initialised from processor, so it must stay declared after it: members are constructed in
    // declaration order.
    const crv::ParameterRefs& refs = processor.getParameterRefs();
    crv::MidiGenerator generator;
    crv::AnalysisSnapshot snapshot;
    // While either of these two flags is off, the generator counts beats itself, starting from 0
    // after prepare().
    bool hostPlaying = false;
    bool hostHasPpq = false;
    double hostPpq = 0.0;
    // Also sets the speed of the generator's own beat counter, not just of the host position; the
    // full-gate test changes the tempo without a playing host.
    double hostBpm = 120.0;
};

// ---------------------------------------------------------------------------------------------
// Note list and pitch

TEST_F(MidiGeneratorTest, NoteListFollowsKeyScaleAndRange)
{
    const std::vector<int> chromaticSteps{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    const std::vector<int> bluesSteps{0, 3, 5, 6, 7, 10};
    const struct
    {
        const char* what;
        int key, scale, low, high;
        // A reference, so the step vectors must outlive the table; they are locals declared before
        // it or namespace constants.
        const std::vector<int>& steps;
        int expectedCount; // -1: only the reference list
    } cases[] = {
        {"C major 48..84", 0, 1, 48, 84, majorSteps, 22},
        {"C major, range given high to low", 0, 1, 84, 48, majorSteps, 22},
        {"C# minor pentatonic 60..60 falls back to the low note", 1, 11, 60, 60, minorPentatonicSteps, 1},
        {"C minor pentatonic 61..62 holds no scale note: the low note", 0, 11, 61, 62, minorPentatonicSteps,
         1},
        {"the same, range given high to low", 0, 11, 62, 61, minorPentatonicSteps, 1},
        {"chromatic over the whole range", 0, 0, 0, 127, chromaticSteps, 128},
        {"B blues 0..127", 11, 12, 0, 127, bluesSteps, -1},
        {"A# minor pentatonic 30..100", 10, 11, 30, 100, minorPentatonicSteps, -1},
    };
    snapshot.hasFrame = true;
    for (const auto& c : cases)
    {
        set("midi_root", c.key);
        set("midi_scale", c.scale);
        set("midi_low", c.low);
        set("midi_high", c.high);
        // The note list is brought up to date inside process(), so the parameters just set show in
        // getNote() after a block has run. No bar has a readout here, and the returned events are
        // not needed.
        process();
        const auto expected = referenceNoteList(c.low, c.high, c.key, c.steps);
        std::vector<int> actual;
        for (int i = 0; i < generator.getNoteCount(); ++i)
            actual.push_back(generator.getNote(i));
        EXPECT_EQ(actual, expected) << c.what;
        // The counted sizes also guard the reference function itself. C major from 48 to 84 is
        // three octaves of 7 notes plus the top C, which makes 22.
        if (c.expectedCount >= 0)
        {
            EXPECT_EQ(generator.getNoteCount(), c.expectedCount) << c.what;
        }
    }
}

// With the position source, segment j of n picks list index round((notes - 1) * j / (n - 1)); with
// hue or brightness the measurement takes the place of j / (n - 1). The octave shift is applied to
// the note found, and the result is then clamped to 0..127.
TEST_F(MidiGeneratorTest, SegmentsMapOntoTheNoteList)
{
    struct Seg
    {
        // An empty pair of braces in the table gives 0 for both, which is enough for the position
        // cases because they ignore hue and luma.
        float hue, luma;
    };
    const struct
    {
        const char* what;
        int scale, low, high, pitchSource, bar, channel, octave;
        std::vector<Seg> segments; // all gated
        std::vector<int> expectedNotes;
    } cases[] = {
        // 22 notes: indices 0, 7, 14, 21.
        {"position, C major 48..84, 4 segments", 1, 48, 84, 0, 0, 1, 0, {{}, {}, {}, {}}, {48, 60, 72, 84}},
        // 60 62 64 67 69: indices 0, 1, 3, 4.
        {"position over a 5-note list", 10, 60, 69, 0, 0, 1, 0, {{}, {}, {}, {}}, {60, 62, 67, 69}},
        // One segment sits in the middle: index round(21 * 0.5) = 11.
        {"position, single segment", 1, 48, 84, 0, 0, 1, 0, {{}}, {67}},
        {"hue", 1, 48, 84, 1, 0, 1, 0, {{0.0f, 0.9f}, {0.5f, 0.9f}, {1.0f, 0.9f}}, {48, 67, 84}},
        // Luma outside 0..1 is clamped; 0.25 gives index round(5.25) = 5.
        {"brightness", 1, 48, 84, 2, 0, 1, 0, {{0.9f, -0.5f}, {0.9f, 0.25f}, {0.9f, 2.0f}}, {48, 57, 84}},
        {"octave -2 on bar 2, channel 5", 1, 48, 84, 0, 1, 5, -2, {{}, {}, {}, {}}, {24, 36, 48, 60}},
        // Chromatic 0..120 at indices 0, 40, 80, 120, plus 48: 48, 88, 128 -> 127, 168 -> 127.
        {"octave +4 clamps to 127", 0, 0, 120, 0, 0, 1, 4, {{}, {}, {}, {}}, {48, 88, 127}},
        // Chromatic 0..127 at indices 0, 42, 85, 127, minus 48: 0, 0, 37, 79.
        {"octave -4 clamps to 0", 0, 0, 127, 0, 2, 9, -4, {{}, {}, {}, {}}, {0, 37, 79}},
    };
    for (const auto& c : cases)
    {
        // Forgets the notes the previous case left held. Otherwise they would add note-offs here,
        // or swallow a note-on for a pitch that is still sounding.
        reset();
        set("midi_root", 0);
        set("midi_scale", c.scale);
        set("midi_low", c.low);
        set("midi_high", c.high);
        set("midi_pitch_src", c.pitchSource);
        set(crv::barParamId(c.bar, "channel"), static_cast<float>(c.channel));
        set(crv::barParamId(c.bar, "octave"), static_cast<float>(c.octave));
        auto& record = bar(c.bar, static_cast<int>(c.segments.size()));
        for (size_t j = 0; j < c.segments.size(); ++j)
        {
            record.segments[j].gate = true;
            record.segments[j].hue = c.segments[j].hue;
            record.segments[j].luma = c.segments[j].luma;
        }
        // Can be shorter than the list of segments: where clamping sends two segments to the same
        // note, a single note-on is expected for both.
        Events expected;
        for (int note : c.expectedNotes)
            expected.push_back(on(c.channel, note, 120));
        EXPECT_EQ(process(), expected) << c.what;
        set(crv::barParamId(c.bar, "octave"), 0.0f);
    }
    // The clamped octave cases share one note between two segments.
    EXPECT_EQ(generator.getHeldCount(9, 0), 2);
}

// Velocity is minimum + measurement * (maximum - minimum), with the two limits put in order first.
// Brightness 0.25 over 120..40 is 40 + 0.25 * 80 = 60; treating the reversed range as an inverted
// one would give 100.
TEST_F(MidiGeneratorTest, VelocityFromSourceAndRange)
{
    // Where a measurement is selected, the others mostly hold different values, so reading the
    // wrong one changes the result. Contrast 0.75 gives 100, whereas the brightness of 0.1 in the
    // same row would give 48.
    const struct
    {
        const char* what;
        int source, minimum, maximum;
        float luma, contrast, motion, saturation;
        int expected;
    } cases[] = {
        {"fixed gives the maximum", 4, 40, 120, 0.3f, 0.3f, 0.3f, 0.3f, 120},
        {"fixed, reversed range", 4, 120, 40, 0.3f, 0.3f, 0.3f, 0.3f, 120},
        {"brightness 0.5", 0, 40, 120, 0.5f, 0.1f, 0.1f, 0.1f, 80},
        {"brightness 0.5, reversed range", 0, 120, 40, 0.5f, 0.1f, 0.1f, 0.1f, 80},
        {"brightness 0.25, reversed range", 0, 120, 40, 0.25f, 0.9f, 0.9f, 0.9f, 60},
        {"contrast 0.75", 1, 40, 120, 0.1f, 0.75f, 0.9f, 0.9f, 100},
        {"motion 0.125", 2, 40, 120, 0.9f, 0.9f, 0.125f, 0.9f, 50},
        {"saturation 1", 3, 40, 120, 0.1f, 0.1f, 0.1f, 1.0f, 120},
        {"brightness 0 over 1..127", 0, 1, 127, 0.0f, 0.5f, 0.5f, 0.5f, 1},
        {"unclamped measurement still ends at 127", 0, 40, 120, 2.0f, 0.5f, 0.5f, 0.5f, 127},
    };
    for (const auto& c : cases)
    {
        reset();
        set("midi_vel_src", c.source);
        set("midi_vel_min", c.minimum);
        set("midi_vel_max", c.maximum);
        // A single segment with the position source lands in the middle of the default list, so
        // the note is 67 in each case and just the velocity varies.
        auto& segment = bar(0, 1).segments[0];
        segment.gate = true;
        segment.luma = c.luma;
        segment.contrast = c.contrast;
        segment.motion = c.motion;
        segment.saturation = c.saturation;
        EXPECT_EQ(process(), (Events{on(1, 67, c.expected)})) << c.what;
    }
}

// ---------------------------------------------------------------------------------------------
// Threshold triggering

TEST_F(MidiGeneratorTest, SharedNoteEndsOnlyWhenEveryHolderReleased)
{
    set("midi_pitch_src", 1); // hue: both segments reach the same note
    auto& record = bar(0, 2);
    record.segments[0].hue = record.segments[1].hue = 0.5f;

    gates(0, {0});
    EXPECT_EQ(process(), (Events{on(1, 67, 120)}));
    // The second segment reaches a note that already sounds. It sends nothing, but is counted as a
    // second holder.
    gates(0, {0, 1});
    EXPECT_EQ(process(), Events{});
    EXPECT_EQ(generator.getHeldCount(1, 67), 2);
    // A voice is one sounding pair of channel and note, however many segments hold it.
    EXPECT_EQ(generator.getVoicesInUse(), 1);
    // The segment that started the note lets go first. The note must go on, because the end
    // depends on the number of holders and not on who began it.
    gates(0, {1});
    EXPECT_EQ(process(), Events{});
    gates(0, {});
    EXPECT_EQ(process(), (Events{off(1, 67)}));
    EXPECT_EQ(generator.getVoicesInUse(), 0);
}

TEST_F(MidiGeneratorTest, OneVoiceDropsOtherNotesAndDoesNotRetryThem)
{
    set("midi_maxpoly", 1);
    set("midi_pitch_src", 1);
    set(crv::barParamId(1, "channel"), 2.0f);
    auto& first = bar(0, 3);
    // Three segments and a second bar cover the cases around a full voice limit: the sounding
    // note, a different pitch, the same pitch again, and the same pitch on another channel.
    first.segments[0].hue = 0.0f;     // 48
    first.segments[1].hue = 1.0f;     // 84
    first.segments[2].hue = 0.0f;     // 48 again
    bar(1, 1).segments[0].hue = 0.0f; // 48 on channel 2: a second voice

    gates(0, {0});
    EXPECT_EQ(process(), (Events{on(1, 48, 120)}));
    // The rising edge of segment 1 is used up in this block although its note is refused, which is
    // what the later blocks rely on.
    gates(0, {0, 1});
    EXPECT_EQ(process(), Events{}) << "a second pitch needs a voice";
    gates(0, {0, 1, 2});
    gates(1, {0});
    EXPECT_EQ(process(), Events{}) << "the same note on another channel needs a voice too";
    EXPECT_EQ(generator.getHeldCount(1, 48), 2) << "the sounding note on its own channel is counted";
    EXPECT_EQ(generator.getHeldCount(2, 48), 0);

    // Segment 0 leaves, but segment 2 still holds 48, so its hold count drops from 2 to 1 without
    // a message.
    gates(0, {1, 2});
    EXPECT_EQ(process(), Events{});
    // The last holder of 48 leaves and the voice becomes free. Segment 1 still has its gate on,
    // but without a new rising edge it stays silent.
    gates(0, {1});
    EXPECT_EQ(process(), (Events{off(1, 48)})) << "the refused gates stay on and are not retried";
    EXPECT_EQ(process(), Events{});
    EXPECT_EQ(generator.getVoicesInUse(), 0);

    // Releasing a refused gate sends no note-off, since nothing was started for it. It does arm
    // the segment for the next rising edge.
    gates(0, {});
    EXPECT_EQ(process(), Events{});
    gates(0, {1});
    EXPECT_EQ(process(), (Events{on(1, 84, 120)})) << "a fresh rising edge plays";
}

// The generator must remember what it started, because the parameters can change while a note
// sounds.
TEST_F(MidiGeneratorTest, NoteOffUsesTheChannelAndNoteOfItsNoteOn)
{
    bar(0, 1);
    gates(0, {0});
    EXPECT_EQ(process(), (Events{on(1, 67, 120)}));
    set(crv::barParamId(0, "channel"), 4.0f);
    set(crv::barParamId(0, "octave"), 1.0f);
    set("midi_scale", 0);
    // A note-off computed from the new parameters would be wrong: chromatic 48..84 has 37 notes,
    // the middle index 18 is 66, and one octave up gives 78 on channel 4. Changing the parameters
    // also does not restart the held note.
    EXPECT_EQ(process(), Events{});
    gates(0, {});
    EXPECT_EQ(process(), (Events{off(1, 67)}));
}

TEST_F(MidiGeneratorTest, ThresholdActsOnlyOnNewSnapshots)
{
    // Both the gate and the later change of segment count arrive in snapshots marked as old, so
    // neither leaves a trace. The first new snapshot is judged by its own contents: two segments
    // at the ends of the list.
    bar(0, 4);
    gates(0, {0});
    EXPECT_EQ(process(false), Events{});
    bar(0, 2);
    gates(0, {0, 1});
    EXPECT_EQ(process(false), Events{});
    EXPECT_EQ(process(true), (Events{on(1, 48, 120), on(1, 84, 120)}));
    // Releases and a lost readout wait for a new snapshot too. When it comes, both reasons to end
    // the notes apply at once, and a single note-off per note is expected.
    gates(0, {});
    EXPECT_EQ(process(false), Events{});
    snapshot.bars[0].readoutValid = false;
    EXPECT_EQ(process(false), Events{});
    EXPECT_EQ(process(true), (Events{off(1, 48), off(1, 84)}));
}

TEST_F(MidiGeneratorTest, SegmentCountChangesRestartTheBar)
{
    // Bar 2 holds a note throughout and must not be disturbed by bar 1's changes.
    set(crv::barParamId(1, "channel"), 2.0f);
    bar(1, 1);
    gates(1, {0});

    // The steps build on each other, each starting from the notes the one before left sounding. A
    // changed count first ends the bar's notes and then treats its gates as newly risen, so 48 and
    // 84 are sent off and on again in one block even though their pitch stays the same.
    const struct
    {
        const char* what;
        bool readout;
        int count;
        std::vector<int> gated;
        Events expected;
    } steps[] = {
        // 16 segments: indices round(21 j / 15) -> j 0, 6, 15 at 0, 8, 21.
        {"16 segments",
         true,
         16,
         {0, 6, 15},
         {on(1, 48, 120), on(1, 62, 120), on(1, 84, 120), on(2, 67, 120)}},
        // 15 segments: j 0, 6, 14 at indices 0, 9, 21.
        {"16 to 15 segments",
         true,
         15,
         {0, 6, 14},
         {off(1, 48), off(1, 62), off(1, 84), on(1, 48, 120), on(1, 64, 120), on(1, 84, 120)}},
        {"unchanged", true, 15, {0, 6, 14}, {}},
        {"readout lost", false, 15, {0, 6, 14}, {off(1, 48), off(1, 64), off(1, 84)}},
        {"still no readout", false, 15, {0, 6, 14}, {}},
        {"readout back", true, 15, {0, 6, 14}, {on(1, 48, 120), on(1, 64, 120), on(1, 84, 120)}},
        // 4 segments: j 0, 1 at 48, 60; the old gate of segment 14 does not count.
        {"15 to 4 segments",
         true,
         4,
         {0, 1, 14},
         {off(1, 48), off(1, 64), off(1, 84), on(1, 48, 120), on(1, 60, 120)}},
    };
    for (const auto& s : steps)
    {
        // bar() turns the readout on, so the step's own value has to be written after that call.
        bar(0, s.count).readoutValid = s.readout;
        gates(0, s.gated);
        EXPECT_EQ(process(), s.expected) << s.what;
    }
    // Bar 2 kept its gate on throughout; one holder left shows that it was neither released nor
    // started a second time.
    EXPECT_EQ(generator.getHeldCount(2, 67), 1);
}

// ---------------------------------------------------------------------------------------------
// Enabled, frame and clock states

TEST_F(MidiGeneratorTest, MidiOffEndsNotesOnceAndRearmsEverything)
{
    set(crv::ccParamId(0, "on"), 1.0f);
    set(crv::ccParamId(0, "bar"), static_cast<float>(crv::allBarsChoice));
    set(crv::ccParamId(0, "src"), static_cast<float>(crv::Hue));
    set(crv::ccParamId(0, "num"), 74.0f);
    // As a controller value this is 0.5 * 127 = 63.5, which rounds to 64.
    snapshot.allBars[crv::Hue] = 0.5f;
    bar(0, 2);
    gates(0, {0, 1});
    // Notes come before controllers within a block. The list is used again at the end, where the
    // same picture must produce the same output, including the controller value that did not
    // change.
    const Events playing{on(1, 48, 120), on(1, 84, 120), cc(1, 74, 64)};
    EXPECT_EQ(process(), playing);

    set("midi_on", 0);
    // Switching off takes effect without a new snapshot, and nothing is sent for the controller.
    EXPECT_EQ(process(false), (Events{off(1, 48), off(1, 84)}));
    // While output is off, gates, values, frame and clock all change. None of it may send anything
    // or be remembered, or the restart below would lack some events.
    gates(0, {0});
    EXPECT_EQ(process(), Events{});
    snapshot.allBars[crv::Hue] = 0.25f;
    snapshot.hasFrame = false;
    EXPECT_EQ(process(), Events{});
    snapshot.hasFrame = true;
    snapshot.clockRunning = false;
    EXPECT_EQ(process(), Events{});
    EXPECT_EQ(generator.getVoicesInUse(), 0);

    // Back on with the original picture: gates and controllers start over.
    set("midi_on", 1);
    snapshot.clockRunning = true;
    snapshot.allBars[crv::Hue] = 0.5f;
    gates(0, {0, 1});
    EXPECT_EQ(process(), playing);
}

TEST_F(MidiGeneratorTest, TriggerModeChangeEndsNotesAndForgetsGates)
{
    bar(0, 2);
    gates(0, {0, 1});
    EXPECT_EQ(process(), (Events{on(1, 48, 120), on(1, 84, 120)}));

    // The grid block holds no step: host at beat 0.1, next sixteenth at 0.25.
    hostPlaying = hostHasPpq = true;
    hostPpq = 0.1;
    set("midi_trigger", gridSync);
    // No step falls into this block, so the note-offs can come from nothing but the change of
    // mode, and no grid note follows them.
    EXPECT_EQ(process(), (Events{off(1, 48), off(1, 84)}));

    set("midi_trigger", 0);
    EXPECT_EQ(process(), (Events{on(1, 48, 120), on(1, 84, 120)})) << "gates still on count as rising again";
}

TEST_F(MidiGeneratorTest, LostFrameEndsNotesOnceAndSilencesUntilItReturns)
{
    set(crv::ccParamId(0, "on"), 1.0f);
    set(crv::ccParamId(0, "bar"), static_cast<float>(crv::allBarsChoice));
    set(crv::ccParamId(0, "src"), static_cast<float>(crv::Hue));
    set(crv::ccParamId(0, "num"), 74.0f);
    snapshot.allBars[crv::Hue] = 0.5f;
    bar(0, 2);
    gates(0, {0, 1});
    EXPECT_EQ(process(), (Events{on(1, 48, 120), on(1, 84, 120), cc(1, 74, 64)}));

    snapshot.hasFrame = false;
    // A missing frame is noticed even when the snapshot is not marked as new.
    EXPECT_EQ(process(false), (Events{off(1, 48), off(1, 84)}));
    snapshot.allBars[crv::Hue] = 0.25f;
    // Segment 1's gate falls and rises again while there is no frame. In threshold mode that would
    // normally be a fresh note, but here it stays silent, as do the mode changes that follow.
    gates(0, {0});
    EXPECT_EQ(process(), Events{});
    gates(0, {0, 1});
    EXPECT_EQ(process(), Events{});
    set("midi_trigger", gridSync);
    EXPECT_EQ(process(), Events{});
    set("midi_trigger", 0);
    EXPECT_EQ(process(), Events{});

    snapshot.hasFrame = true;
    // 0.25 * 127 = 31.75.
    EXPECT_EQ(process(), (Events{on(1, 48, 120), on(1, 84, 120), cc(1, 74, 32)}));
}

// Unlike a lost frame or a change of mode, a stopped clock ends the sounding notes but keeps the
// record of which gates are on, so those gates must fall and rise again before they play.
TEST_F(MidiGeneratorTest, StoppedClockEndsNotesButKeepsGateMemory)
{
    bar(0, 4); // 48 60 72 84
    gates(0, {0, 3});
    EXPECT_EQ(process(), (Events{on(1, 48, 120), on(1, 84, 120)}));

    snapshot.clockRunning = false;
    EXPECT_EQ(process(false), (Events{off(1, 48), off(1, 84)}));
    EXPECT_EQ(process(), Events{}) << "gates that stayed on do not retrigger";
    // Just segment 1 is newly on, so 60 plays alone; segments 0 and 3 have been on since the first
    // block.
    gates(0, {0, 1, 3});
    EXPECT_EQ(process(), (Events{on(1, 60, 120)})) << "threshold notes play with the clock stopped";

    snapshot.clockRunning = true;
    EXPECT_EQ(process(), Events{});
    // Segment 0 also goes off here, but its note already ended when the clock stopped, so 60 gets
    // the only note-off.
    gates(0, {3});
    EXPECT_EQ(process(), (Events{off(1, 60)}));
    // Segment 0 has fallen and risen again and plays. Segment 3 never fell, so 84 stays silent
    // even with the clock running again.
    gates(0, {0, 3});
    EXPECT_EQ(process(), (Events{on(1, 48, 120)}));
}

TEST_F(MidiGeneratorTest, PrepareForgetsNotesWithoutSendingAnything)
{
    bar(0, 2);
    gates(0, {0, 1});
    EXPECT_EQ(process(), (Events{on(1, 48, 120), on(1, 84, 120)}));
    // The notes started above get no note-off; after this call the generator behaves as if they
    // had never been played.
    generator.prepare(rate);
    EXPECT_EQ(generator.getVoicesInUse(), 0);
    EXPECT_EQ(generator.getHeldCount(1, 48), 0);
    EXPECT_EQ(process(false), Events{});
    // The gates were on before prepare() as well. That they play again shows that the gate memory
    // was cleared along with the notes.
    EXPECT_EQ(process(), (Events{on(1, 48, 120), on(1, 84, 120)}));
}

// ---------------------------------------------------------------------------------------------
// Grid Sync

// An event at its absolute sample time over a run of blocks.
struct Timed
{
    // Block number times block size plus the offset, in 64 bits.
    std::int64_t time;
    // Keeps its offset within the block, so a comparison checks both the absolute time and the
    // place in the buffer.
    Event event;
};

bool operator==(const Timed& a, const Timed& b) { return a.time == b.time && a.event == b.event; }
std::ostream& operator<<(std::ostream& os, const Timed& t) { return os << t.time << ": " << t.event; }

// Absolute sample of the grid step whose exact time is numerator / denominator samples: rounded
// to the nearest sample, but kept inside the block that holds the exact time.
std::int64_t stepSample(std::int64_t numerator, std::int64_t denominator, int blockSize)
{
    // Integer division drops the part of the block already passed. For 72,000 / 13 and blocks of
    // 512 it gives block 10, which starts at 5,120.
    const std::int64_t blockStart = numerator / (denominator * blockSize) * blockSize;
    // Adding half the denominator before dividing rounds to the nearest sample without floating
    // point, which works for times of 0 and above. 72,000 / 13 = 5538.46 becomes 5538, and 144,000
    // / 13 = 11,076.92 becomes 11,077.
    const std::int64_t nearest = (2 * numerator + denominator) / (2 * denominator);
    // An exact time of 1,023.7 in blocks of 512 would round to 1,024, the first sample of the next
    // block; the limit keeps it at 1,023.
    return std::min(nearest, blockStart + blockSize - 1);
}

// The base constructor has already run reset() when this one fills bar 0. A test that calls
// reset() again loses that bar and has to set up the segment and its gate itself, though grid mode
// stays on.
class MidiGeneratorGridTest : public MidiGeneratorTest
{
protected:
    MidiGeneratorGridTest()
    {
        set("midi_trigger", gridSync);
        bar(0, 1); // one segment: note 67
        gates(0, {0});
    }

    // Absolute sample time of every event over consecutive blocks of one size.
    std::vector<Timed> runBlocks(int blocks, int size)
    {
        std::vector<Timed> all;
        // Only every third block is marked as carrying a new snapshot, because grid steps must
        // keep coming from the latest picture whether or not it is new.
        for (int i = 0; i < blocks; ++i)
            for (const auto& e : process(i % 3 == 0, size))
                all.push_back({std::int64_t{i} * size + e.offset, e});
        return all;
    }
};

TEST_F(MidiGeneratorGridTest, SixteenthsAt120BpmStepEvery6000Samples)
{
    // The note lengths below are worked out from the default gate of half a step, so a changed
    // default should stop the test here instead of failing in a long list.
    ASSERT_EQ(crv::readFloat(refs.midiGate), 0.5f);
    const std::int64_t stepSamples = 6000; // 0.25 beat * 24,000 samples per beat
    const std::int64_t gateSamples = 3000;
    const int blocks = 60;
    const int size = 512;

    std::vector<Timed> expected;
    // 60 blocks of 512 are 30,720 samples, so steps fall at 0, 6,000 and so on up to 30,000. The
    // second one is in block 11 at offset 6,000 - 5,632 = 368.
    for (std::int64_t start = 0; start < std::int64_t{blocks} * size; start += stepSamples)
    {
        expected.push_back({start, on(1, 67, 120, static_cast<int>(start % size))});
        const std::int64_t end = start + gateSamples;
        if (end < std::int64_t{blocks} * size)
            expected.push_back({end, off(1, 67, static_cast<int>(end % size))});
    }
    EXPECT_EQ(runBlocks(blocks, size), expected);
    // 30,000 is the last step: its note-off at 33,000 is still scheduled.
    EXPECT_EQ(generator.getPendingCount(), 1);
    EXPECT_EQ(generator.getVoicesInUse(), 1);
}

TEST_F(MidiGeneratorGridTest, StepOffsetsFollowTheHostPosition)
{
    ASSERT_EQ(crv::readFloat(refs.midiGate), 0.5f);
    const struct
    {
        const char* what;
        // Position of the first sample of the block in beats. A step at a later beat falls (step -
        // ppq) * 48,000 * 60 / bpm samples into the block.
        double ppq, bpm;
        // In midi_grid, 0 stands for quarters, 2 for eighth triplets, 3 for sixteenths and 5 for
        // thirty-seconds. The last case has 6,001 samples so that the step at 6,000 lands on the
        // final sample of the block.
        int grid, numSamples;
        Events expected;
    } cases[] = {
        // end = 0.9 + 512 / 24,000 = 0.92133, short of 1.0.
        {"beat 0.9, no step", 0.9, 120.0, 3, 512, {}},
        {"exactly on beat 1", 1.0, 120.0, 3, 512, {on(1, 67, 120, 0)}},
        {"just below beat 1, within the tolerance", 1.0 - 1e-12, 120.0, 3, 512, {on(1, 67, 120, 0)}},
        // (1.0 - 0.99) * 24,000.
        {"beat 0.99", 0.99, 120.0, 3, 512, {on(1, 67, 120, 240)}},
        {"tempo 0 is 120", 0.99, 0.0, 3, 512, {on(1, 67, 120, 240)}},
        {"tempo 1 is 120", 0.99, 1.0, 3, 512, {on(1, 67, 120, 240)}},
        {"60 bpm", 0.99, 60.0, 3, 512, {on(1, 67, 120, 480)}},
        {"quarters", 0.99, 120.0, 0, 512, {on(1, 67, 120, 240)}},
        // Next third of a beat: (1/3 - 0.33) * 24,000 = 80.
        {"eighth triplets", 0.33, 120.0, 2, 512, {on(1, 67, 120, 80)}},
        // Steps every 3,000 samples, notes 1,500 long: each ends before the next starts.
        {"thirty-seconds, three steps in one block",
         0.0,
         120.0,
         5,
         6001,
         {on(1, 67, 120, 0), off(1, 67, 1500), on(1, 67, 120, 3000), off(1, 67, 4500), on(1, 67, 120, 6000)}},
    };
    hostPlaying = hostHasPpq = true;
    for (const auto& c : cases)
    {
        // Also drops the note-off still scheduled from the previous case, which could otherwise
        // fall into this block.
        reset();
        bar(0, 1);
        gates(0, {0});
        set("midi_grid", c.grid);
        hostPpq = c.ppq;
        hostBpm = c.bpm;
        EXPECT_EQ(process(true, c.numSamples), c.expected) << c.what;
        // With a playing host the reported position is the one the host gave for the start of the
        // block, not its end.
        EXPECT_EQ(generator.getBeatPosition(), c.ppq) << c.what;
    }
}

TEST_F(MidiGeneratorGridTest, FullGateEndsEachNoteBeforeTheNextStep)
{
    set("midi_gate", 1.0f);
    ASSERT_EQ(crv::readFloat(refs.midiGate), 1.0f);
    // At 130 bpm a sixteenth is 72,000 / 13 = 5538.46 samples: step offsets round to 5538 or 5539
    // apart, the gate truncates to 5538.
    const struct
    {
        double bpm;
        // The step length is kept as a fraction so that the expected times are exact and no
        // rounding error builds up over the run.
        std::int64_t stepNumerator, stepDenominator, gateSamples;
    } cases[] = {{120.0, 6000, 1, 6000}, {130.0, 72000, 13, 5538}};
    const int blocks = 100;
    const int size = 512;
    for (const auto& c : cases)
    {
        reset();
        bar(0, 1);
        gates(0, {0});
        // The host is not playing here; its tempo still drives the generator's own beat counter.
        hostBpm = c.bpm;
        const std::int64_t total = std::int64_t{blocks} * size;
        std::vector<Timed> expected;
        for (std::int64_t k = 0;; ++k)
        {
            const std::int64_t start = stepSample(k * c.stepNumerator, c.stepDenominator, size);
            if (start >= total)
                break;
            const std::int64_t next = stepSample((k + 1) * c.stepNumerator, c.stepDenominator, size);
            const std::int64_t end = start + c.gateSamples;
            // Checks the expectation itself: a full-length note may end on the sample of the next
            // step but not after it. At 120 bpm the two coincide, and the list then demands the
            // note-off before the note-on, since the other order would cut the new note.
            ASSERT_LE(end, next) << c.bpm << " bpm, step " << k;
            expected.push_back({start, on(1, 67, 120, static_cast<int>(start % size))});
            if (end < total)
                expected.push_back({end, off(1, 67, static_cast<int>(end % size))});
        }
        EXPECT_EQ(runBlocks(blocks, size), expected) << c.bpm << " bpm";
    }
}

TEST_F(MidiGeneratorGridTest, SoundingPitchIsNotStartedAgainInTheSameStep)
{
    set("midi_pitch_src", 1);
    set(crv::barParamId(1, "channel"), 1.0f);
    set(crv::barParamId(2, "channel"), 3.0f);
    auto& first = bar(0, 3);
    first.segments[0].hue = 0.0f; // 48
    first.segments[1].hue = 0.0f; // 48 again
    first.segments[2].hue = 1.0f; // 84
    gates(0, {0, 1, 2});
    bar(1, 1).segments[0].hue = 0.0f; // 48 on the same channel
    gates(1, {0});
    bar(2, 1).segments[0].hue = 0.0f; // 48 on channel 3
    gates(2, {0});
    bar(3, 1).readoutValid = false; // stale gated segment of a bar without readout
    gates(3, {0});

    // Four valid segments aim at 48, but just two notes come of it, one per channel. The duplicate
    // in bar 1 and the one from bar 2 on the same channel are skipped.
    EXPECT_EQ(process(), (Events{on(1, 48, 120), on(1, 84, 120), on(3, 48, 120)}));
    // In threshold mode the duplicates would be counted as further holders. On the grid a note has
    // one holder, because one scheduled note-off ends it.
    EXPECT_EQ(generator.getHeldCount(1, 48), 1);
    EXPECT_EQ(generator.getPendingCount(), 3);
    // The notes end at 3,000: block 5, offset 440.
    for (int i = 1; i < 5; ++i)
        EXPECT_EQ(process(), Events{});
    // Simultaneous note-offs come in no particular order.
    auto ends = process();
    std::sort(ends.begin(), ends.end(),
              [](const Event& a, const Event& b)
              { return std::tie(a.channel, a.number) < std::tie(b.channel, b.number); });
    EXPECT_EQ(ends, (Events{off(1, 48, 440), off(1, 84, 440), off(3, 48, 440)}));
    EXPECT_EQ(generator.getPendingCount(), 0);
}

TEST_F(MidiGeneratorGridTest, StoppedClockMakesNoStepsButFollowsTheHost)
{
    snapshot.clockRunning = false;
    hostPlaying = hostHasPpq = true;
    hostPpq = 0.99; // a step would fall at 240
    EXPECT_EQ(process(), Events{});
    // The position is taken over from the host even though the stopped clock prevents the step at
    // 240.
    EXPECT_EQ(generator.getBeatPosition(), 0.99);
    hostPpq = 1.0;
    EXPECT_EQ(process(), Events{});
    EXPECT_EQ(generator.getBeatPosition(), 1.0);

    // From here the generator is on its own counter, which continues from the last host position
    // and does not advance while the clock stands.
    hostPlaying = false;
    EXPECT_EQ(process(), Events{});
    EXPECT_EQ(generator.getBeatPosition(), 1.0) << "the own counter stands with the clock";

    // The counter stands exactly on beat 1, and a step at the very start of a block belongs to
    // that block.
    snapshot.clockRunning = true;
    EXPECT_EQ(process(), (Events{on(1, 67, 120, 0)})) << "the grid continues from beat 1";
    EXPECT_EQ(generator.getPendingCount(), 1);

    snapshot.clockRunning = false;
    EXPECT_EQ(process(), (Events{off(1, 67, 0)})) << "stopping ends the note at once";
    EXPECT_EQ(generator.getPendingCount(), 0);
    // The note would have ended 3,000 samples after its start; eight more blocks of 512 cover
    // 4,096 samples, well past that point.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(process(), Events{}) << "no scheduled note-off survives the stop";
}

TEST_F(MidiGeneratorGridTest, OwnBeatCounterRunsOnlyWithTheClock)
{
    // Without gates no notes are made, and the blocks exercise the counter alone.
    gates(0, {});
    const double spb = 24000.0;
    const struct
    {
        bool clock, playing, hasPpq;
        double ppq;
        int numSamples;
    } blocks[] = {
        {true, false, false, 0.0, 512},  {true, false, false, 0.0, 1000}, {false, false, false, 0.0, 512},
        {true, true, false, 5.0, 300},   {true, false, true, 5.0, 300},   {true, true, true, 2.0, 512},
        {true, false, false, 0.0, 2048}, {false, true, true, 7.5, 64},    {false, false, false, 0.0, 512},
        {true, false, false, 0.0, 1},
    };
    double expected = 0.0;
    for (const auto& b : blocks)
    {
        snapshot.clockRunning = b.clock;
        hostPlaying = b.playing;
        hostHasPpq = b.hasPpq;
        hostPpq = b.ppq;
        process(true, b.numSamples);
        // The host wins when it is both playing and reporting a position, whatever the clock does.
        // Otherwise the counter moves on by the length of the block, but only with the clock
        // running: after 2.0 a block of 2,048 samples gives 2.0 + 2,048 / 24,000 = 2.0853.
        if (b.playing && b.hasPpq)
            expected = b.ppq;
        else if (b.clock)
            expected += b.numSamples / spb;
        EXPECT_DOUBLE_EQ(generator.getBeatPosition(), expected)
            << b.clock << b.playing << b.hasPpq << " " << b.numSamples;
    }
}

TEST_F(MidiGeneratorGridTest, ManyLongNotesKeepThePendingListBounded)
{
    set("midi_maxpoly", 32);
    set("midi_scale", 0);
    set("midi_low", 0);
    set("midi_high", 127);
    set("midi_grid", 5);
    set("midi_gate", 1.0f);
    // A beat is then about 2,883 samples and a thirty-second about 360, so a long block holds
    // several steps and many note-offs and note-ons meet.
    hostBpm = 999.0;
    for (int b = 0; b < crv::numBars; ++b)
    {
        set(crv::barParamId(b, "channel"), static_cast<float>(b + 1));
        bar(b, crv::maxSegments);
        for (auto& segment : snapshot.bars[b].segments)
            segment.gate = true;
    }

    // A fixed seed makes a failure repeatable with the same standard library; the distributions
    // may draw other numbers with a different one.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> size(1, 2048);
    std::uniform_int_distribution<int> channel(1, 16);
    // Indexed by channel - 1 and note, and updated from the emitted events alone.
    bool sounding[16][128] = {};
    int noteOns = 0;
    for (int i = 0; i < 3000; ++i)
    {
        // Moves a bar to another channel while its notes still sound. Their scheduled note-offs
        // must go to the old channel, or the checks below find a note-off for a note that is not
        // sounding.
        if (i % 97 == 0)
            set(crv::barParamId(i % crv::numBars, "channel"), static_cast<float>(channel(rng)));
        for (const auto& e : process(i % 2 == 0, size(rng)))
        {
            if (e.kind == Event::noteOn)
            {
                ASSERT_FALSE(sounding[e.channel - 1][e.number]) << "block " << i << " " << e;
                sounding[e.channel - 1][e.number] = true;
                ++noteOns;
            }
            else if (e.kind == Event::noteOff)
            {
                ASSERT_TRUE(sounding[e.channel - 1][e.number]) << "block " << i << " " << e;
                sounding[e.channel - 1][e.number] = false;
            }
        }
        ASSERT_LE(generator.getPendingCount(), crv::MidiGenerator::maxPendingNoteOffs);
        // Every scheduled note-off belongs to one sounding grid note.
        ASSERT_EQ(generator.getPendingCount(), generator.getVoicesInUse()) << "block " << i;
        ASSERT_LE(generator.getVoicesInUse(), 32);
    }
    // More note-ons than there are voices means that voices were released and used again, so the
    // checks above had something to look at.
    EXPECT_GT(noteOns, 32);
}

// ---------------------------------------------------------------------------------------------
// Controller output

class MidiGeneratorControllerTest : public MidiGeneratorTest
{
protected:
    // barChoice is a bar index counted from 0, or allBarsChoice for the values measured over all
    // bars together.
    void slot(int s, int barChoice, int feature, int number)
    {
        set(crv::ccParamId(s, "on"), 1.0f);
        set(crv::ccParamId(s, "bar"), static_cast<float>(barChoice));
        set(crv::ccParamId(s, "src"), static_cast<float>(feature));
        set(crv::ccParamId(s, "num"), static_cast<float>(number));
    }

    // Distinct values per feature, so that a wrong feature index shows.
    static void fillFeatures(float* features)
    {
        // A difference of 0.07 is about 9 of the 127 controller steps, wide enough to survive
        // rounding.
        for (int f = 0; f < crv::NumFeatures; ++f)
            features[f] = 0.9f - 0.07f * static_cast<float>(f);
    }
};

TEST_F(MidiGeneratorControllerTest, SentOnceThenOnlyOnChange)
{
    fillFeatures(snapshot.allBars);
    snapshot.allBars[crv::Hue] = 0.5f;
    slot(0, crv::allBarsChoice, crv::Hue, 74);

    // The steps run in order and their edits add up. A message is due when the value, the number
    // or the channel differs from what was last sent, so a new number repeats the old value 76.
    // The slot for all bars sends on the channel of bar 1 and does not need a readout of any bar.
    const struct
    {
        const char* what;
        std::function<void()> change;
        // The value step is marked as not new and still expects a message: controllers follow the
        // snapshot in every block, unlike gates.
        bool isNew;
        Events expected;
    } steps[] = {
        // 0.5 * 127 = 63.5 rounds away from zero.
        {"first block", [] {}, true, {cc(1, 74, 64)}},
        {"unchanged", [] {}, true, {}},
        {"unchanged, no new snapshot", [] {}, false, {}},
        // 0.6 * 127 = 76.2.
        {"value", [this] { snapshot.allBars[crv::Hue] = 0.6f; }, false, {cc(1, 74, 76)}},
        {"number", [this] { set(crv::ccParamId(0, "num"), 75.0f); }, false, {cc(1, 75, 76)}},
        {"bar 1's channel", [this] { set(crv::barParamId(0, "channel"), 3.0f); }, true, {cc(3, 75, 76)}},
        {"another bar's channel", [this] { set(crv::barParamId(1, "channel"), 9.0f); }, true, {}},
        {"no bar has a readout", [this] { snapshot.bars[0].readoutValid = false; }, true, {}},
        {"above 1 clamps", [this] { snapshot.allBars[crv::Hue] = 1.5f; }, true, {cc(3, 75, 127)}},
        {"below 0 clamps", [this] { snapshot.allBars[crv::Hue] = -0.3f; }, true, {cc(3, 75, 0)}},
        {"another feature moves", [this] { snapshot.allBars[crv::Red] = 0.0f; }, true, {}},
    };
    for (const auto& s : steps)
    {
        s.change();
        EXPECT_EQ(process(s.isNew), s.expected) << s.what;
    }
}

TEST_F(MidiGeneratorControllerTest, BarWithoutReadoutSendsNothingAndKeepsMemory)
{
    set(crv::barParamId(2, "channel"), 6.0f);
    slot(2, 2, crv::Motion, 1); // "Bar 3"
    auto& third = bar(2, 4);
    fillFeatures(third.features);
    third.features[crv::Motion] = 0.5f;

    EXPECT_EQ(process(), (Events{cc(6, 1, 64)}));
    third.readoutValid = false;
    EXPECT_EQ(process(), Events{});
    third.readoutValid = true;
    EXPECT_EQ(process(), Events{}) << "the value sent before is remembered";
    // Value and number both change while the readout is missing. Nothing goes out until it
    // returns, and then one message carries both changes.
    third.readoutValid = false;
    third.features[crv::Motion] = 0.25f;
    set(crv::ccParamId(2, "num"), 2.0f);
    EXPECT_EQ(process(), Events{});
    third.readoutValid = true;
    // 0.25 * 127 = 31.75.
    EXPECT_EQ(process(), (Events{cc(6, 2, 32)}));
}

TEST_F(MidiGeneratorControllerTest, SlotSwitchedOffAndOnSendsAgain)
{
    fillFeatures(snapshot.allBars);
    auto& second = bar(1, 4);
    fillFeatures(second.features);
    slot(0, crv::allBarsChoice, crv::Brightness, 11);
    slot(5, 1, crv::Centroid, 30); // "Bar 2", channel 2
    // Uses the rounding the generator is expected to use, to the nearest value with halves away
    // from zero.
    const int brightness = static_cast<int>(std::lroundf(snapshot.allBars[crv::Brightness] * 127.0f));
    const int centroid = static_cast<int>(std::lroundf(second.features[crv::Centroid] * 127.0f));
    const Events both{cc(1, 11, brightness), cc(2, 30, centroid)};

    EXPECT_EQ(process(), both);
    EXPECT_EQ(process(), Events{});
    set(crv::ccParamId(0, "on"), 0.0f);
    // Switching a slot off sends nothing, but makes it forget its last value. The unchanged value
    // is therefore sent again on switching on, while slot 5 stays silent.
    EXPECT_EQ(process(), Events{});
    set(crv::ccParamId(0, "on"), 1.0f);
    EXPECT_EQ(process(), (Events{cc(1, 11, brightness)}));

    // MIDI output off and on: every enabled slot sends again.
    set("midi_on", 0);
    EXPECT_EQ(process(), Events{});
    EXPECT_EQ(process(), Events{});
    set("midi_on", 1);
    // The repeat does not wait for a new snapshot.
    EXPECT_EQ(process(false), both);
}

// ---------------------------------------------------------------------------------------------
// Randomised run: the emitted MIDI alone must describe a consistent set of sounding notes.

TEST_F(MidiGeneratorTest, RandomisedBlocksKeepNoteStateConsistent)
{
    // Kept low so that the voice limit is reached often and refused notes are part of the run.
    constexpr int maxVoices = 3;
    set("midi_maxpoly", maxVoices);
    std::mt19937 rng(0x5eed1234u);
    // The helpers share one generator by reference, so adding or removing a draw anywhere changes
    // all the random choices after it.
    const auto chance = [&rng](double p) { return std::bernoulli_distribution(p)(rng); };
    const auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const auto unit = [&rng] { return std::uniform_real_distribution<float>(0.0f, 1.0f)(rng); };

    const auto randomiseBar = [&](int b)
    {
        auto& record = snapshot.bars[b];
        record.readoutValid = chance(0.85);
        // Mostly small counts, so that the segments spread widely over the note list, with an
        // occasional draw from the full range.
        record.segmentCount = chance(0.7) ? pick(1, 8) : pick(1, crv::maxSegments);
        // Drawn once per call, so that a bar can be anything from almost silent to about 60
        // percent gated.
        const double gateChance = 0.6 * static_cast<double>(unit());
        // Runs over the whole array, so segments beyond the count carry gates too, and the
        // generator has to ignore them.
        for (auto& segment : record.segments)
        {
            segment.gate = chance(gateChance);
            segment.hue = unit();
            segment.luma = unit();
            segment.contrast = unit();
            segment.motion = unit();
            segment.saturation = unit();
        }
        for (auto& feature : record.features)
            feature = unit();
    };
    for (int b = 0; b < crv::numBars; ++b)
        randomiseBar(b);
    set(crv::ccParamId(0, "on"), 1.0f);

    bool sounding[16][128] = {};
    int soundingCount = 0;
    int noteOns = 0;
    int gridNoteOns = 0;
    // Replays a block's events on the table of sounding notes and stops at the first
    // contradiction. It reads the messages alone, so an error in the generator's own bookkeeping
    // cannot hide itself.
    const auto check = [&](const Events& events, int numSamples, int block) -> ::testing::AssertionResult
    {
        int lastOffset = 0;
        for (const auto& e : events)
        {
            // Offsets must lie inside the block and never go backwards; several events may share a
            // sample.
            if (e.offset < 0 || e.offset >= numSamples || e.offset < lastOffset)
                return ::testing::AssertionFailure()
                       << "block " << block << ": " << e << " in " << numSamples;
            lastOffset = e.offset;
            if (e.kind == Event::other)
                return ::testing::AssertionFailure() << "block " << block << ": unexpected message";
            if (e.kind == Event::controller)
                continue;
            bool& state = sounding[e.channel - 1][e.number];
            if (e.kind == Event::noteOn)
            {
                if (state)
                    return ::testing::AssertionFailure() << "block " << block << ": repeated " << e;
                state = true;
                ++noteOns;
                // Parameters change only before a block, so the mode read here is the one the
                // block was made with.
                if (crv::readIndex(refs.midiTrigger) == gridSync)
                    ++gridNoteOns;
                // Counts after each single event, so a voice must be released before its
                // replacement starts, even on the same sample.
                if (++soundingCount > maxVoices)
                    return ::testing::AssertionFailure() << "block " << block << ": too many voices at " << e;
            }
            else
            {
                if (!state)
                    return ::testing::AssertionFailure()
                           << "block " << block << ": nothing sounding for " << e;
                state = false;
                --soundingCount;
            }
        }
        return ::testing::AssertionSuccess();
    };

    // Includes 0, which the generator treats as 120.
    const double bpms[] = {0.0, 60.0, 120.0, 137.0, 300.0};
    for (int block = 0; block < 20000; ++block)
    {
        if (chance(0.01))
            set("midi_trigger", pick(0, 1));
        if (chance(0.03))
            set("midi_scale", pick(0, crv::numScales - 1));
        if (chance(0.03))
            set("midi_root", pick(0, 11));
        if (chance(0.03))
            set("midi_low", pick(0, 127));
        if (chance(0.03))
            set("midi_high", pick(0, 127));
        if (chance(0.02))
            set("midi_pitch_src", pick(0, 2));
        if (chance(0.02))
            set("midi_vel_src", pick(0, 4));
        // Half of the draws use channel 1 or 2, so that bars often meet on one channel and compete
        // for the same notes.
        if (chance(0.02))
            set(crv::barParamId(pick(0, 3), "channel"),
                static_cast<float>(chance(0.5) ? pick(1, 2) : pick(1, 16)));
        if (chance(0.02))
            set(crv::barParamId(pick(0, 3), "octave"), static_cast<float>(pick(-4, 4)));
        if (chance(0.03))
            set("midi_grid", pick(0, 5));
        if (chance(0.03))
            set("midi_gate", 0.05f + 0.95f * unit());
        // When output is off, the draw always turns it on again; when on, it turns it off half the
        // time. The run thus spends more of its blocks playing.
        if (chance(0.01))
            set("midi_on", crv::readSwitch(refs.midiOn) ? (chance(0.5) ? 0 : 1) : 1);
        if (chance(0.01))
            set(crv::ccParamId(pick(0, 7), "on"), chance(0.5) ? 1.0f : 0.0f);

        if (chance(0.3))
            randomiseBar(pick(0, 3));
        // A lost frame returns with a chance of 1 in 10 per block but is lost with 1 in 100, so
        // silence stays short; the clock below works in a similar way.
        if (chance(snapshot.hasFrame ? 0.01 : 0.1))
            snapshot.hasFrame = !snapshot.hasFrame;
        if (chance(snapshot.clockRunning ? 0.01 : 0.05))
            snapshot.clockRunning = !snapshot.clockRunning;
        for (auto& feature : snapshot.allBars)
            if (chance(0.05))
                feature = unit();

        const int numSamples = pick(1, 2048);
        if (chance(0.01))
        {
            hostPlaying = chance(0.6);
            hostHasPpq = chance(0.7);
        }
        if (chance(0.01))
            hostBpm = bpms[pick(0, 4)];
        // Lets the host position jump forwards or backwards, as when a user moves the playhead.
        if (chance(0.005))
            hostPpq = 64.0 * static_cast<double>(unit());

        const Events events = process(chance(0.5), numSamples);
        ASSERT_TRUE(check(events, numSamples, block));
        // Compares the generator's own count with the one rebuilt from its output, after each
        // block, so a drift is caught where it begins.
        ASSERT_EQ(generator.getVoicesInUse(), soundingCount) << "block " << block;
        ASSERT_LE(generator.getPendingCount(), crv::MidiGenerator::maxPendingNoteOffs);
        // Moves the host on by the length of the block, with the same fallback to 120 for tempos
        // of 1 or less. At 120 bpm, 512 samples are 512 / 24,000 = 0.0213 beats.
        if (hostPlaying)
            hostPpq += numSamples / (rate * 60.0 / (hostBpm > 1.0 ? hostBpm : 120.0));
    }

    set("midi_on", 0);
    // Whatever state the run ended in, switching MIDI off must end each note that still sounds;
    // the block after it must then be empty.
    const Events last = process(true, 512);
    ASSERT_TRUE(check(last, 512, -1));
    EXPECT_EQ(soundingCount, 0);
    EXPECT_EQ(process(true, 512), Events{});
    // The run must have exercised both trigger modes.
    EXPECT_GT(noteOns - gridNoteOns, 0);
    // Without these two checks the run could pass while one of the modes never played a note.
    EXPECT_GT(gridNoteOns, 0);
}

} // namespace
