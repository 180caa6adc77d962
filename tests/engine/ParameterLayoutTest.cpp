/*
 * Pins the plugin's public parameter surface: IDs, order, names, ranges, defaults, choice items,
 * displayed text and the way stepped values are stored. expectedParameters() builds the reference
 * table by hand in registration order, and the first test walks it side by side with the list the
 * processor reports. Tests that need a single parameter find it by ID through the fixture, whose
 * processor is built anew for each test, so a changed value cannot reach another test. Adding or
 * moving a parameter can also shift the total of 142 and the position offsets of the bar and CC
 * families.
 */
#include "ParameterLayout.h"
#include "CorvaluneProcessor.h"
#include "ParameterRefs.h"

#include <gtest/gtest.h>

#include <set>

namespace
{

// Selects the JUCE parameter class the table test casts to, and with it which range fields of a
// row are compared.
enum class Kind
{
    Float,
    Int,
    Choice,
    Bool
};

// One row of the reference table. Rows are filled by position in braces, so member order matters,
// and a row may stop early and take the defaults below. The range fields are not looked at for a
// Bool.
struct Expected
{
    juce::String id;
    juce::String name;
    Kind kind;
    // In the parameter's own units rather than 0..1: an index for a choice, 0 or 1 for a switch,
    // 120 for gr_size.
    float defaultRaw;
    float start = 0.0f, end = 1.0f, interval = 0.0f; // floats and ints; choices: end = item count - 1
    // Zero doubles as "no centre", so a range centred on 0 cannot be described here; such a row is
    // checked for a linear range instead.
    float centre = 0.0f;                             // non-zero: a centred skew
};

// The whole table, written out independently of the layout code.
std::vector<Expected> expectedParameters()
{
    // Row order is registration order: 8 general rows, 4 bars of 12, 14 MIDI rows, 8 CC slots of
    // 4, then 40 more, so 8 + 48 + 14 + 32 + 40 = 142.
    std::vector<Expected> e = {
        {"video_sync", "Video Sync", Kind::Choice, 0, 0, 1},
        {"video_speed", "Video Speed", Kind::Float, 1, 0.25f, 4, 0, 1},
        {"video_offset", "Video Offset", Kind::Float, 0, -120, 120, 0.01f},
        {"video_loop", "Video Loop", Kind::Bool, 1},
        {"video_play", "Video Play", Kind::Bool, 1},
        {"scan_width", "Scan Width", Kind::Int, 3, 1, 15},
        {"scan_smooth", "Smoothing", Kind::Float, 0.35f, 0, 0.98f},
        {"scan_hysteresis", "Hysteresis", Kind::Float, 0.06f, 0, 0.3f},
    };

    // Holds the defaults that differ between bars. The channel is left out because it follows from
    // the bar number.
    struct Bar
    {
        float on, mode, x, y, angle, length, segments, threshold, sweep, rate, octave;
    };
    // Mode and sweep are indexes into their choice lists, so the last bar starts with mode 4,
    // Color, and sweep 5, Rotate. Only the first bar starts switched on.
    const Bar bars[4] = {{1, 0, 0.5f, 0.5f, -90, 0.9f, 16, 0.55f, 1, 0.125f, 0},
                         {0, 2, 0.5f, 0.5f, 0, 0.9f, 12, 0.3f, 0, 0.1f, -1},
                         {0, 3, 0.25f, 0.5f, -90, 0.8f, 8, 0.4f, 0, 0.1f, 0},
                         {0, 4, 0.75f, 0.5f, -45, 0.8f, 8, 0.5f, 5, 0.05f, 1}};
    for (int n = 1; n <= 4; ++n)
    {
        const auto& b = bars[n - 1];
        // Wrapping the number in juce::String turns the + into string concatenation; adding a
        // plain int to the literal would be pointer arithmetic. For n = 2 and "mode" this gives
        // bar2_mode, and the lambda below gives Bar 2 Mode.
        const auto id = [n](const char* s) { return "bar" + juce::String(n) + "_" + s; };
        const auto nm = [n](const char* s) { return "Bar " + juce::String(n) + " " + s; };
        e.push_back({id("on"), nm("On"), Kind::Bool, b.on});
        e.push_back({id("mode"), nm("Mode"), Kind::Choice, b.mode, 0, 4});
        e.push_back({id("x"), nm("X"), Kind::Float, b.x, 0, 1});
        e.push_back({id("y"), nm("Y"), Kind::Float, b.y, 0, 1});
        e.push_back({id("angle"), nm("Angle"), Kind::Float, b.angle, -180, 180});
        e.push_back({id("length"), nm("Length"), Kind::Float, b.length, 0.05f, 1.5f});
        e.push_back({id("segments"), nm("Segments"), Kind::Int, b.segments, 4, 64});
        e.push_back({id("threshold"), nm("Threshold"), Kind::Float, b.threshold, 0, 1});
        e.push_back({id("sweep"), nm("Sweep"), Kind::Choice, b.sweep, 0, 5});
        e.push_back({id("rate"), nm("Rate"), Kind::Float, b.rate, 0.01f, 4, 0, 0.25f});
        // Bar n defaults to channel n. The cast is required because a non-constant int may not
        // narrow to float inside braces.
        e.push_back({id("channel"), nm("Channel"), Kind::Int, static_cast<float>(n), 1, 16});
        e.push_back({id("octave"), nm("Octave"), Kind::Int, b.octave, -4, 4});
    }

    const std::vector<Expected> midi = {
        {"midi_on", "MIDI Out", Kind::Bool, 1},
        {"midi_root", "Key", Kind::Choice, 0, 0, 11},
        {"midi_scale", "Scale", Kind::Choice, 11, 0, 18},
        {"midi_low", "Lowest Note", Kind::Int, 48, 0, 127},
        {"midi_high", "Highest Note", Kind::Int, 84, 0, 127},
        {"midi_pitch_src", "Pitch From", Kind::Choice, 0, 0, 2},
        {"midi_vel_src", "Velocity From", Kind::Choice, 0, 0, 4},
        {"midi_vel_min", "Velocity Min", Kind::Int, 40, 1, 127},
        {"midi_vel_max", "Velocity Max", Kind::Int, 120, 1, 127},
        {"midi_trigger", "Trigger", Kind::Choice, 0, 0, 1},
        {"midi_grid", "Grid", Kind::Choice, 3, 0, 5},
        {"midi_gate", "Gate", Kind::Float, 0.5f, 0.05f, 1},
        {"midi_maxpoly", "Max Voices", Kind::Int, 8, 1, 32},
        {"midi_thru", "MIDI Thru", Kind::Bool, 1},
    };
    // These rows have to land between the bars and the CC slots, at indexes 56 to 69, because the
    // comparison is by position.
    e.insert(e.end(), midi.begin(), midi.end());

    struct Slot
    {
        float on, bar, src, num;
    };
    // The bar and source columns are choice indexes: the first slot follows bar choice 4, All
    // Bars, and source 4, Hue, and sends number 74. Only the first two slots start switched on.
    const Slot slots[8] = {{1, 4, 4, 74}, {1, 4, 0, 11}, {0, 0, 5, 71}, {0, 0, 7, 1},
                           {0, 0, 1, 20}, {0, 0, 2, 21}, {0, 0, 3, 22}, {0, 0, 10, 23}};
    for (int k = 1; k <= 8; ++k)
    {
        const auto& s = slots[k - 1];
        const auto id = [k](const char* x) { return "cc" + juce::String(k) + "_" + x; };
        const auto nm = [k](const char* x) { return "CC " + juce::String(k) + " " + x; };
        e.push_back({id("on"), nm("On"), Kind::Bool, s.on});
        e.push_back({id("bar"), nm("Bar"), Kind::Choice, s.bar, 0, 4});
        e.push_back({id("src"), nm("Source"), Kind::Choice, s.src, 0, 10});
        e.push_back({id("num"), nm("Number"), Kind::Int, s.num, 0, 127});
    }

    const std::vector<Expected> rest = {
        {"gr_on", "Granular On", Kind::Bool, 1},
        {"gr_source", "Grain Source", Kind::Choice, 0, 0, 1},
        {"gr_mode", "Grain Mode", Kind::Choice, 2, 0, 2},
        {"gr_follow", "Play Video Notes", Kind::Bool, 1},
        {"gr_size", "Grain Size", Kind::Float, 120, 5, 1000, 0, 120},
        {"gr_density", "Density", Kind::Float, 25, 1, 200, 0, 25},
        {"gr_pitch", "Grain Pitch", Kind::Float, 0, -24, 24, 0.01f},
        {"gr_position", "Position", Kind::Float, 0.3f, 0, 1},
        {"gr_spray", "Spray", Kind::Float, 0.1f, 0, 1},
        {"gr_pan_spread", "Pan Spread", Kind::Float, 0.3f, 0, 1},
        {"gr_reverse", "Reverse", Kind::Float, 0, 0, 1},
        {"gr_pitch_rand", "Pitch Random", Kind::Float, 0, 0, 12},
        {"gr_attack", "Attack", Kind::Float, 30, 1, 5000, 0, 200},
        {"gr_release", "Release", Kind::Float, 600, 5, 10000, 0, 500},
        {"gr_gain", "Grain Gain", Kind::Float, -6, -48, 12, 0.1f},
        {"mod_bar", "Mod Source Bar", Kind::Choice, 4, 0, 4},
        {"mod_density", "Activity > Density", Kind::Float, 0.5f, -1, 1},
        {"mod_size", "Activity > Size", Kind::Float, -0.3f, -1, 1},
        {"mod_position", "Centroid > Position", Kind::Float, 0.3f, -1, 1},
        {"mod_pan", "Centroid > Pan", Kind::Float, 0.5f, -1, 1},
        {"mod_cutoff", "Hue > Cutoff", Kind::Float, 0.4f, -1, 1},
        {"mod_reso", "Saturation > Reso", Kind::Float, 0.2f, -1, 1},
        {"mod_delay", "Red > Delay Send", Kind::Float, 0.3f, -1, 1},
        {"mod_reverb", "Blue > Reverb Send", Kind::Float, 0.3f, -1, 1},
        {"mod_pitch", "Brightness > Pitch", Kind::Float, 0, -1, 1},
        {"flt_on", "Filter On", Kind::Bool, 1},
        {"flt_type", "Filter Type", Kind::Choice, 0, 0, 2},
        {"flt_cutoff", "Cutoff", Kind::Float, 6000, 20, 20000, 0, 1000},
        {"flt_reso", "Resonance", Kind::Float, 0.15f, 0, 1},
        {"dly_on", "Delay On", Kind::Bool, 1},
        {"dly_div", "Delay Time", Kind::Choice, 4, 0, 8},
        {"dly_feedback", "Feedback", Kind::Float, 0.35f, 0, 0.95f},
        {"dly_mix", "Delay Mix", Kind::Float, 0.2f, 0, 1},
        {"dly_pingpong", "Ping-Pong", Kind::Bool, 1},
        {"rev_on", "Reverb On", Kind::Bool, 1},
        {"rev_size", "Room Size", Kind::Float, 0.75f, 0, 1},
        {"rev_damp", "Damping", Kind::Float, 0.4f, 0, 1},
        {"rev_mix", "Reverb Mix", Kind::Float, 0.25f, 0, 1},
        {"rev_shimmer", "Shimmer", Kind::Float, 0, 0, 1},
        {"out_gain", "Output", Kind::Float, 0, -48, 12, 0.1f},
    };
    e.insert(e.end(), rest.begin(), rest.end());
    return e;
}

class ParameterLayoutTest : public ::testing::Test
{
protected:
    CorvaluneProcessor processor;

