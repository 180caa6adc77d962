/*
 * Builds the complete parameter set that the plug-in hands to its value tree. Small factories
 * produce the functions that turn values into display text, the add helpers wrap the JUCE
 * parameter classes, and two tables hold the defaults that differ between bars and controller
 * slots. createParameterLayout ties these together and registers everything group by group. Choice
 * parameters carry an index, so the order of their item lists is a contract with the code that
 * reads them, such as the switches and tables in MidiGenerator. Bar and controller IDs come from
 * the same functions that bindParameterRefs uses, so both sides spell them alike.
 */
#include "ParameterLayout.h"

#include "HostValueParameter.h"
#include "ParameterRefs.h"

#include <cmath>

namespace crv
{

namespace
{

using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;
using FloatText = std::function<juce::String(float, int)>;
using IntText = std::function<juce::String(int, int)>;

// Returns a formatter that keeps its own copy of the suffix, since it outlives this call. With 2
// places and "x", 1.256 becomes 126 / 100 and shows "1.26x". Rounding first also matters for 0
// places, where juce::String doesn't cut the decimals itself. The unnamed int is the host's
// maximum text length, which these formatters ignore.
FloatText decimals(int places, const juce::String& suffix)
{
    return [places, suffix](float value, int)
    {
        const float m = std::pow(10.0f, static_cast<float>(places));
        const float r = std::round(value * m);
        const float q = r / m + 0.0f; // + 0 turns -0 into 0: a value that rounds to zero shows no minus sign
        return juce::String(q, places) + suffix;
    };
}

FloatText percent()
{
    return [](float value, int) { return juce::String(juce::roundToInt(value * 100.0f)) + "%"; };
}

// The sign is chosen after rounding, so 0.004 shows "0%" and not "+0%", while 0.3 shows "+30%".
FloatText bipolarPercent()
{
    return [](float value, int)
    {
        const int n = juce::roundToInt(value * 100.0f);
        return (n > 0 ? "+" : "") + juce::String(n) + "%";
    };
}

// Switches to seconds from 1000 up: 120 shows "120 ms" and 1500 shows "1.50 s".
FloatText milliseconds()
{
    return [](float value, int)
    {
        if (value >= 1000.0f)
            return juce::String(value / 1000.0f, 2) + " s";
        return juce::String(juce::roundToInt(value)) + " ms";
    };
}

// Covers both slow sweep rates and audio frequencies, hence the two decimals below 10: 0.25 shows
// "0.25 Hz" and 6000 shows "6.0 kHz".
FloatText hertz()
{
    return [](float value, int)
    {
        if (value >= 1000.0f)
            return juce::String(value / 1000.0f, 1) + " kHz";
        return juce::String(value, value < 10.0f ? 2 : 0) + " Hz";
    };
}

// The 1 in ParameterID is JUCE's version hint, which belongs to the parameter's identity in some
// plug-in formats, so it must stay as it is for existing parameters.
void addFloat(Layout& layout, const juce::String& id, const juce::String& name,
              juce::NormalisableRange<float> range, float defaultValue, FloatText valueToText)
{
    layout.add(std::make_unique<juce::AudioParameterFloat>(
        juce::ParameterID{id, 1}, name, range, defaultValue,
        juce::AudioParameterFloatAttributes().withStringFromValueFunction(std::move(valueToText))));
}

// An empty valueToText leaves JUCE's plain number text in place. Int and choice parameters are
// built through HostValueParameter, while float and bool ones use the JUCE classes directly.
void addInt(Layout& layout, const juce::String& id, const juce::String& name, int minValue, int maxValue,
            int defaultValue, IntText valueToText)
{
    auto attributes = juce::AudioParameterIntAttributes();
    // The with-function returns a changed copy, so the result has to be assigned back.
    if (valueToText)
        attributes = attributes.withStringFromValueFunction(std::move(valueToText));
    layout.add(std::make_unique<HostValueParameter<juce::AudioParameterInt>>(
        juce::ParameterID{id, 1}, name, minValue, maxValue, defaultValue, attributes));
}

void addChoice(Layout& layout, const juce::String& id, const juce::String& name,
               const juce::StringArray& items, int defaultIndex)
{
    layout.add(std::make_unique<HostValueParameter<juce::AudioParameterChoice>>(juce::ParameterID{id, 1}, name,
                                                                              items, defaultIndex));
}

void addBool(Layout& layout, const juce::String& id, const juce::String& name, bool defaultValue)
{
    layout.add(std::make_unique<juce::AudioParameterBool>(juce::ParameterID{id, 1}, name, defaultValue));
}

// Start values of one bar, filled by position in barDefaults, so the field order must match the
// rows there. mode and sweep are indices into modeItems and sweepItems.
struct BarDefaults
{
    bool on;
    int mode;
    float x, y, angle, length;
    int segments;
    float threshold;
    int sweep;
    float rate;
    int octave;
};

// Only the first bar starts switched on: Brightness mode, sweep 1 (Sweep H) at 0.125 Hz. Each row
// must stay within the ranges given in createParameterLayout.
constexpr BarDefaults barDefaults[numBars] = {
    {true, 0, 0.5f, 0.5f, -90.0f, 0.9f, 16, 0.55f, 1, 0.125f, 0},
    {false, 2, 0.5f, 0.5f, 0.0f, 0.9f, 12, 0.3f, 0, 0.1f, -1},
    {false, 3, 0.25f, 0.5f, -90.0f, 0.8f, 8, 0.4f, 0, 0.1f, 0},
    {false, 4, 0.75f, 0.5f, -45.0f, 0.8f, 8, 0.5f, 5, 0.05f, 1},
};

struct CcDefaults
{
    bool on;
    int bar;
    int src;
    int num;
};

// Bar 4 is the "All Bars" entry, so the two slots that start enabled follow all bars together. The
// feature constants serve as indices into getFeatureNames, so both must keep the same order.
constexpr CcDefaults ccDefaults[numCcSlots] = {
    {true, 4, Hue, 74},  {true, 4, Brightness, 11}, {false, 0, Saturation, 71}, {false, 0, Motion, 1},
    {false, 0, Red, 20}, {false, 0, Green, 21},     {false, 0, Blue, 22},       {false, 0, Activity, 23},
};

// An interval of 0 leaves the value continuous; any other interval makes it snap to multiples
// counted from start.
juce::NormalisableRange<float> linear(float start, float end, float interval = 0.0f)
{
    return {start, end, interval};
}

} // namespace

// JUCE raises the linear proportion to the power of skew, so skew solves p^skew = 0.5 for the
// centre's proportion p. For 20..20000 with centre 1000, p is 980 / 19980 = 0.049 and skew is
// about 0.23. The centre must lie strictly between start and end, or a logarithm has no usable
// value.
juce::NormalisableRange<float> rangeWithCentre(float start, float end, float centre, float interval)
{
    const float skew = std::log(0.5f) / std::log((centre - start) / (end - start));
    return {start, end, interval, skew, false};
}

// Registration order is the order the host sees, so the groups and the loops over bars and slots
// must keep their places.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    Layout layout;

