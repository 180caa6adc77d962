#pragma once

// Lock-free access to every parameter, and the vocabulary the engine, the analyser and the
// interface share: the bar and controller-slot ID patterns, the feature order, the bar-choice
// list and the scale table.
//
// The audio and analyser threads never search the parameter tree by name. They read the raw
// values through ParameterRefs, a record of pointers into the tree's parameter objects that is
// bound once, right after the tree exists. The pointers stay valid for the processor's life:
// restoring a state changes values, never the objects. Nothing in the program stores through
// these pointers; JUCE's parameter objects are the only writers.

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cmath>
#include <cstdint>

namespace crv
{

using RawValue = std::atomic<float>*;

// One scan bar's twelve parameters, in registration order.
struct BarRefs
{
    RawValue on, mode, x, y, angle, length, segments, threshold, sweep, rate, channel, octave;
};

// One controller slot's four parameters, in registration order.
struct CcRefs
{
    RawValue on, bar, src, num;
};

inline constexpr int numBars = 4;
inline constexpr int numCcSlots = 8;
inline constexpr int numParameters = 142;

// One pointer per parameter, in the order the layout registers them.
// Written once by bindParameterRefs on the constructing thread, before any other thread starts;
// read (one atomic load per value) by the audio, analyser and message threads.
struct ParameterRefs
{
    RawValue videoSync, videoSpeed, videoOffset, videoLoop, videoPlay, scanWidth, scanSmooth, scanHysteresis;

    BarRefs barRefs[numBars];

    RawValue midiOn, midiRoot, midiScale, midiLow, midiHigh, midiPitchSrc, midiVelSrc, midiVelMin, midiVelMax,
        midiTrigger, midiGrid, midiGate, midiMaxpoly, midiThru;

    CcRefs ccRefs[numCcSlots];

    RawValue grOn, grSource, grMode, grFollow, grSize, grDensity, grPitch, grPosition, grSpray, grPanSpread,
        grReverse, grPitchRand, grAttack, grRelease, grGain;
    RawValue modBar, modDensity, modSize, modPosition, modPan, modCutoff, modReso, modDelay, modReverb,
        modPitch;
    RawValue fltOn, fltType, fltCutoff, fltReso;
    RawValue dlyOn, dlyDiv, dlyFeedback, dlyMix, dlyPingpong;
    RawValue revOn, revSize, revDamp, revMix, revShimmer;
    RawValue outGain;
};

static_assert(sizeof(ParameterRefs) == numParameters * sizeof(RawValue),
              "one pointer per parameter, no padding");

void bindParameterRefs(ParameterRefs& refs, juce::AudioProcessorValueTreeState& tree);

// Reading convention shared by every reader of a raw value. A host may hand JUCE's parameters a
// NaN, which they keep; it reads as 0, so that no position, length or index built from it
// leaves its range.
inline float readFloat(const RawValue value) noexcept
{
    const float v = value->load(std::memory_order_relaxed);
    return std::isfinite(v) ? v : 0.0f;
}
inline bool readSwitch(const RawValue value) noexcept { return readFloat(value) >= 0.5f; }
inline int readIndex(const RawValue value) noexcept { return static_cast<int>(std::lround(readFloat(value))); }

// "bar" + (bar + 1) + "_" + name, for a zero-based bar 0..3. Does not check its arguments.
juce::String barParamId(int bar, const char* name);
// "cc" + (slot + 1) + "_" + name, for a zero-based slot 0..7. Does not check its arguments.
juce::String ccParamId(int slot, const char* name);

// Index order of the picture features in every feature array of the system.
enum Feature
{
    Brightness = 0,
    Red,
    Green,
    Blue,
    Hue,
    Saturation,
    Contrast,
    Motion,
    Edges,
    Centroid,
    Activity,
    NumFeatures
};

// The eleven feature names in Feature order; one immutable object, safe from any thread.
const juce::StringArray& getFeatureNames();
// "Bar 1" .. "Bar 4", "All Bars"; index 4 selects all bars together.
const juce::StringArray& getBarChoiceNames();
inline constexpr int allBarsChoice = 4;

struct ScaleDef
{
    const char* name;
    std::uint16_t mask; // bit i set: the note i semitones above the key belongs to the scale
};

inline constexpr int numScales = 19;
extern const ScaleDef scaleTable[numScales];

} // namespace crv
