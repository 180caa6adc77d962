// What each audio block derives from the picture and the parameters: the smoothed features of the
// modulation source bar, the granular settings and the effect settings. The functions read raw
// parameter values only, so the tests give them a block of raw values of their own (including
// values no parameter range admits) instead of a parameter tree.

#include "BlockSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>

namespace
{

using crv::NumFeatures;

// One raw value per parameter, all 0 unless a test sets them.
struct RawParameters
{
    // Held in place for the life of the object: refs points into this array, and because
    // std::atomic cannot be copied the whole struct cannot be copied either, so those pointers
    // cannot end up naming another object's values.
    std::array<std::atomic<float>, crv::numParameters> values;
    crv::ParameterRefs refs{};

    // Gives every parameter its own atomic and hands out the addresses through refs. The tests
    // write through the same refs members that the functions under test read, so any one-to-one
    // assignment of atomics to members works; no test depends on the index order.
    RawParameters()
    {
        std::array<crv::RawValue, crv::numParameters> pointers{};
        for (size_t i = 0; i < values.size(); ++i)
        {
            // The explicit store matters: before C++20 a default-constructed std::atomic<float>
            // holds no defined value, and the tests rely on unset modulation amounts being 0.
            values[i].store(0.0f);
            pointers[i] = &values[i];
        }
        // ParameterRefs is exactly one pointer per parameter (checked where it is declared).
        std::memcpy(&refs, pointers.data(), sizeof(refs));
    }