    // Hands out the processor's live parameter, not a copy, so setting it changes what the tree
    // reports afterwards.
    juce::RangedAudioParameter& param(const juce::String& id)
    {
        auto* p = processor.getParameterTree().getParameter(id);
        EXPECT_NE(p, nullptr) << id;
        return *p;
    }

    // getText() takes a 0..1 value, so the raw value is normalised first and the parameter
    // converts it back before formatting. The text therefore also depends on the range: a value
    // outside it would be shown clamped.
    juce::String textOf(const juce::String& id, float raw)
    {
        auto& p = param(id);
        return p.getText(p.convertTo0to1(raw), 0);
    }
};

// Position matters as much as ID here, because a row is compared with whatever parameter was
// registered at the same index.
TEST_F(ParameterLayoutTest, RegistersTheWholeTableInOrder)
{
    const auto expected = expectedParameters();
    const auto& params = processor.getParameters();
    // Both size checks end the test on a mismatch, so the loop can use one index for the two
    // lists.
    ASSERT_EQ(expected.size(), 142u);
    ASSERT_EQ(params.size(), 142);

    std::set<juce::String> ids;
    for (int i = 0; i < params.size(); ++i)
    {
        const auto& want = expected[static_cast<size_t>(i)];
        // Adds the position and ID to failure messages from this pass of the loop. The position is
        // one-based, so index 0 prints as 1.
        SCOPED_TRACE("position " + std::to_string(i + 1) + " " + want.id.toStdString());
        auto* p = dynamic_cast<juce::RangedAudioParameter*>(params[i]);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->getParameterID(), want.id);
        EXPECT_EQ(p->getName(100), want.name);
        EXPECT_EQ(p->getVersionHint(), 1);
        EXPECT_TRUE(p->isAutomatable());
        EXPECT_FALSE(p->isMetaParameter());
        EXPECT_EQ(p->getLabel(), juce::String());
        // The second member of insert()'s result is false when the set already holds the ID.
        EXPECT_TRUE(ids.insert(p->getParameterID()).second) << "duplicate ID";

        const auto& range = p->getNormalisableRange();
        // JUCE keeps defaults normalised, so a skewed range returns them within float rounding.
        const float tolerance = 1e-6f * (range.end - range.start);
        // The live value the tree publishes after construction is checked apart from the stored
        // default, since either could be wrong alone.
        const float raw = processor.getParameterTree().getRawParameterValue(want.id)->load();
        EXPECT_NEAR(raw, want.defaultRaw, tolerance);
        EXPECT_NEAR(range.convertFrom0to1(p->getDefaultValue()), want.defaultRaw, tolerance);

        switch (want.kind)
        {
            case Kind::Float:
                ASSERT_NE(dynamic_cast<juce::AudioParameterFloat*>(p), nullptr);
                EXPECT_FLOAT_EQ(range.start, want.start);
                EXPECT_FLOAT_EQ(range.end, want.end);
                EXPECT_FLOAT_EQ(range.interval, want.interval);
                EXPECT_FALSE(range.symmetricSkew);
                // A centre must land in the middle of the 0..1 travel, such as 1000 for flt_cutoff
                // at 0.5. Rows without one must be linear, which is a skew of 1.
                if (want.centre != 0.0f)
                    EXPECT_NEAR(range.convertTo0to1(want.centre), 0.5f, 1e-5f);
                else
                    EXPECT_FLOAT_EQ(range.skew, 1.0f);
                break;
            case Kind::Int:
                ASSERT_NE(dynamic_cast<juce::AudioParameterInt*>(p), nullptr);
                EXPECT_FLOAT_EQ(range.start, want.start);
                EXPECT_FLOAT_EQ(range.end, want.end);
                break;
            case Kind::Choice:
            {
                auto* c = dynamic_cast<juce::AudioParameterChoice*>(p);
                ASSERT_NE(c, nullptr);
                // The end of a choice row is its last index, so midi_scale with end 18 must offer
                // 19 items.
                EXPECT_EQ(c->choices.size(), static_cast<int>(want.end) + 1);
                break;
            }
            case Kind::Bool:
                ASSERT_NE(dynamic_cast<juce::AudioParameterBool*>(p), nullptr);
                break;
        }
    }
}

