/*
 * Holds the lookup data shared by the parameter layout and the engine, and connects the engine to
 * the live parameter values. The scale table, name lists and ID builders are used when the
 * parameters are created. bindParameterRefs later looks up the same IDs once and stores a pointer
 * for each, so reading a value needs no search by string.
 */
#include "ParameterRefs.h"

namespace crv
{

// Bit i of a mask allows the note i semitones above the key. Major, 0xAB5, has bits 0, 2, 4, 5, 7,
// 9 and 11 set. Every mask includes bit 0, so the key note is always in the scale. The row number
// is the value of the "midi_scale" choice, so reordering rows would change the scale of saved
// projects.
const ScaleDef scaleTable[numScales] = {
    {"Chromatic", 0xFFF},
    {"Major", 0xAB5},
    {"Natural Minor", 0x5AD},
    {"Harmonic Minor", 0x9AD},
    {"Melodic Minor", 0xAAD},
    {"Dorian", 0x6AD},
    {"Phrygian", 0x5AB},
    {"Lydian", 0xAD5},
    {"Mixolydian", 0x6B5},
    {"Locrian", 0x56B},
    {"Major Pentatonic", 0x295},
    {"Minor Pentatonic", 0x4A9},
    {"Blues", 0x4E9},
    {"Whole Tone", 0x555},
    {"Diminished", 0x6DB},
    {"Phrygian Dominant", 0x5B3},
    {"Hungarian Minor", 0x9CD},
    {"Hirajoshi", 0x18D},
    {"In-Sen", 0x4A3},
};

// IDs count from 1 while the code counts from 0: bar 0 with "on" gives "bar1_on".
juce::String barParamId(int bar, const char* name) { return "bar" + juce::String(bar + 1) + "_" + name; }

juce::String ccParamId(int slot, const char* name) { return "cc" + juce::String(slot + 1) + "_" + name; }

// The position of a name is the feature index that controllerValueFor reads, so the order must
// follow the feature constants. The list is built on first use and then shared.
const juce::StringArray& getFeatureNames()
{
    static const juce::StringArray names{"Brightness", "Red",    "Green", "Blue",     "Hue",     "Saturation",
                                         "Contrast",   "Motion", "Edges", "Centroid", "Activity"};
    return names;
}

// The first four positions are bar indices; "All Bars" comes last, where bar choices compare
// against allBarsChoice.
const juce::StringArray& getBarChoiceNames()
{
    static const juce::StringArray names{"Bar 1", "Bar 2", "Bar 3", "Bar 4", "All Bars"};
    return names;
}

// Needs a tree that was built from createParameterLayout, and must run before anything reads refs.
// The pointers lead into the tree's parameters, so refs must not be used after the tree is gone.
void bindParameterRefs(ParameterRefs& refs, juce::AudioProcessorValueTreeState& tree)
{
    auto bind = [&tree](RawValue& member, const juce::String& id)
    {
        // An ID the tree doesn't know gives a null pointer. The assertion catches that in debug
        // builds only, so a new parameter needs both a layout entry and a line here.
        member = tree.getRawParameterValue(id);
        jassert(member != nullptr); // the layout registers every ID bound here
    };

    // The raw values are in the parameter's own units, not 0..1: a choice reads as its index and a
    // switch as 0 or 1.
    bind(refs.videoSync, "video_sync");
    bind(refs.videoSpeed, "video_speed");
    bind(refs.videoOffset, "video_offset");
    bind(refs.videoLoop, "video_loop");
    bind(refs.videoPlay, "video_play");
    bind(refs.scanWidth, "scan_width");
    bind(refs.scanSmooth, "scan_smooth");
    bind(refs.scanHysteresis, "scan_hysteresis");

    for (int b = 0; b < numBars; ++b)
    {
        auto& bar = refs.barRefs[b];
        bind(bar.on, barParamId(b, "on"));
        bind(bar.mode, barParamId(b, "mode"));
        bind(bar.x, barParamId(b, "x"));
        bind(bar.y, barParamId(b, "y"));
        bind(bar.angle, barParamId(b, "angle"));
        bind(bar.length, barParamId(b, "length"));
        bind(bar.segments, barParamId(b, "segments"));
        bind(bar.threshold, barParamId(b, "threshold"));
        bind(bar.sweep, barParamId(b, "sweep"));
        bind(bar.rate, barParamId(b, "rate"));
        bind(bar.channel, barParamId(b, "channel"));
        bind(bar.octave, barParamId(b, "octave"));
    }

    bind(refs.midiOn, "midi_on");
    bind(refs.midiRoot, "midi_root");
    bind(refs.midiScale, "midi_scale");
    bind(refs.midiLow, "midi_low");
    bind(refs.midiHigh, "midi_high");
    bind(refs.midiPitchSrc, "midi_pitch_src");
    bind(refs.midiVelSrc, "midi_vel_src");
    bind(refs.midiVelMin, "midi_vel_min");
    bind(refs.midiVelMax, "midi_vel_max");
    bind(refs.midiTrigger, "midi_trigger");
    bind(refs.midiGrid, "midi_grid");
    bind(refs.midiGate, "midi_gate");
    bind(refs.midiMaxpoly, "midi_maxpoly");
    bind(refs.midiThru, "midi_thru");

    // The slot number goes through ccParamId as in the layout, so slot 0 binds "cc1_on",
    // "cc1_bar", "cc1_src" and "cc1_num".
    for (int k = 0; k < numCcSlots; ++k)
    {
        auto& slot = refs.ccRefs[k];
        bind(slot.on, ccParamId(k, "on"));
        bind(slot.bar, ccParamId(k, "bar"));
        bind(slot.src, ccParamId(k, "src"));
        bind(slot.num, ccParamId(k, "num"));
    }

    bind(refs.grOn, "gr_on");
    bind(refs.grSource, "gr_source");
    bind(refs.grMode, "gr_mode");
    bind(refs.grFollow, "gr_follow");
    bind(refs.grSize, "gr_size");
    bind(refs.grDensity, "gr_density");
    bind(refs.grPitch, "gr_pitch");
    bind(refs.grPosition, "gr_position");
    bind(refs.grSpray, "gr_spray");
    bind(refs.grPanSpread, "gr_pan_spread");
    bind(refs.grReverse, "gr_reverse");
    bind(refs.grPitchRand, "gr_pitch_rand");
    bind(refs.grAttack, "gr_attack");
    bind(refs.grRelease, "gr_release");
    bind(refs.grGain, "gr_gain");
    bind(refs.modBar, "mod_bar");
    bind(refs.modDensity, "mod_density");
    bind(refs.modSize, "mod_size");
    bind(refs.modPosition, "mod_position");
    bind(refs.modPan, "mod_pan");
    bind(refs.modCutoff, "mod_cutoff");
    bind(refs.modReso, "mod_reso");
    bind(refs.modDelay, "mod_delay");
    bind(refs.modReverb, "mod_reverb");
    bind(refs.modPitch, "mod_pitch");
    bind(refs.fltOn, "flt_on");
    bind(refs.fltType, "flt_type");
    bind(refs.fltCutoff, "flt_cutoff");
    bind(refs.fltReso, "flt_reso");
    bind(refs.dlyOn, "dly_on");
    bind(refs.dlyDiv, "dly_div");
    bind(refs.dlyFeedback, "dly_feedback");
    bind(refs.dlyMix, "dly_mix");
    bind(refs.dlyPingpong, "dly_pingpong");
    bind(refs.revOn, "rev_on");
    bind(refs.revSize, "rev_size");
    bind(refs.revDamp, "rev_damp");
    bind(refs.revMix, "rev_mix");
    bind(refs.revShimmer, "rev_shimmer");
    bind(refs.outGain, "out_gain");
}

} // namespace crv