    // Writes the raw value straight through the pointer, with no range, rounding or normalisation
    // on the way. That is what lets the tests pass values such as a division of -2 or a switch at
    // 0.49.
    static void set(crv::RawValue parameter, float value) { parameter->store(value); }
};

using Features = std::array<float, NumFeatures>;

// The target that smoothModFeatures is expected to fall back to, and the base picture for most
// settings tests. Centroid is 0.5 because position and pan are measured from the centre.
// Brightness is 0, which is not neutral for pitch: with a nonzero modPitch it would shift the
// pitch down, so tests that use this picture for other things leave that amount at 0.
Features neutralFeatures()
{
    Features f{};
    f[crv::Centroid] = 0.5f;
    return f;
}

// The functions take C arrays; the tests keep std::arrays for easy copying.
const float (&asArray(const Features& f))[NumFeatures]
{
    // The result refers to the storage of f itself, not to a copy, so it is valid only as long as
    // f lives.
    return *reinterpret_cast<const float(*)[NumFeatures]>(f.data());
}
// The writable counterpart: smoothModFeatures updates its state in place, and through this
// reference the update lands in the caller's std::array, where the test then compares it.
float (&asArray(Features& f))[NumFeatures] { return *reinterpret_cast<float(*)[NumFeatures]>(f.data()); }

// Steps of 0.01 from one feature to the next make a swapped or shifted feature index visible, not
// only a wrong source.
Features distinctFeatures(float base)
{
    Features f{};
    for (int i = 0; i < NumFeatures; ++i)
        f[static_cast<size_t>(i)] = base + 0.01f * static_cast<float>(i);
    return f;
}

// A snapshot whose four bars and All-Bars record carry different feature values, so that reading
// the wrong one shows.
crv::AnalysisSnapshot snapshotWithDistinctBars()
{
    crv::AnalysisSnapshot s;
    s.hasFrame = true;
    // The bars start at 0.1, 0.25, 0.4 and 0.55, and All Bars at 0.7. With steps of 0.01 inside a
    // bar, the value ranges stay apart as long as there are no more than 15 features.
    for (int b = 0; b < crv::numBars; ++b)
    {
        s.bars[b].readoutValid = true;
        const Features f = distinctFeatures(0.1f + 0.15f * static_cast<float>(b));
        std::copy(f.begin(), f.end(), s.bars[b].features);
    }
    const Features all = distinctFeatures(0.7f);
    std::copy(all.begin(), all.end(), s.allBars);
    return s;
}

// Picks the source by the same numbering as mod_bar, but without clamping: bar must be a valid bar
// index or allBarsChoice, otherwise the read goes past the bars.
Features featuresOf(const crv::AnalysisSnapshot& s, int bar)
{
    Features f{};
    const float* source = bar == crv::allBarsChoice ? s.allBars : s.bars[bar].features;
    std::copy(source, source + NumFeatures, f.begin());
    return f;
}

// Shortest distance on the unit circle.
float circularDistance(float a, float b)
{
    // Both inputs are expected within 0..1. For 0.999 and 0.0 the plain difference is 0.999, but
    // the way through the wrap is 0.001, and the smaller of the two counts.
    const float d = std::abs(a - b);
    return std::min(d, 1.0f - d);
}

// ---- smoothModFeatures ----

TEST(SmoothModFeatures, FirstBlockAfterPrimingCopiesTheChosenBarExactly)
{
    const crv::AnalysisSnapshot snapshot = snapshotWithDistinctBars();
    // The last two cases lie outside the choices: 9 has to clamp to All Bars and -3 to the first
    // bar, instead of indexing out of the array.
    const struct
    {
        int modBar;
        int expectedSource; // bar index, 4 for All Bars
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {9, 4}, {-3, 0}};
    for (const auto& c : cases)
    {
        Features smoothed;
        // A start value that differs clearly from the sources, so that a call which leaves the
        // state alone or only glides towards the target fails the comparison.
        smoothed.fill(0.99f);
        bool primed = false;
        crv::smoothModFeatures(asArray(smoothed), primed, snapshot, c.modBar, 441, 44100.0);
        EXPECT_TRUE(primed) << "mod_bar " << c.modBar;
        // Exact equality is intended: an unprimed call copies the target, so no rounding from a
        // smoothing step may appear.
        EXPECT_EQ(smoothed, featuresOf(snapshot, c.expectedSource)) << "mod_bar " << c.modBar;
    }
}

// Runs each case twice, once unprimed, where the neutral target must appear at once, and once
// primed, where the state must glide to it. A missing frame outweighs a bar whose readout is
// valid.
TEST(SmoothModFeatures, WithoutAReadoutTheTargetIsZeroWithCentredCentroid)
{
    const struct
    {
        const char* what;
        bool hasFrame;
        bool readoutValid;
        int modBar;
    } cases[] = {
        {"bar without readout", true, false, 2},
        {"no frame, bar with readout", false, true, 1},
        {"no frame, All Bars", false, true, crv::allBarsChoice},
    };
    for (const auto& c : cases)
    {
        // The other bars keep their readouts: only the chosen one counts.
        crv::AnalysisSnapshot snapshot = snapshotWithDistinctBars();
        snapshot.hasFrame = c.hasFrame;
        // The All-Bars record has no flag of its own in this test, and its choice number is no
        // valid index into bars, so only real bars get the flag set.
        if (c.modBar != crv::allBarsChoice)
            snapshot.bars[c.modBar].readoutValid = c.readoutValid;

        Features primedResult;
        primedResult.fill(0.3f);
        bool primed = false;
        crv::smoothModFeatures(asArray(primedResult), primed, snapshot, c.modBar, 512, 48000.0);
        EXPECT_EQ(primedResult, neutralFeatures()) << c.what;

        // A primed smoother heads for the same target.
        Features moving;
        moving.fill(0.3f);
        primed = true;
        // Ten seconds in a single call are about 167 time constants of 60 ms, so what remains of
        // the start value is far below the tolerance of 1e-6.
        crv::smoothModFeatures(asArray(moving), primed, snapshot, c.modBar, 48000 * 10, 48000.0);
        for (int f = 0; f < NumFeatures; ++f)
            EXPECT_NEAR(moving[static_cast<size_t>(f)], neutralFeatures()[static_cast<size_t>(f)], 1e-6f)
                << c.what << ", feature " << f;
    }
}

// Checks the size of a single step against the formula worked out in double precision: each
// feature moves by the fraction k of its distance to the target.
TEST(SmoothModFeatures, OneBlockMovesByTheSixtyMillisecondPole)
{
    // 441 samples at 44.1 kHz are 10 ms: k = 1 - exp(-10 / 60).
    const double k = 1.0 - std::exp(-1.0 / 6.0);
    // Guards the test's own arithmetic, so that a slip in the formula for k does not silently
    // become the expectation.
    ASSERT_NEAR(k, 0.1535, 1e-4);

    crv::AnalysisSnapshot snapshot;
    snapshot.hasFrame = true;
    snapshot.bars[1].readoutValid = true;
    Features start{}, target{};
    for (size_t f = 0; f < start.size(); ++f)
    {
        // Start and target run in opposite directions over the index, so the distance is 0.8 -
        // 0.12 f and differs per feature; a step taken with another feature's distance would show.
        start[f] = 0.1f + 0.05f * static_cast<float>(f);
        target[f] = 0.9f - 0.07f * static_cast<float>(f);
    }
    // Hue within half a turn, so that it takes the direct way as well.
    start[crv::Hue] = 0.3f;
    // Hue covers 0.3 in all, so after one block it should stand at 0.3 + 0.3 x 0.1535, about
    // 0.346.
    target[crv::Hue] = 0.6f;
    std::copy(target.begin(), target.end(), snapshot.bars[1].features);

    Features smoothed = start;
    bool primed = true;
    crv::smoothModFeatures(asArray(smoothed), primed, snapshot, 1, 441, 44100.0);
    for (size_t f = 0; f < smoothed.size(); ++f)
    {
        const auto from = static_cast<double>(start[f]);
        const double expected = from + (static_cast<double>(target[f]) - from) * k;
        EXPECT_NEAR(smoothed[f], expected, 1e-6) << "feature " << f;
    }
}

// With 0 samples k = 1 - exp(0) = 0. The state must be primed for this to hold, since an unprimed
// call copies the target whatever the block length, and the All-Bars target is far from the start
// values.
TEST(SmoothModFeatures, AnEmptyBlockDoesNotMove)
{
    const crv::AnalysisSnapshot snapshot = snapshotWithDistinctBars();
    Features smoothed = distinctFeatures(0.2f);
    const Features before = smoothed;
    bool primed = true;
    crv::smoothModFeatures(asArray(smoothed), primed, snapshot, crv::allBarsChoice, 0, 44100.0);
    EXPECT_EQ(smoothed, before);
}

TEST(SmoothModFeatures, HueTakesTheShorterWayRoundTheCircle)
{
    // k = 0.5 exactly when n = ln 2 x 0.06 x rate; choose the rate for a whole n.
    constexpr int n = 1000;
    // About 24,045 Hz. With k = 0.5 the smoothed hue lands halfway along the way it took, so each
    // expected value below is simply the midpoint of the shorter arc.
    const double rate = n / (0.06 * std::log(2.0));

    const struct
    {
        float from, to, expected;
    } cases[] = {
        {0.95f, 0.05f, 0.0f}, // through 0, not back across 0.5
        {0.05f, 0.95f, 0.0f}, // the other way through 0
        {0.9f, 0.2f, 0.05f},  // wraps past 1 and comes out at 0.05
        {0.1f, 0.7f, 0.9f},   // d = 0.6 goes the other way: 0.1 - 0.2
        {0.2f, 0.4f, 0.3f},   // no wrap
        {0.25f, 0.75f, 0.5f}, // exactly half a turn stays direct
    };
    for (const auto& c : cases)
    {
        crv::AnalysisSnapshot snapshot;
        snapshot.hasFrame = true;
        // Only hasFrame and this record are set: All Bars needs no valid readout of a single bar.
        snapshot.allBars[crv::Hue] = c.to;
        Features smoothed{};
        smoothed[crv::Hue] = c.from;
        bool primed = true;
        crv::smoothModFeatures(asArray(smoothed), primed, snapshot, crv::allBarsChoice, n, rate);
        const float hue = smoothed[crv::Hue];
        // Nine decimals, so that a failure message can tell a hue just under 1 from 1 itself.
        const auto what =
            juce::String(c.from) + " -> " + juce::String(c.to) + " gave " + juce::String(hue, 9);
        EXPECT_GE(hue, 0.0f) << what;
        // The range checks are needed beside the distance check: a hue of exactly 1.0 has circular
        // distance 0 from an expected 0.0 and would otherwise pass although it lies outside the
        // half-open range.
        EXPECT_LT(hue, 1.0f) << what;
        EXPECT_LT(circularDistance(hue, c.expected), 1e-5f) << what;
    }
}

// ---- makeGrainSettings ----

// Parameter values away from every clamp, with every modulation amount 0.
void setPlainGrainParameters(RawParameters& p)
{
    // The modulation amounts are not touched here; they are 0 only because the RawParameters
    // constructor made them so. Call this on a fresh object, and set the values a test varies
    // afterwards, or they are overwritten.
    const auto& r = p.refs;
    RawParameters::set(r.grOn, 1.0f);
    RawParameters::set(r.grSource, 1.0f);
    RawParameters::set(r.grMode, 2.0f);
    RawParameters::set(r.grSize, 250.0f);
    RawParameters::set(r.grDensity, 40.0f);
    RawParameters::set(r.grPitch, -7.5f);
    RawParameters::set(r.grPosition, 0.42f);
    RawParameters::set(r.grSpray, 0.33f);
    RawParameters::set(r.grPanSpread, 0.6f);
    RawParameters::set(r.grReverse, 0.25f);
    RawParameters::set(r.grPitchRand, 3.5f);
    RawParameters::set(r.grAttack, 80.0f);
    RawParameters::set(r.grRelease, 1500.0f);
    // In decibels, so 0 here means a gain factor of 1, not silence.
    RawParameters::set(r.grGain, 0.0f);
}

TEST(MakeGrainSettings, WithoutModulationTheSettingsAreTheParameters)
{
    RawParameters p;
    setPlainGrainParameters(p);
    // A picture far from neutral: with all amounts 0 it must not matter.
    Features f{};
    // If an amount were ignored, these would show clearly: activity would multiply density and
    // size, the centroid would push position and pan to the right, and the low brightness would
    // pull the pitch down.
    f[crv::Activity] = 0.9f;
    f[crv::Centroid] = 0.95f;
    f[crv::Brightness] = 0.05f;

    const crv::GrainSettings s = crv::makeGrainSettings(p.refs, asArray(f));
    EXPECT_TRUE(s.on);
    EXPECT_EQ(s.source, 1);
    EXPECT_EQ(s.mode, 2);
    EXPECT_FLOAT_EQ(s.sizeMs, 250.0f);
    EXPECT_FLOAT_EQ(s.density, 40.0f);
    EXPECT_FLOAT_EQ(s.pitch, -7.5f);
    EXPECT_FLOAT_EQ(s.position, 0.42f);
    EXPECT_FLOAT_EQ(s.spray, 0.33f);
    // The expected pan consists of modulation alone, so with modPan at 0 it is centred; panSpread
    // is passed on separately.
    EXPECT_FLOAT_EQ(s.pan, 0.0f);
    EXPECT_FLOAT_EQ(s.panSpread, 0.6f);
    EXPECT_FLOAT_EQ(s.reverse, 0.25f);
    EXPECT_FLOAT_EQ(s.pitchRandom, 3.5f);
    EXPECT_FLOAT_EQ(s.attackMs, 80.0f);
    EXPECT_FLOAT_EQ(s.releaseMs, 1500.0f);
    EXPECT_FLOAT_EQ(s.gain, 1.0f);
}

TEST(MakeGrainSettings, SwitchesAndChoicesFollowTheReadingConvention)
{
    const struct
    {
        float grOn, grSource, grMode;
        bool on;
        int source, mode;
    } cases[] = {
        {0.5f, 0.49f, 0.51f, true, 0, 1},
        {0.49f, 0.6f, 1.49f, false, 1, 1},
        {1.0f, 0.0f, 1.5f, true, 0, 2},
    };
    for (const auto& c : cases)
    {
        RawParameters p;
        setPlainGrainParameters(p);
        RawParameters::set(p.refs.grOn, c.grOn);
        RawParameters::set(p.refs.grSource, c.grSource);
        RawParameters::set(p.refs.grMode, c.grMode);
        const Features f = neutralFeatures();
        const crv::GrainSettings s = crv::makeGrainSettings(p.refs, asArray(f));
        EXPECT_EQ(s.on, c.on) << "gr_on " << c.grOn;
        EXPECT_EQ(s.source, c.source) << "gr_source " << c.grSource;
        EXPECT_EQ(s.mode, c.mode) << "gr_mode " << c.grMode;
    }
}

// Density is multiplied by 2^(4 A m) and size by 2^(3 A m), with A the activity and m the amount.
// The clamp comes after the modulation: density 200 at full activity and amount would be 3,200 and
// ends at 400, size 20 with amount -1 would be 2.5 and ends at 5. The last two cases show that the
// clamp also applies when nothing is modulated.
TEST(MakeGrainSettings, ActivityScalesDensityAndSizeInOctavesThenClamps)
{
    const struct
    {
        const char* what;
        float activity, modDensity, modSize, density, size;
        float expectedDensity, expectedSize;
    } cases[] = {
        {"no activity", 0.0f, 1.0f, 1.0f, 25.0f, 120.0f, 25.0f, 120.0f},
        {"full activity, half amount: 2^2", 1.0f, 0.5f, 0.0f, 25.0f, 120.0f, 100.0f, 120.0f},
        {"quarter activity, full amount: 2^1", 0.25f, 1.0f, 0.0f, 25.0f, 120.0f, 50.0f, 120.0f},
        {"negative amount halves", 0.5f, -0.5f, 0.0f, 25.0f, 120.0f, 12.5f, 120.0f},
        {"size by 2^(3 A m)", 1.0f, 0.0f, 1.0f / 3.0f, 25.0f, 120.0f, 25.0f, 240.0f},
        {"size shrinks", 1.0f, 0.0f, -2.0f / 3.0f, 25.0f, 120.0f, 25.0f, 30.0f},
        {"density above 400 clamps", 1.0f, 1.0f, 0.0f, 200.0f, 120.0f, 400.0f, 120.0f},
        {"density below 0.5 clamps", 1.0f, -1.0f, 0.0f, 1.0f, 120.0f, 0.5f, 120.0f},
        {"size above 2000 clamps", 1.0f, 0.0f, 1.0f, 25.0f, 1000.0f, 25.0f, 2000.0f},
        {"size below 5 clamps", 1.0f, 0.0f, -1.0f, 25.0f, 20.0f, 25.0f, 5.0f},
        {"unmodulated values outside the ranges clamp", 0.0f, 0.0f, 0.0f, 0.1f, 3000.0f, 0.5f, 2000.0f},
        {"unmodulated values outside the ranges clamp", 0.0f, 0.0f, 0.0f, 900.0f, 1.0f, 400.0f, 5.0f},
    };
    for (const auto& c : cases)
    {
        RawParameters p;
        setPlainGrainParameters(p);
        RawParameters::set(p.refs.grDensity, c.density);
        RawParameters::set(p.refs.grSize, c.size);
        RawParameters::set(p.refs.modDensity, c.modDensity);
        RawParameters::set(p.refs.modSize, c.modSize);
        Features f = neutralFeatures();
        f[crv::Activity] = c.activity;
        const crv::GrainSettings s = crv::makeGrainSettings(p.refs, asArray(f));
        // The tolerance is relative because the expected densities reach from 0.5 to 400.
        EXPECT_NEAR(s.density, c.expectedDensity, 1e-4f * c.expectedDensity) << c.what;
        EXPECT_NEAR(s.sizeMs, c.expectedSize, 1e-4f * c.expectedSize) << c.what;
    }
}

// The offset is (2 C - 1) times the amount, so it runs from -m at the left edge to +m at the
// right. For centroid 0.75 and amount -0.2 it is 0.5 x -0.2 = -0.1, which takes position 0.5 to
// 0.4. Position is then clamped to 0..1.
TEST(MakeGrainSettings, CentroidMovesPositionAndPanAroundTheCentre)
{
    const struct
    {
        const char* what;
        float centroid, modPosition, modPan, position;
        float expectedPosition, expectedPan;
    } cases[] = {
        {"centred picture", 0.5f, 1.0f, 1.0f, 0.3f, 0.3f, 0.0f},
        {"right edge", 1.0f, 0.3f, 0.5f, 0.3f, 0.6f, 0.5f},
        {"left edge", 0.0f, 0.3f, 0.5f, 0.3f, 0.0f, -0.5f},
        {"negative amounts reverse", 0.75f, -0.2f, -1.0f, 0.5f, 0.4f, -0.5f},
        {"position clamps at 1, pan reaches 1", 1.0f, 1.0f, 1.0f, 0.8f, 1.0f, 1.0f},
        {"position clamps at 0, pan reaches -1", 0.0f, 1.0f, 1.0f, 0.2f, 0.0f, -1.0f},
    };
    for (const auto& c : cases)
    {
        RawParameters p;
        setPlainGrainParameters(p);
        RawParameters::set(p.refs.grPosition, c.position);
        RawParameters::set(p.refs.modPosition, c.modPosition);
        RawParameters::set(p.refs.modPan, c.modPan);
        Features f = neutralFeatures();
        f[crv::Centroid] = c.centroid;
        const crv::GrainSettings s = crv::makeGrainSettings(p.refs, asArray(f));
        EXPECT_NEAR(s.position, c.expectedPosition, 1e-6f) << c.what;
        EXPECT_NEAR(s.pan, c.expectedPan, 1e-6f) << c.what;
    }
}

// The shift is 12 (2 B - 1) m semitones. Brightness 1 at full amount takes 24 to 36, and that
// value must come through as it is, so code that uses the pitch has to cope with more than the
// unmodulated settings suggest.
TEST(MakeGrainSettings, BrightnessMovesPitchWithoutAClamp)
{
    const struct
    {
        float brightness, modPitch, pitch, expected;
    } cases[] = {
        {0.5f, 1.0f, 5.0f, 5.0f},   {1.0f, 1.0f, 0.0f, 12.0f},    {0.0f, 0.5f, 24.0f, 18.0f},
        {1.0f, 1.0f, 24.0f, 36.0f}, {0.0f, 1.0f, -24.0f, -36.0f}, {0.75f, -1.0f, 0.0f, -6.0f},
    };
    for (const auto& c : cases)
    {
        RawParameters p;
        setPlainGrainParameters(p);
        RawParameters::set(p.refs.grPitch, c.pitch);
        RawParameters::set(p.refs.modPitch, c.modPitch);
        Features f = neutralFeatures();
        f[crv::Brightness] = c.brightness;
        const crv::GrainSettings s = crv::makeGrainSettings(p.refs, asArray(f));
        EXPECT_NEAR(s.pitch, c.expected, 1e-5f) << "B " << c.brightness << ", amount " << c.modPitch;
    }
}

// At -100 dB the formula alone would still give 1e-5; the result is cut to exactly 0 there, while
// -99.9 dB keeps its small gain.
TEST(DecibelsToGain, TenToTheDecibelsOverTwentyAndSilenceFromMinusOneHundred)
{
    const struct
    {
        float decibels;
        double expected;
    } cases[] = {
        {0.0f, 1.0},         {-6.0f, 0.501187234},    {-48.0f, 0.00398107171},
        {12.0f, 3.98107171}, {-99.9f, 1.01157945e-5}, {-100.0f, 0.0},
        {-150.0f, 0.0},
    };
    for (const auto& c : cases)
    {
        // Scaling the tolerance by the expected value does two things: it tells the tiny gain at
        // -99.9 dB from 0, and for the silent cases it shrinks to 0, so only an exact 0 passes.
        EXPECT_NEAR(crv::decibelsToGain(c.decibels), c.expected, 1e-5 * c.expected) << c.decibels << " dB";

        RawParameters p;
        setPlainGrainParameters(p);
        RawParameters::set(p.refs.grGain, c.decibels);
        const Features f = neutralFeatures();
        EXPECT_NEAR(crv::makeGrainSettings(p.refs, asArray(f)).gain, c.expected, 1e-5 * c.expected)
            << "gr_gain " << c.decibels;
    }
}

// ---- makeEffectSettings ----

TEST(MakeEffectSettings, RednessDrivesTheDelaySendAndBluenessTheReverbSend)
{
    // The sum is mix + amount x colour offset, clamped to 0..1. Orange has redness 2 (0.6 - 0.3) =
    // 0.6, so a mix of 0.2 with amount 0.5 gives 0.2 + 0.3 = 0.5. Its blueness would be -0.6 and
    // counts as 0, which leaves the reverb mix at its parameter value.
    const struct
    {
        const char* what;
        float red, green, blue;
        float dlyMix, modDelay, revMix, modReverb;
        float expectedSend, expectedReverbMix;
    } cases[] = {
        // redness = clamp(2 (R - (G + B) / 2)), blueness = clamp(2 (B - (R + G) / 2))
        {"grey has neither", 0.5f, 0.5f, 0.5f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f},
        {"pure red saturates redness at 1", 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.0f},
        {"orange", 0.6f, 0.4f, 0.2f, 0.0f, 1.0f, 0.0f, 1.0f, 0.6f, 0.0f},
        {"blue", 0.1f, 0.2f, 0.5f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.7f},
        {"amounts scale the offsets", 0.6f, 0.4f, 0.2f, 0.2f, 0.5f, 0.25f, 0.3f, 0.5f, 0.25f},
        {"send clamps at 1", 0.6f, 0.4f, 0.2f, 0.5f, 1.0f, 0.9f, 1.0f, 1.0f, 0.9f},
        {"negative amounts clamp at 0", 0.1f, 0.2f, 0.5f, 0.2f, 1.0f, 0.3f, -1.0f, 0.2f, 0.0f},
    };
    for (const auto& c : cases)
    {
        // The effect switches stay at 0 in this test, so it also requires the send and the mix to
        // be worked out while the effects are off.
        RawParameters p;
        RawParameters::set(p.refs.dlyMix, c.dlyMix);
        RawParameters::set(p.refs.modDelay, c.modDelay);
        RawParameters::set(p.refs.revMix, c.revMix);
        RawParameters::set(p.refs.modReverb, c.modReverb);
        Features f = neutralFeatures();
        f[crv::Red] = c.red;
        f[crv::Green] = c.green;
        f[crv::Blue] = c.blue;
        const crv::EffectSettings e = crv::makeEffectSettings(p.refs, asArray(f), 120.0);
        EXPECT_NEAR(e.delaySend, c.expectedSend, 1e-6f) << c.what;
        EXPECT_NEAR(e.reverbMix, c.expectedReverbMix, 1e-6f) << c.what;
    }
}

// The factor is 2^(4 m (2 H - 1) min(1, 2 S)). Hue 0.75 with amount -1 and full saturation gives
// 2^-2, so 1,000 Hz becomes 250 Hz. The saturation term fades the sweep out towards grey, where
// the hue says little.
TEST(MakeEffectSettings, HueSweepsTheCutoffByUpToFourOctavesScaledBySaturation)
{
    const struct
    {
        const char* what;
        float cutoff, modCutoff, hue, saturation;
        float expected;
    } cases[] = {
        {"hue 0.5 leaves it", 1000.0f, 1.0f, 0.5f, 1.0f, 1000.0f},
        {"hue 1: four octaves up", 1000.0f, 1.0f, 1.0f, 1.0f, 16000.0f},
        {"hue 0: four octaves down", 1000.0f, 1.0f, 0.0f, 1.0f, 62.5f},
        {"grey leaves it", 1000.0f, 1.0f, 0.0f, 0.0f, 1000.0f},
        {"saturation 0.25: half the swing", 1000.0f, 1.0f, 1.0f, 0.25f, 4000.0f},
        {"saturation 0.5: full swing", 1000.0f, 1.0f, 1.0f, 0.5f, 16000.0f},
        {"saturation above 0.5: still full swing", 1000.0f, 1.0f, 1.0f, 0.9f, 16000.0f},
        {"negative amount reverses", 1000.0f, -1.0f, 0.75f, 1.0f, 250.0f},
        {"half amount", 1000.0f, 0.5f, 1.0f, 1.0f, 4000.0f},
        {"not clamped here", 20000.0f, 1.0f, 1.0f, 1.0f, 320000.0f},
    };
    for (const auto& c : cases)
    {
        RawParameters p;
        RawParameters::set(p.refs.fltCutoff, c.cutoff);
        RawParameters::set(p.refs.modCutoff, c.modCutoff);
        Features f = neutralFeatures();
        f[crv::Hue] = c.hue;
        f[crv::Saturation] = c.saturation;
        const crv::EffectSettings e = crv::makeEffectSettings(p.refs, asArray(f), 120.0);
        EXPECT_NEAR(e.cutoff, c.expected, 1e-5f * c.expected) << c.what;
    }
}

// Resonance is the parameter plus amount x saturation, clamped afterwards: 0.4 + 1.0 x 0.25 =
// 0.65, while 0.9 + 0.5 ends at 1 and 0.1 - 0.5 at 0.
TEST(MakeEffectSettings, SaturationAddsToTheResonanceWithinZeroToOne)
{
    const struct
    {
        float reso, modReso, saturation, expected;
    } cases[] = {
        {0.15f, 0.2f, 1.0f, 0.35f}, {0.15f, 0.2f, 0.0f, 0.15f}, {0.9f, 0.5f, 1.0f, 1.0f},
        {0.1f, -0.5f, 1.0f, 0.0f},  {0.4f, 1.0f, 0.25f, 0.65f},
    };
    for (const auto& c : cases)
    {
        RawParameters p;
        RawParameters::set(p.refs.fltReso, c.reso);
        RawParameters::set(p.refs.modReso, c.modReso);
        Features f = neutralFeatures();
        f[crv::Saturation] = c.saturation;
        EXPECT_NEAR(crv::makeEffectSettings(p.refs, asArray(f), 120.0).resonance, c.expected, 1e-6f)
            << "reso " << c.reso << ", amount " << c.modReso << ", S " << c.saturation;
    }
}

// The time is the note length in quarter notes x 60 / bpm, with the tempo raised to at least 20
// and the result capped at 3.99 s. A dotted eighth is 0.75 quarters, so at 120 bpm it lasts 0.75 x
// 0.5 = 0.375 s. The tempo floor also keeps a tempo of 0 from dividing by zero, and the cap stays
// below the four seconds that the delay lines of EffectChain hold.
TEST(MakeEffectSettings, DelayTimeFollowsTheHostTempo)
{
    const struct
    {
        const char* what;
        float division;
        double bpm;
        double expected;
    } cases[] = {
        {"1/8D at 120 bpm", 4.0f, 120.0, 0.375},
        {"1/2 at 25 bpm would be 4.8 s", 0.0f, 25.0, 3.99},
        {"1/4 at 10 bpm counts as 20 bpm", 1.0f, 10.0, 3.0},
        {"1/4 at 0 bpm counts as 20 bpm", 1.0f, 0.0, 3.0},
        {"1/2 at 120 bpm", 0.0f, 120.0, 1.0},
        {"1/4D at 90 bpm", 2.0f, 90.0, 1.0},
        {"1/8 at 120 bpm", 3.0f, 120.0, 0.25},
        {"1/8T at 120 bpm", 5.0f, 120.0, 1.0 / 6.0},
        {"1/16 at 120 bpm", 6.0f, 120.0, 0.125},
        {"1/16D at 120 bpm", 7.0f, 120.0, 0.1875},
        {"1/16T at 60 bpm", 8.0f, 60.0, 1.0 / 6.0},
        {"choice rounds", 3.6f, 120.0, 0.375},
        {"choice above the list clamps to 1/16T", 12.0f, 60.0, 1.0 / 6.0},
        {"choice below the list clamps to 1/2", -2.0f, 120.0, 1.0},
    };
    for (const auto& c : cases)
    {
        RawParameters p;
        RawParameters::set(p.refs.dlyDiv, c.division);
        const Features f = neutralFeatures();
        // This tolerance is too tight for single precision: 1/6 s held as a float would already
        // miss it, so the time has to be computed and kept as a double.
        EXPECT_NEAR(crv::makeEffectSettings(p.refs, asArray(f), c.bpm).delayTime, c.expected, 1e-12)
            << c.what;
    }
}

// Covers the fields that no picture feature influences. Each plain value is different, so two
// fields wired to each other's parameter would show.
TEST(MakeEffectSettings, SwitchesAndPlainValuesPassThrough)
{
    RawParameters p;
    const auto& r = p.refs;
    RawParameters::set(r.fltOn, 0.5f);
    // Rounds to 2; cutting off the decimals would give 1.
    RawParameters::set(r.fltType, 1.6f);
    RawParameters::set(r.dlyOn, 0.49f);
    RawParameters::set(r.dlyFeedback, 1.3f); // the chain clamps it, not the settings
    RawParameters::set(r.dlyPingpong, 1.0f);
    RawParameters::set(r.revOn, 1.0f);
    RawParameters::set(r.revSize, 0.81f);
    RawParameters::set(r.revDamp, 0.27f);
    RawParameters::set(r.revShimmer, 0.64f);
    const Features f = neutralFeatures();
    const crv::EffectSettings e = crv::makeEffectSettings(r, asArray(f), 120.0);
    EXPECT_TRUE(e.filterOn);
    EXPECT_EQ(e.filterType, 2);
    EXPECT_FALSE(e.delayOn);
    // A value above 1 must survive here; the limit of 0.95 is applied in EffectChain, whose own
    // tests check it.
    EXPECT_FLOAT_EQ(e.feedback, 1.3f);
    EXPECT_TRUE(e.pingPong);
    EXPECT_TRUE(e.reverbOn);
    EXPECT_FLOAT_EQ(e.roomSize, 0.81f);
    EXPECT_FLOAT_EQ(e.damping, 0.27f);
    EXPECT_FLOAT_EQ(e.shimmer, 0.64f);
}

} // namespace