TEST_F(ParameterLayoutTest, FamilyIdsFollowTheSharedPatterns)
{
    const auto& params = processor.getParameters();
    const char* barNames[] = {"on",       "mode",      "x",     "y",    "angle",   "length",
                              "segments", "threshold", "sweep", "rate", "channel", "octave"};
    // Eight general parameters come before the bars and each bar takes twelve places, so bar index
    // 3, name index 11 is at 8 + 36 + 11 = 55, which is bar4_octave. barParamId() takes the
    // zero-based bar.
    for (int b = 0; b < 4; ++b)
        for (int j = 0; j < 12; ++j)
            EXPECT_EQ(dynamic_cast<juce::RangedAudioParameter&>(*params[8 + b * 12 + j]).getParameterID(),
                      crv::barParamId(b, barNames[j]));

    const char* slotNames[] = {"on", "bar", "src", "num"};
    // The slots start after 8 general, 48 bar and 14 MIDI parameters, at index 70. Slot index 7,
    // name index 3 is at 70 + 28 + 3 = 101, which is cc8_num.
    for (int k = 0; k < 8; ++k)
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(dynamic_cast<juce::RangedAudioParameter&>(*params[70 + k * 4 + j]).getParameterID(),
                      crv::ccParamId(k, slotNames[j]));
}