    const IntText pixels = [](int value, int) { return juce::String(value) + " px"; };
    const IntText signedInt = [](int value, int) { return (value > 0 ? "+" : "") + juce::String(value); };
    // The 3 sets the octave number of middle C, so note 60 shows "C3" and the default range 48..84
    // reads "C2" to "C5".
    const IntText noteName = [](int value, int)
    { return juce::MidiMessage::getMidiNoteName(value, true, true, 3); };

    addChoice(layout, "video_sync", "Video Sync", {"Host Timeline", "Free Run"}, 0);
    // Normal speed sits in the middle of the control, with slower to the left and faster to the
    // right.
    addFloat(layout, "video_speed", "Video Speed", rangeWithCentre(0.25f, 4.0f, 1.0f, 0.0f), 1.0f,
             decimals(2, "x"));
    addFloat(layout, "video_offset", "Video Offset", linear(-120.0f, 120.0f, 0.01f), 0.0f, decimals(2, " s"));
    addBool(layout, "video_loop", "Video Loop", true);
    addBool(layout, "video_play", "Video Play", true);
    addInt(layout, "scan_width", "Scan Width", 1, 15, 3, pixels);
    addFloat(layout, "scan_smooth", "Smoothing", linear(0.0f, 0.98f), 0.35f, percent());
    addFloat(layout, "scan_hysteresis", "Hysteresis", linear(0.0f, 0.3f), 0.06f, percent());