TEST_F(ParameterLayoutTest, ChoiceItemsComeFromTheSharedLists)
{
    // Returns a copy of the item list. The cast to a reference throws std::bad_cast for a
    // parameter that is not a choice, where a pointer cast would give null.
    auto items = [this](const char* id)
    { return dynamic_cast<juce::AudioParameterChoice&>(param(id)).choices; };

    EXPECT_EQ(items("cc3_src"), crv::getFeatureNames());
    EXPECT_EQ(items("cc8_bar"), crv::getBarChoiceNames());
    EXPECT_EQ(items("mod_bar"), crv::getBarChoiceNames());
    const auto scales = items("midi_scale");
    ASSERT_EQ(scales.size(), crv::numScales);
    // Index i in the parameter must name entry i of scaleTable, because the choice's value is just
    // that index.
    for (int i = 0; i < crv::numScales; ++i)
        EXPECT_EQ(scales[i], crv::scaleTable[i].name);

    // Item order is checked along with the wording, since a choice's value is an index: swapping
    // two items would change what an existing value means.
    EXPECT_EQ(items("bar2_mode").joinIntoString("|"), "Brightness|Darkness|Motion|Edges|Color");
    EXPECT_EQ(items("bar4_sweep").joinIntoString("|"),
              "Static|Sweep H|Sweep V|Ping-Pong H|Ping-Pong V|Rotate");
    EXPECT_EQ(items("midi_grid").joinIntoString("|"), "1/4|1/8|1/8T|1/16|1/16T|1/32");
    EXPECT_EQ(items("dly_div").joinIntoString("|"), "1/2|1/4|1/4D|1/8|1/8D|1/8T|1/16|1/16D|1/16T");
    EXPECT_EQ(items("gr_mode").joinIntoString("|"), "Drone|MIDI Notes|Drone + Notes");
    // Joined without a separator, so this line checks the sequence of names; the table test checks
    // that there are 12 items.
    EXPECT_EQ(items("midi_root").joinIntoString(""), "CC#DD#EFF#GG#AA#B");
}

TEST_F(ParameterLayoutTest, DefaultsReadAsTheirItems)
{
    // Ties default numbers to the words shown for them: midi_scale 11 reads Minor Pentatonic, and
    // dly_div 4 counts through 1/2, 1/4, 1/4D and 1/8 to 1/8D.
    const struct
    {
        const char* id;
        const char* text;
    } cases[] = {
        {"bar1_on", "On"},
        {"bar2_on", "Off"},
        {"bar3_channel", "3"},
        {"bar4_octave", "+1"},
        {"cc1_src", "Hue"},
        {"cc8_num", "23"},
        {"midi_scale", "Minor Pentatonic"},
        {"mod_bar", "All Bars"},
        {"dly_div", "1/8D"},
        {"video_sync", "Host Timeline"},
    };
    for (const auto& c : cases)
    {
        auto& p = param(c.id);
        EXPECT_EQ(p.getCurrentValueAsText(), c.text) << c.id;
    }
}

TEST_F(ParameterLayoutTest, CentredRangesHaveTheGivenSkews)
{
    // The skew that puts a centre at 0.5 is log(0.5) / log((centre - start) / (end - start)). For
    // video_speed that is (1 - 0.25) / 3.75 = 0.2, giving 0.693 / 1.609 = 0.4307.
    const struct
    {
        const char* id;
        float skew;
    } cases[] = {{"video_speed", 0.4307f}, {"bar2_rate", 0.2466f}, {"gr_size", 0.3212f},
                 {"gr_density", 0.3277f},  {"gr_attack", 0.2150f}, {"gr_release", 0.2306f},
                 {"flt_cutoff", 0.2299f}};
    // The expected skews have four decimals, so half a unit in the last place is allowed.
    for (const auto& c : cases)
        EXPECT_NEAR(param(c.id).getNormalisableRange().skew, c.skew, 5e-5f) << c.id;

    // Calls the helper directly to show that the skew bends only the inside of the range: the ends
    // stay at 20 and 20000 while 0.5 gives 1000.
    const auto range = crv::rangeWithCentre(20.0f, 20000.0f, 1000.0f, 0.0f);
    EXPECT_FLOAT_EQ(range.convertFrom0to1(0.5f), 1000.0f);
    EXPECT_FLOAT_EQ(range.convertFrom0to1(0.0f), 20.0f);
    EXPECT_FLOAT_EQ(range.convertFrom0to1(1.0f), 20000.0f);
}