    const juce::StringArray modeItems{"Brightness", "Darkness", "Motion", "Edges", "Color"};
    const juce::StringArray sweepItems{"Static",      "Sweep H",     "Sweep V",
                                       "Ping-Pong H", "Ping-Pong V", "Rotate"};
    // The sign isn't ASCII, so it has to be decoded explicitly as UTF-8.
    const auto degrees = juce::String::fromUTF8("\xc2\xb0");
    for (int b = 0; b < numBars; ++b)
    {
        const auto& d = barDefaults[b];
        // Captures b by value and yields IDs such as "bar1_on" for bar 0.
        const auto id = [b](const char* suffix) { return barParamId(b, suffix); };
        const auto name = [b](const char* suffix) { return "Bar " + juce::String(b + 1) + " " + suffix; };
        addBool(layout, id("on"), name("On"), d.on);
        addChoice(layout, id("mode"), name("Mode"), modeItems, d.mode);
        addFloat(layout, id("x"), name("X"), linear(0.0f, 1.0f), d.x, percent());
        addFloat(layout, id("y"), name("Y"), linear(0.0f, 1.0f), d.y, percent());
        addFloat(layout, id("angle"), name("Angle"), linear(-180.0f, 180.0f), d.angle, decimals(0, degrees));
        addFloat(layout, id("length"), name("Length"), linear(0.05f, 1.5f), d.length, percent());
        addInt(layout, id("segments"), name("Segments"), 4, 64, d.segments, {});
        addFloat(layout, id("threshold"), name("Threshold"), linear(0.0f, 1.0f), d.threshold, percent());
        addChoice(layout, id("sweep"), name("Sweep"), sweepItems, d.sweep);
        addFloat(layout, id("rate"), name("Rate"), rangeWithCentre(0.01f, 4.0f, 0.25f, 0.0f), d.rate,
                 hertz());
        // Gives each bar its own default channel, 1 for the first bar, so their notes can be told
        // apart downstream.
        addInt(layout, id("channel"), name("Channel"), 1, 16, b + 1, {});
        addInt(layout, id("octave"), name("Octave"), -4, 4, d.octave, signedInt);
    }

    // Taking the names from scaleTable makes the choice index the same as the table index that
    // buildNoteList uses.
    juce::StringArray scaleNames;
    for (const auto& scale : scaleTable)
        scaleNames.add(scale.name);