TEST_F(ParameterLayoutTest, ValueTexts)
{
    // The cases sit on the edges of the formatting rules. The unit is picked before rounding, so
    // 999.7 still prints as 1000 ms and only 1000 itself switches to seconds. Modulation amounts
    // and octaves carry a plus sign when positive. Note names put 0 at C-2 and 60 at C3, so 127 =
    // 10 * 12 + 7 is G8.
    const struct
    {
        const char* id;
        float value;
        const char* text;
    } cases[] = {
        {"video_speed", 1.0f, "1.00x"},
        {"video_offset", 0.0f, "0.00 s"},
        {"video_offset", -0.004f, "0.00 s"}, // rounds to zero: no minus sign
        {"bar1_angle", -90.0f, "-90\xc2\xb0"},
        {"bar1_angle", -0.4f, "0\xc2\xb0"},
        {"scan_smooth", 0.35f, "35%"},
        {"bar1_x", 0.125f, "12%"}, // exact halves go to the even neighbour
        {"bar1_x", 0.375f, "38%"},
        {"mod_size", -0.3f, "-30%"},
        {"mod_pitch", 0.0f, "0%"},
        {"mod_density", 0.5f, "+50%"},
        {"gr_attack", 30.0f, "30 ms"},
        {"gr_attack", 999.7f, "1000 ms"},
        {"gr_attack", 1000.0f, "1.00 s"},
        {"gr_release", 10000.0f, "10.00 s"},
        {"flt_cutoff", 6000.0f, "6.0 kHz"},
        {"flt_cutoff", 20.0f, "20 Hz"},
        {"flt_cutoff", 999.0f, "999 Hz"},
        {"flt_cutoff", 440.0f, "440 Hz"},
        {"bar1_rate", 0.25f, "0.25 Hz"},
        {"scan_width", 3.0f, "3 px"},
        {"bar1_octave", -1.0f, "-1"},
        {"bar1_octave", 0.0f, "0"},
        {"bar1_octave", 1.0f, "+1"},
        {"midi_low", 48.0f, "C2"},
        {"midi_high", 84.0f, "C5"},
        {"midi_low", 0.0f, "C-2"},
        {"midi_high", 127.0f, "G8"},
        {"midi_low", 60.0f, "C3"},
        {"gr_gain", -6.0f, "-6.0 dB"},
        {"gr_density", 25.0f, "25.0 /s"},
        {"gr_pitch", 0.0f, "0.00 st"},
        {"bar1_segments", 16.0f, "16"},
    };
    // The degree sign is written as two UTF-8 bytes, which need fromUTF8() because juce::String's
    // plain char constructor expects ASCII.
    for (const auto& c : cases)
        EXPECT_EQ(textOf(c.id, c.value), juce::String::fromUTF8(c.text)) << c.id << " at " << c.value;
}

TEST_F(ParameterLayoutTest, TypedTextIsAPlainNumberInTheParametersOwnUnits)
{
    // Typed text is not read as a percentage even where the display shows one: "50" for
    // gr_position means 50, which is limited to the end of its 0..1 range and shown as 100%.
    // Likewise -100 for gr_gain stops at -48.
    const struct
    {
        const char* id;
        const char* typed;
        float raw;
        const char* shown;
    } cases[] = {
        {"gr_position", "50", 1.0f, "100%"},
        {"gr_position", "0.5", 0.5f, "50%"},
        {"flt_cutoff", "440", 440.0f, "440 Hz"},
        {"gr_gain", "-100", -48.0f, "-48.0 dB"},
    };
    for (const auto& c : cases)
    {
        auto& p = param(c.id);
        // getValueForText() returns a normalised value, which is what the setter takes; the raw
        // value is then read from the tree to cover the whole path.
        p.setValueNotifyingHost(p.getValueForText(c.typed));
        EXPECT_NEAR(processor.getParameterTree().getRawParameterValue(c.id)->load(), c.raw, 1e-3f) << c.id;
        EXPECT_EQ(p.getCurrentValueAsText(), c.shown) << c.id;
    }
}

TEST_F(ParameterLayoutTest, SteppedParametersReadBackTheValueTheHostSetAndUseItsStep)
{
    // The steps follow from scaling and rounding: gr_mode at 0.8 is 0.8 * 2 = 1.6, so item 2, and
    // bar1_octave at 0.44 is 0.44 * 8 - 4 = -0.48, so 0.
    const struct
    {
        const char* id;
        float set;       // normalised, between steps
        float stepAfter; // in the parameter's own units
        float bareSet;   // set without a notification: reads as its step
    } cases[] = {
        {"video_sync", 0.459f, 0.0f, 0.9f},    // a choice of two
        {"gr_mode", 0.8f, 2.0f, 0.1f},         // a choice of three
        {"bar1_octave", 0.44f, 0.0f, 0.97f},   // an integer -4..4
        {"midi_thru", 0.77f, 1.0f, 0.2f},      // a switch keeps its raw value anyway
    };
    for (const auto& c : cases)
    {
        auto& p = param(c.id);
        p.setValueNotifyingHost(c.set);
        // Compared exactly: the host must get back the very number it sent, while the raw value
        // and the text below already use the step.
        EXPECT_EQ(p.getValue(), c.set) << c.id;
        EXPECT_EQ(processor.getParameterTree().getRawParameterValue(c.id)->load(), c.stepAfter) << c.id;
        EXPECT_EQ(p.getCurrentValueAsText(), p.getText(p.convertTo0to1(c.stepAfter), 0)) << c.id;

        // Setting without notifying must drop the host's earlier in-between number, so getValue()
        // now gives the step's own position. For bar1_octave, 0.97 * 8 - 4 = 3.76 becomes 4, which
        // reads back as 1.
        p.setValue(c.bareSet);
        const float step = p.convertFrom0to1(c.bareSet);
        if (!p.isBoolean())
        {
            EXPECT_EQ(p.getValue(), p.convertTo0to1(step)) << c.id;
        }
    }
    auto* choice = dynamic_cast<juce::AudioParameterChoice*>(&param("gr_mode"));
    ASSERT_NE(choice, nullptr) << "still a JUCE choice parameter for the interface";
    // getIndex() has to agree with the rounded step although getValue() keeps 0.8.
    choice->setValueNotifyingHost(0.8f);
    EXPECT_EQ(choice->getIndex(), 2);
}

} // namespace