    addBool(layout, "midi_on", "MIDI Out", true);
    addChoice(layout, "midi_root", "Key", {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"},
              0);
    // Index 11 is Minor Pentatonic.
    addChoice(layout, "midi_scale", "Scale", scaleNames, 11);
    // The two limits are independent, so the lowest may be set above the highest; buildNoteList
    // swaps them in that case.
    addInt(layout, "midi_low", "Lowest Note", 0, 127, 48, noteName);
    addInt(layout, "midi_high", "Highest Note", 0, 127, 84, noteName);
    // The order matches cases 0 to 2 in pitchForSegment. In the velocity list below, "Fixed" is
    // index 4, which has no case in velocityForSegment and so takes the default.
    addChoice(layout, "midi_pitch_src", "Pitch From", {"Position", "Hue", "Brightness"}, 0);
    addChoice(layout, "midi_vel_src", "Velocity From",
              {"Brightness", "Contrast", "Motion", "Saturation", "Fixed"}, 0);
    addInt(layout, "midi_vel_min", "Velocity Min", 1, 127, 40, {});
    addInt(layout, "midi_vel_max", "Velocity Max", 1, 127, 120, {});
    addChoice(layout, "midi_trigger", "Trigger", {"Threshold", "Grid Sync"}, 0);
    // Each item is an index into gridStepBeats; the default 3 is "1/16", or 0.25 beats.
    addChoice(layout, "midi_grid", "Grid", {"1/4", "1/8", "1/8T", "1/16", "1/16T", "1/32"}, 3);
    // A fraction of the grid step: 1.0 holds a note until the next step.
    addFloat(layout, "midi_gate", "Gate", linear(0.05f, 1.0f), 0.5f, percent());
    addInt(layout, "midi_maxpoly", "Max Voices", 1, 32, 8, {});
    addBool(layout, "midi_thru", "MIDI Thru", true);

    for (int k = 0; k < numCcSlots; ++k)
    {
        const auto& d = ccDefaults[k];
        const auto id = [k](const char* suffix) { return ccParamId(k, suffix); };
        const auto name = [k](const char* suffix) { return "CC " + juce::String(k + 1) + " " + suffix; };
        addBool(layout, id("on"), name("On"), d.on);
        addChoice(layout, id("bar"), name("Bar"), getBarChoiceNames(), d.bar);
        addChoice(layout, id("src"), name("Source"), getFeatureNames(), d.src);
        addInt(layout, id("num"), name("Number"), 0, 127, d.num, {});
    }

    addBool(layout, "gr_on", "Granular On", true);
    addChoice(layout, "gr_source", "Grain Source", {"Sample", "Live Input"}, 0);
    addChoice(layout, "gr_mode", "Grain Mode", {"Drone", "MIDI Notes", "Drone + Notes"}, 2);
    addBool(layout, "gr_follow", "Play Video Notes", true);
    addFloat(layout, "gr_size", "Grain Size", rangeWithCentre(5.0f, 1000.0f, 120.0f, 0.0f), 120.0f,
             milliseconds());
    addFloat(layout, "gr_density", "Density", rangeWithCentre(1.0f, 200.0f, 25.0f, 0.0f), 25.0f,
             decimals(1, " /s"));
    addFloat(layout, "gr_pitch", "Grain Pitch", linear(-24.0f, 24.0f, 0.01f), 0.0f, decimals(2, " st"));
    addFloat(layout, "gr_position", "Position", linear(0.0f, 1.0f), 0.3f, percent());
    addFloat(layout, "gr_spray", "Spray", linear(0.0f, 1.0f), 0.1f, percent());
    addFloat(layout, "gr_pan_spread", "Pan Spread", linear(0.0f, 1.0f), 0.3f, percent());
    addFloat(layout, "gr_reverse", "Reverse", linear(0.0f, 1.0f), 0.0f, percent());
    addFloat(layout, "gr_pitch_rand", "Pitch Random", linear(0.0f, 12.0f), 0.0f, decimals(2, " st"));
    addFloat(layout, "gr_attack", "Attack", rangeWithCentre(1.0f, 5000.0f, 200.0f, 0.0f), 30.0f,
             milliseconds());
    addFloat(layout, "gr_release", "Release", rangeWithCentre(5.0f, 10000.0f, 500.0f, 0.0f), 600.0f,
             milliseconds());
    addFloat(layout, "gr_gain", "Grain Gain", linear(-48.0f, 12.0f, 0.1f), -6.0f, decimals(1, " dB"));

    addChoice(layout, "mod_bar", "Mod Source Bar", getBarChoiceNames(), allBarsChoice);
    // One range for all modulation amounts, with 0 in the middle; -0.3 shows "-30%".
    const auto amount = linear(-1.0f, 1.0f);
    addFloat(layout, "mod_density", "Activity > Density", amount, 0.5f, bipolarPercent());
    addFloat(layout, "mod_size", "Activity > Size", amount, -0.3f, bipolarPercent());
    addFloat(layout, "mod_position", "Centroid > Position", amount, 0.3f, bipolarPercent());
    addFloat(layout, "mod_pan", "Centroid > Pan", amount, 0.5f, bipolarPercent());
    addFloat(layout, "mod_cutoff", "Hue > Cutoff", amount, 0.4f, bipolarPercent());
    addFloat(layout, "mod_reso", "Saturation > Reso", amount, 0.2f, bipolarPercent());
    addFloat(layout, "mod_delay", "Red > Delay Send", amount, 0.3f, bipolarPercent());
    addFloat(layout, "mod_reverb", "Blue > Reverb Send", amount, 0.3f, bipolarPercent());
    addFloat(layout, "mod_pitch", "Brightness > Pitch", amount, 0.0f, bipolarPercent());

    addBool(layout, "flt_on", "Filter On", true);
    addChoice(layout, "flt_type", "Filter Type", {"Low-pass", "High-pass", "Band-pass"}, 0);
    addFloat(layout, "flt_cutoff", "Cutoff", rangeWithCentre(20.0f, 20000.0f, 1000.0f, 0.0f), 6000.0f,
             hertz());
    addFloat(layout, "flt_reso", "Resonance", linear(0.0f, 1.0f), 0.15f, percent());

    addBool(layout, "dly_on", "Delay On", true);
    // The default index 4 is "1/8D".
    addChoice(layout, "dly_div", "Delay Time",
              {"1/2", "1/4", "1/4D", "1/8", "1/8D", "1/8T", "1/16", "1/16D", "1/16T"}, 4);
    // Ends at 0.95, so the control can't reach a feedback of 1.
    addFloat(layout, "dly_feedback", "Feedback", linear(0.0f, 0.95f), 0.35f, percent());
    addFloat(layout, "dly_mix", "Delay Mix", linear(0.0f, 1.0f), 0.2f, percent());
    addBool(layout, "dly_pingpong", "Ping-Pong", true);

    addBool(layout, "rev_on", "Reverb On", true);
    addFloat(layout, "rev_size", "Room Size", linear(0.0f, 1.0f), 0.75f, percent());
    addFloat(layout, "rev_damp", "Damping", linear(0.0f, 1.0f), 0.4f, percent());
    addFloat(layout, "rev_mix", "Reverb Mix", linear(0.0f, 1.0f), 0.25f, percent());
    addFloat(layout, "rev_shimmer", "Shimmer", linear(0.0f, 1.0f), 0.0f, percent());

    addFloat(layout, "out_gain", "Output", linear(-48.0f, 12.0f, 0.1f), 0.0f, decimals(1, " dB"));

    return layout;
}

} // namespace crv
