// One scan bar on frames with known content. Most cases use a 65 x 9 strip: a full-width bar along
// row 4 with 16 segments spans 64 pixels, so each segment owns columns 4j .. 4j+3, takes its two
// samples along the bar at columns 4j+1 and 4j+3 (A = trunc(64 / 16 * 0.5) = 2) exactly on pixel
// centres, and puts its edge taps on columns 4j and 4j+4 and rows 2 and 6. Expected values are
// worked out from those positions, not read back from the analysis.

#include "BarAnalysis.h"
#include "AnalyserTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace
{

// Test names from the case tables.
struct CaseName
{
    // Being a template, one functor serves each suite whose case type has a name member.
    // GoogleTest wants these names unique within a suite and made of letters, digits or
    // underscores, so keep spaces out of the tables.
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& tested) const
    {
        return tested.param.name;
    }
};

using crv::BarSnapshot;
using crv::BarTracker;
using crv::VideoFrame;
using crv::testing::argb;
using crv::testing::grey;
using crv::testing::makeFrame;
using crv::testing::referenceLuma;
using crv::testing::TestParameters;
using crv::testing::uniformFrame;

constexpr double pi = 3.14159265358979323846;
// Normalised positions scale by size - 1. With 65 columns a bar of length 1 covers 64 pixels,
// which divides evenly into 16 segments of 4; with 9 rows, y = 0.5 falls exactly on row 4.
// Changing either size invalidates the expected columns and rows below.
constexpr int stripWidth = 65;
constexpr int stripHeight = 9;

// Strip whose colour depends only on the segment (of 16) that owns the column.
VideoFrame segmentStrip(const std::function<std::uint32_t(int segment)>& colourOf)
{
    // Column 64 would give 64 / 4 = 16, one past the last segment, so it is joined to segment 15.
    return makeFrame(stripWidth, stripHeight, [&](int x, int) { return colourOf(std::min(x / 4, 15)); });
}

// The share of the old value that survives a pass of dt seconds. The setting is the share kept
// over 1/60 s: 0.5 over 10 ms gives 0.5^0.6 = 0.660, so 0.340 of the new value comes in. A setting
// of 0 gives 0 for any positive dt, which means no smoothing.
double pole(double smooth, double dt) { return std::pow(smooth, 60.0 * dt); }

// Keeps one tracker and one snapshot across the passes of a test, so each pass starts from the
// state the last one left. GoogleTest builds a new fixture for each test, so nothing carries over
// between tests.
class BarAnalysis : public ::testing::Test
{
protected:
    // Bars are off by default in TestParameters, and a bar that is off gives no readout.
    BarAnalysis() { TestParameters::set(bar().on, 1.0f); }

    crv::BarRefs& bar() { return params.bar(0); }
    void set(crv::RawValue ref, float value) { TestParameters::set(ref, value); }

    // The returned reference is to out, which the next pass overwrites: copy a value before
    // passing again if it is needed for comparison. The clock stays at 0 unless given, so even a
    // sweeping bar stands still by default.
    const BarSnapshot& pass(const VideoFrame* frame, double dt = 0.01, const VideoFrame* reference = nullptr,
                            double clock = 0.0)
    {
        crv::analyseBar(params.refs, 0, tracker, clock, frame, reference, dt, out);
        return out;
    }
    const BarSnapshot& pass(const VideoFrame& frame, double dt = 0.01) { return pass(&frame, dt); }

    TestParameters params;
    BarTracker tracker;
    BarSnapshot out;
};

// --- Geometry ---------------------------------------------------------------------------------

struct GeometryCase
{
    // The fields are the sweep settings and clock in seconds, then the centre, angle in degrees
    // and length, then the expected end points. Positions are normalised, 0 to 1 across the
    // picture, and may lie outside it.
    const char* name;
    float sweep, rate;
    double clock;
    float x, y, angle, length;
    float x1, y1, x2, y2;
};

class BarGeometry : public ::testing::TestWithParam<GeometryCase>
{
};

// The phase is the fractional part of clock x rate. SweepHLate: 3.9 x 0.5 = 1.95, phase 0.95, so
// the centre is x = 0.95 and half of length 0.2 either side gives 0.85 and 1.05. Ping-pong folds
// the same phase to 1 - |2 x 0.95 - 1| = 0.1, giving 0 and 0.2. A negative clock wraps upward:
// -0.25 becomes 0.75.
TEST_P(BarGeometry, EndPointsFollowSweepAndClock)
{
    const auto& c = GetParam();
    TestParameters params;
    auto& bar = params.bar(0);
    TestParameters::set(bar.sweep, c.sweep);
    TestParameters::set(bar.rate, c.rate);
    TestParameters::set(bar.x, c.x);
    TestParameters::set(bar.y, c.y);
    TestParameters::set(bar.angle, c.angle);
    TestParameters::set(bar.length, c.length);

    // No case expects -9, so an output that is left unwritten fails the checks.
    float x1 = -9, y1 = -9, x2 = -9, y2 = -9;
    crv::computeBarEndpoints(bar, c.clock, x1, y1, x2, y2);
    EXPECT_NEAR(x1, c.x1, 1e-5);
    EXPECT_NEAR(y1, c.y1, 1e-5);
    EXPECT_NEAR(x2, c.x2, 1e-5);
    EXPECT_NEAR(y2, c.y2, 1e-5);
}

// Centre and direction from the sweep, then end points half a length either side:
// cos/sin of 120 degrees are -0.5 / 0.8660254, of -45 degrees 0.7071068 / -0.7071068.
INSTANTIATE_TEST_SUITE_P(
    Sweeps, BarGeometry,
    ::testing::Values(
        GeometryCase{"SweepHHalfTurn", 1, 0.5f, 3.0, 0.2f, 0.3f, 0, 0.2f, 0.4f, 0.3f, 0.6f, 0.3f},
        GeometryCase{"SweepHLate", 1, 0.5f, 3.9, 0.2f, 0.3f, 0, 0.2f, 0.85f, 0.3f, 1.05f, 0.3f},
        GeometryCase{"SweepHNegativeClock", 1, 0.5f, -0.5, 0.2f, 0.3f, 0, 0.2f, 0.65f, 0.3f, 0.85f, 0.3f},
        GeometryCase{"PingPongHFalling", 3, 0.5f, 3.9, 0.2f, 0.3f, 0, 0.2f, 0.0f, 0.3f, 0.2f, 0.3f},
        GeometryCase{"PingPongHRising", 3, 0.5f, 0.4, 0.2f, 0.3f, 0, 0.2f, 0.3f, 0.3f, 0.5f, 0.3f},
        GeometryCase{"SweepV", 2, 0.5f, 3.9, 0.2f, 0.7f, 0, 0.2f, 0.1f, 0.95f, 0.3f, 0.95f},
        GeometryCase{"PingPongV", 4, 0.5f, 3.9, 0.2f, 0.7f, 0, 0.2f, 0.1f, 0.1f, 0.3f, 0.1f},
        GeometryCase{"RotateQuarterTurn", 5, 0.25f, 1.0, 0.5f, 0.5f, 0, 0.4f, 0.5f, 0.3f, 0.5f, 0.7f},
        GeometryCase{"RotateFromTilted", 5, 0.25f, 1.0, 0.5f, 0.5f, 30, 0.4f, 0.6f, 0.3267949f, 0.4f,
                     0.6732051f},
        GeometryCase{"RotateNegativeClock", 5, 0.25f, -1.0, 0.5f, 0.5f, 0, 0.4f, 0.5f, 0.7f, 0.5f, 0.3f},
        GeometryCase{"StaticFullWidth", 0, 0.5f, 3.9, 0.5f, 0.5f, 0, 1.0f, 0.0f, 0.5f, 1.0f, 0.5f},
        GeometryCase{"StaticPositiveAngleTurnsDown", 0, 0.5f, 3.9, 0.25f, 0.5f, 90, 0.5f, 0.25f, 0.25f, 0.25f,
                     0.75f},
        GeometryCase{"StaticNegativeAngle", 0, 0.5f, 0.0, 0.5f, 0.5f, -45, 1.0f, 0.1464466f, 0.8535534f,
                     0.8535534f, 0.1464466f},
        GeometryCase{"UnknownSweepActsStatic", 6, 0.5f, 3.9, 0.2f, 0.7f, 0, 0.2f, 0.1f, 0.7f, 0.3f, 0.7f},
        GeometryCase{"NegativeSweepActsStatic", -1, 0.5f, 3.9, 0.2f, 0.7f, 0, 0.2f, 0.1f, 0.7f, 0.3f, 0.7f},
        GeometryCase{"SweepValueIsRounded", 1.4f, 0.5f, 3.9, 0.2f, 0.3f, 0, 0.2f, 0.85f, 0.3f, 1.05f, 0.3f}),
    CaseName());

TEST_F(BarAnalysis, WritesGeometryAndCountOfItsOwnBarEvenWhenOff)
{
    // Uses bar 2 so that reading the wrong bar shows: bar 0 has the defaults and would give end
    // points 0 and 1 and 16 segments.
    auto& third = params.bar(2);
    set(third.on, 0.0f);
    set(third.x, 0.3f);
    set(third.length, 0.4f);
    set(third.segments, 20.0f);
    const auto frame = uniformFrame(stripWidth, stripHeight, grey(200));

    crv::analyseBar(params.refs, 2, tracker, 0.0, &frame, nullptr, 0.01, out);
    EXPECT_FALSE(out.active);
    EXPECT_FALSE(out.readoutValid);
    EXPECT_EQ(out.segmentCount, 20);
    EXPECT_NEAR(out.x1, 0.1f, 1e-6);
    EXPECT_NEAR(out.x2, 0.5f, 1e-6);
}

struct CountCase
{
    // The raw value is stored as it is, so it can lie outside the range the analysis accepts.
    float raw;
    int expected;
};

class SegmentCount : public ::testing::TestWithParam<CountCase>
{
};

// The white frame has brightness 1, well above the default threshold of 0.5, so an open gate shows
// that the segment was really measured. Checking up to the clamped count proves that the added or
// kept segments are filled in as well.
TEST_P(SegmentCount, IsRoundedAndClamped)
{
    TestParameters params;
    TestParameters::set(params.bar(0).on, 1.0f);
    TestParameters::set(params.bar(0).segments, GetParam().raw);
    BarTracker tracker;
    BarSnapshot out;
    const auto frame = uniformFrame(stripWidth, stripHeight, grey(255));
    crv::analyseBar(params.refs, 0, tracker, 0.0, &frame, nullptr, 0.01, out);
    EXPECT_EQ(out.segmentCount, GetParam().expected);
    // The tracker remembers the count it was last used with; a later change of count is what
    // restarts its smoothing and gates.
    EXPECT_EQ(tracker.segmentCount, GetParam().expected);
    for (int j = 0; j < out.segmentCount; ++j)
        EXPECT_TRUE(out.segments[j].gate) << "segment " << j;
}

// Rounding goes to the nearest whole number, 12.4 to 12 and 12.6 to 13, and the result is held
// between 4 and 64. So 2 and -5 both give 4, and 100 gives 64.
INSTANTIATE_TEST_SUITE_P(Counts, SegmentCount,
                         ::testing::Values(CountCase{2, 4}, CountCase{-5, 4}, CountCase{4, 4},
                                           CountCase{12.4f, 12}, CountCase{12.6f, 13}, CountCase{64, 64},
                                           CountCase{100, 64}));

// --- Sampling and colour helpers --------------------------------------------------------------

struct BilinearCase
{
    float x, y;
    bool inside;
    // Compared for accepted points alone; the zeros in the rejected rows have no effect.
    double red, green, blue; // 0..255 before scaling
};

class Bilinear : public ::testing::TestWithParam<BilinearCase>
{
};

// 3 x 2 frame; red: 0 100 40 / 200 50 80, green is 255 - red, blue 7 everywhere.
TEST_P(Bilinear, BlendsFourPixelsOrRejectsThePoint)
{
    // Indexed as [y][x]. Neighbours differ along both axes and no two entries are equal, so mixing
    // up rows and columns or picking a wrong neighbour changes the result.
    const int reds[2][3] = {{0, 100, 40}, {200, 50, 80}};
    const auto frame = makeFrame(3, 2,
                                 [&](int x, int y)
                                 {
                                     const int r = reds[y][x];
                                     // Green runs opposite to red and blue is constant, so swapped
                                     // channels cannot pass: at (0.25, 0.5) red is 93.75 and green
                                     // 255 - 93.75 = 161.25.
                                     return argb(r, 255 - r, 7);
                                 });
    const auto& c = GetParam();
    float r = -1, g = -1, b = -1;
    EXPECT_EQ(crv::sampleBilinear(frame, c.x, c.y, r, g, b), c.inside);
    // The contents of the outputs are left open for a rejected point, so they are not checked.
    if (!c.inside)
        return;
    EXPECT_NEAR(r, c.red / 255.0, 1e-5);
    EXPECT_NEAR(g, c.green / 255.0, 1e-5);
    EXPECT_NEAR(b, c.blue / 255.0, 1e-5);
}

// Comparisons with NaN are false, so a range check written as "x < 0 or x > width - 1" would let
// it through and use it as a pixel index. The point has to be accepted by a test that NaN fails.
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

// (0.25, 0.5): top 0 + 100 * 0.25 = 25, bottom 200 - 150 * 0.25 = 162.5, mixed 93.75.
// (1.5, 1): bottom row only, 50 + 30 * 0.5 = 65. (2, 1): the last pixel itself.
INSTANTIATE_TEST_SUITE_P(
    Points, Bilinear,
    ::testing::Values(BilinearCase{0, 0, true, 0, 255, 7}, BilinearCase{0.25f, 0.5f, true, 93.75, 161.25, 7},
                      BilinearCase{1.5f, 1.0f, true, 65, 190, 7}, BilinearCase{2.0f, 1.0f, true, 80, 175, 7},
                      BilinearCase{1.0f, 0.0f, true, 100, 155, 7}, BilinearCase{-0.01f, 0.5f, false, 0, 0, 0},
                      BilinearCase{0.5f, -0.01f, false, 0, 0, 0}, BilinearCase{2.01f, 0.5f, false, 0, 0, 0},
                      BilinearCase{0.5f, 1.01f, false, 0, 0, 0},
                      BilinearCase{notANumber, 0.5f, false, 0, 0, 0},
                      BilinearCase{0.5f, notANumber, false, 0, 0, 0}));

struct HsvCase
{
    // Channels and results run from 0 to 1, and hue is a fraction of a full turn: green is 1/3,
    // not 120.
    float r, g, b;
    float hue, saturation, value;
};

class Hsv : public ::testing::TestWithParam<HsvCase>
{
};

// Ties matter because the formula depends on which channel counts as the largest. For (0.5, 0.25,
// 0.5) red wins over blue: ((0.25 - 0.5) / 0.25 + 6) / 6 = 5/6. Grey and black have no spread
// between channels, where the division would fail, and must give hue 0 and saturation 0.
TEST_P(Hsv, HexconeHueWithRedTestedFirst)
{
    const auto& c = GetParam();
    float h = -1, s = -1, v = -1;
    crv::rgbToHsv(c.r, c.g, c.b, h, s, v);
    EXPECT_NEAR(h, c.hue, 1e-6);
    EXPECT_NEAR(s, c.saturation, 1e-6);
    EXPECT_NEAR(v, c.value, 1e-6);
}

// (1, 0, 0.5): red is max and blue > green, ((0 - 0.5) / 1 + 6) / 6 = 11/12.
// (1, 1, 0): red and green tie, red wins: (1 - 0) / 1 / 6 = 1/6.
// (0.2, 0.4, 0.4): green and blue tie, green wins: ((0.4 - 0.2) / 0.2 + 2) / 6 = 1/2.
INSTANTIATE_TEST_SUITE_P(Colours, Hsv,
                         ::testing::Values(HsvCase{1, 0, 0, 0, 1, 1}, HsvCase{0, 1, 0, 1.0f / 3, 1, 1},
                                           HsvCase{0, 0, 1, 2.0f / 3, 1, 1}, HsvCase{1, 0, 1, 5.0f / 6, 1, 1},
                                           HsvCase{1, 0, 0.5f, 11.0f / 12, 1, 1},
                                           HsvCase{1, 1, 0, 1.0f / 6, 1, 1},
                                           HsvCase{0.2f, 0.4f, 0.4f, 0.5f, 0.5f, 0.4f},
                                           HsvCase{0.5f, 0.25f, 0.5f, 5.0f / 6, 0.5f, 0.5f},
                                           HsvCase{0.5f, 0.5f, 0.5f, 0, 0, 0.5f}, HsvCase{0, 0, 0, 0, 0, 0}));

// The expected values are worked out in double, while the function takes a float. Near -6 pi -
// 0.1, about -19, floats lie some 1.9e-6 apart, so rounding the input can already shift the result
// by almost 1e-6; the tolerance allows for that.
TEST(WrapAngle, BringsAnyAngleIntoHalfTurns)
{
    const struct
    {
        double in, out;
    } cases[] = {{0, 0},
                 {pi / 2, pi / 2},
                 {-pi / 2, -pi / 2},
                 {1.5 * pi, -0.5 * pi},
                 {-1.5 * pi, 0.5 * pi},
                 {7.0, 7.0 - 2 * pi},
                 {-7.0, 2 * pi - 7.0},
                 {4 * pi + 0.1, 0.1},
                 {-6 * pi - 0.1, -0.1}};
    for (const auto& c : cases)
        EXPECT_NEAR(crv::wrapAngle(static_cast<float>(c.in)), c.out, 2e-6) << c.in;

    // 5 pi lies exactly on the boundary, and float rounding decides whether the result lands near
    // +pi or -pi. Either is the same direction, so just the size is checked.
    const float half = crv::wrapAngle(static_cast<float>(5 * pi));
    EXPECT_NEAR(std::abs(half), pi, 2e-6);
}

TEST(WrapHue, KeepsMeanHuesInsideOneTurn)
{
    const struct
    {
        float in, out;
    } cases[] = {{0.0f, 0.0f},
                 {0.25f, 0.25f},
                 {0.5f, 0.5f},
                 {-0.25f, 0.75f},
                 {-0.5f, 0.5f},
                 {-1.0e-9f, 0.0f}, // +1 would round to exactly 1
                 {-1.0e-7f, 1.0f - 1.0e-7f}};
    // Floats just below 1 are about 6e-8 apart. Adding 1 to -1e-7 therefore stays below 1, but
    // adding it to -1e-9 rounds to 1 and has to become 0.
    for (const auto& c : cases)
    {
        const float h = crv::wrapHue(c.in);
        EXPECT_GE(h, 0.0f) << c.in;
        EXPECT_LT(h, 1.0f) << c.in;
        EXPECT_NEAR(h, c.out, 1.0e-7f) << c.in;
    }
}

// --- Detection value and gate -------------------------------------------------------------------

struct ModeCase
{
    const char* name;
    // Stored raw and rounded by the analysis: 3.6 selects mode 4. Truncating it would select mode
    // 3, which gives 0 on this frame.
    float mode;
    double expected;
};

class DetectionMode : public ::testing::TestWithParam<ModeCase>
{
};

// Uniform (200, 100, 50) against a black reference, no smoothing: luma from the Rec. 709 weights,
// motion 4 x luma clamped to 1, no edges on a uniform frame, colour max - min.
TEST_P(DetectionMode, ValueOfEachMode)
{
    // The 16 segments see the same colour, so a single number is expected for the whole bar. The
    // tracker is new and smoothing is off, so one pass shows the full value.
    TestParameters params;
    auto& bar = params.bar(0);
    TestParameters::set(bar.on, 1.0f);
    TestParameters::set(bar.mode, GetParam().mode);
    BarTracker tracker;
    BarSnapshot out;
    const auto frame = uniformFrame(stripWidth, stripHeight, argb(200, 100, 50));
    const auto black = uniformFrame(stripWidth, stripHeight, grey(0));
    crv::analyseBar(params.refs, 0, tracker, 0.0, &frame, &black, 0.01, out);
    ASSERT_TRUE(out.readoutValid);
    for (int j = 0; j < 16; ++j)
        EXPECT_NEAR(out.segments[j].value, GetParam().expected, 1e-5) << "segment " << j;
}

// (0.2126 x 200 + 0.7152 x 100 + 0.0722 x 50) / 255 = 0.461. Darkness is then 0.539, and motion
// against black is 4 x 0.461 = 1.85, clamped to 1.
const double colourLuma = referenceLuma(argb(200, 100, 50));

INSTANTIATE_TEST_SUITE_P(Modes, DetectionMode,
                         ::testing::Values(ModeCase{"Brightness", 0, colourLuma},
                                           ModeCase{"Darkness", 1, 1.0 - colourLuma},
                                           ModeCase{"Motion", 2, std::min(4.0 * colourLuma, 1.0)},
                                           ModeCase{"Edges", 3, 0.0}, ModeCase{"Color", 4, 150.0 / 255.0},
                                           ModeCase{"UnknownMode", 7, 0.0},
                                           ModeCase{"RoundedToColor", 3.6f, 150.0 / 255.0}),
                         CaseName());

struct GateCase
{
    const char* name;
    // Mind the order: the band width comes first, then the threshold in its middle.
    float hysteresis, threshold;
    bool openBefore;
    int level; // grey byte of the measured frame; Brightness value level / 255
    bool openAfter;
};

class Hysteresis : public ::testing::TestWithParam<GateCase>
{
};

// The first pass puts the gate into its starting state with plain white or black, and the second
// measures the level under test with the same tracker. Whether the gate moves depends on both,
// which is why one level inside the band can give either answer.
TEST_P(Hysteresis, GateMovesOnlyBeyondHalfTheWidth)
{
    const auto& c = GetParam();
    TestParameters params;
    auto& bar = params.bar(0);
    TestParameters::set(bar.on, 1.0f);
    TestParameters::set(bar.threshold, c.threshold);
    TestParameters::set(params.refs.scanHysteresis, c.hysteresis);
    BarTracker tracker;
    BarSnapshot out;

    const auto before = uniformFrame(stripWidth, stripHeight, grey(c.openBefore ? 255 : 0));
    crv::analyseBar(params.refs, 0, tracker, 0.0, &before, nullptr, 0.01, out);
    for (int j = 0; j < 16; ++j)
        ASSERT_EQ(out.segments[j].gate, c.openBefore) << "set-up, segment " << j;

    // Smoothing is off, so the value jumps straight to level / 255 and no trace of the set-up
    // frame remains except the gate state.
    const auto frame = uniformFrame(stripWidth, stripHeight, grey(c.level));
    crv::analyseBar(params.refs, 0, tracker, 0.0, &frame, nullptr, 0.01, out);
    for (int j = 0; j < 16; ++j)
    {
        EXPECT_NEAR(out.segments[j].value, c.level / 255.0, 1e-5);
        EXPECT_EQ(out.segments[j].gate, c.openAfter) << "segment " << j;
        // The snapshot shows the gate and the tracker carries it into the next pass, so the two
        // must agree.
        EXPECT_EQ(tracker.segments[j].gate, c.openAfter) << "tracker segment " << j;
    }
}

// Threshold 0.5 with width 0.06 has bounds 0.47 and 0.53: 133 / 255 = 0.5216, 138 / 255 = 0.5412,
// 122 / 255 = 0.4784, 117 / 255 = 0.4588. With width 0 a value exactly at the threshold keeps either
// state: black gives exactly 0 against threshold 0.
INSTANTIATE_TEST_SUITE_P(
    Bounds, Hysteresis,
    ::testing::Values(GateCase{"ClosedStaysClosedInsideBand", 0.06f, 0.5f, false, 133, false},
                      GateCase{"ClosedOpensAboveBand", 0.06f, 0.5f, false, 138, true},
                      GateCase{"OpenStaysOpenInsideBand", 0.06f, 0.5f, true, 122, true},
                      GateCase{"OpenClosesBelowBand", 0.06f, 0.5f, true, 117, false},
                      GateCase{"NoWidthClosedOpensJustAbove", 0.0f, 0.5f, false, 128, true},
                      GateCase{"NoWidthOpenClosesJustBelow", 0.0f, 0.5f, true, 127, false},
                      GateCase{"NoWidthClosedStaysClosedAtThreshold", 0.0f, 0.0f, false, 0, false},
                      GateCase{"NoWidthOpenStaysOpenAtThreshold", 0.0f, 0.0f, true, 0, true}),
    CaseName());

TEST_F(BarAnalysis, ClosedGateStaysClosedAtExactlyTheThreshold)
{
    // Motion clamps to exactly 1: a white frame against a black reference.
    set(bar().mode, 2.0f);
    set(bar().threshold, 1.0f);
    // White against black gives a raw motion near 4, which the clamp turns into exactly 1.0
    // whatever the rounding in the luma sum. The gate compares for strictly greater, so 1.0
    // against a threshold of 1.0 leaves it closed.
    const auto white = uniformFrame(stripWidth, stripHeight, grey(255));
    const auto black = uniformFrame(stripWidth, stripHeight, grey(0));
    pass(&white, 0.01, &black);
    for (int j = 0; j < 16; ++j)
    {
        // Has to be exact: a value a hair below 1 would keep the gate closed for a different
        // reason and the check after it would show nothing.
        ASSERT_EQ(out.segments[j].value, 1.0f);
        EXPECT_FALSE(out.segments[j].gate) << "segment " << j;
    }
}

// --- Smoothing ----------------------------------------------------------------------------------

TEST_F(BarAnalysis, NoSmoothingShowsRawValuesAtOnce)
{
    // The levels run from 10 to 235, so each segment has its own value within a byte and a shifted
    // or swapped segment is noticed.
    const auto frame = segmentStrip([](int j) { return grey(10 + 15 * j); });
    pass(frame);
    for (int j = 0; j < 16; ++j)
    {
        EXPECT_NEAR(out.segments[j].luma, (10 + 15 * j) / 255.0, 1e-5) << "segment " << j;
        EXPECT_NEAR(out.segments[j].red, (10 + 15 * j) / 255.0, 1e-5) << "segment " << j;
    }
}

// A new tracker starts from zero, so the first pass shows (1 - p) x raw = 0.012 x 0.784 = 0.0095.
// Each later pass closes the same share of the remaining gap.
TEST_F(BarAnalysis, StepSettlesByThePoleEveryPass)
{
    set(params.refs.scanSmooth, 0.98f);
    const auto frame = uniformFrame(stripWidth, stripHeight, grey(200));
    const double raw = 200.0 / 255.0;
    // The setting is stored as a float, so the pole is computed from the float 0.98 widened to
    // double; the double 0.98 is a slightly different number.
    const double p = pole(static_cast<float>(0.98f), 0.01); // 0.98^0.6
    double expected = 0;
    for (int k = 1; k <= 6; ++k)
    {
        pass(frame, 0.01);
        // Follows the recursion alongside the analysis instead of checking just the end value, so
        // the pass at which the two part is reported.
        expected = p * expected + (1 - p) * raw;
        EXPECT_NEAR(out.segments[5].luma, expected, 1e-6) << "pass " << k;
    }
    EXPECT_NEAR(1 - p, 0.012, 0.0005); // about 1.2 % of the step per 10 ms pass
}

// Two passes of 5 ms must equal one of 10 ms. Each short pass keeps 0.8^0.3 = 0.935, and 0.935 x
// 0.935 = 0.875 = 0.8^0.6, so both trackers show 1 - 0.875 = 0.125. A fixed share per pass would
// make smoothing depend on the pass rate.
TEST_F(BarAnalysis, SmoothingDependsOnElapsedTimeNotPassCount)
{
    set(params.refs.scanSmooth, 0.8f);
    const auto frame = uniformFrame(stripWidth, stripHeight, grey(255));

    BarTracker twoShort, oneLong;
    BarSnapshot a, b;
    crv::analyseBar(params.refs, 0, twoShort, 0.0, &frame, nullptr, 0.005, a);
    crv::analyseBar(params.refs, 0, twoShort, 0.0, &frame, nullptr, 0.005, a);
    crv::analyseBar(params.refs, 0, oneLong, 0.0, &frame, nullptr, 0.01, b);
    EXPECT_NEAR(a.segments[3].luma, b.segments[3].luma, 1e-6);
    EXPECT_NEAR(b.segments[3].luma, 1 - pole(0.8f, 0.01), 1e-5);
}

TEST_F(BarAnalysis, ZeroIntervalFreezesSmoothingSpeedAndCrossingRate)
{
    set(params.refs.scanSmooth, 0.5f);
    set(bar().sweep, 1.0f);
    set(bar().rate, 0.2f);
    set(bar().length, 0.2f);
    // The passes before the frozen one build up non-zero luma, speed and crossing rate, so there
    // is something to hold on to.
    const auto white = uniformFrame(stripWidth, stripHeight, grey(255));
    for (int k = 0; k < 30; ++k)
        pass(&white, 0.01, nullptr, 0.01 * k);
    // Copied because the next pass writes into the same snapshot and tracker.
    const float luma = out.segments[4].luma;
    const float speed = tracker.speed;
    const float crossingRate = tracker.crossingRate;
    // Without some speed, the later comparison would hold even if a pass with dt = 0 cleared it.
    ASSERT_GT(speed, 0.0f);

    const auto black = uniformFrame(stripWidth, stripHeight, grey(0));
    // Both the picture and the clock change, but no time has passed. The smoothing pole is then 1,
    // which keeps the old values in full, and speed and crossing rate, which divide by dt, have to
    // be left alone. Hence the exact comparisons below.
    pass(&black, 0.0, nullptr, 0.5);
    EXPECT_EQ(out.segments[4].luma, luma);
    EXPECT_EQ(tracker.speed, speed);
    EXPECT_EQ(tracker.crossingRate, crossingRate);
}

// --- Colour and hue -----------------------------------------------------------------------------

TEST_F(BarAnalysis, SolidRedSettlesToFullColourAndGreyKeepsTheLastBarHue)
{
    set(bar().mode, 4.0f);
    set(params.refs.scanSmooth, 0.5f);
    const auto red = uniformFrame(stripWidth, stripHeight, argb(255, 0, 0));
    // Three seconds of 10 ms passes at 0.66 kept per pass leave nothing measurable of the starting
    // zeros.
    for (int k = 0; k < 300; ++k)
        pass(red);
    for (int j = 0; j < 16; ++j)
    {
        EXPECT_NEAR(out.segments[j].saturation, 1.0, 1e-5) << "segment " << j;
        EXPECT_NEAR(out.segments[j].hue, 0.0, 1e-6) << "segment " << j;
        EXPECT_NEAR(out.segments[j].value, 1.0, 1e-5) << "segment " << j;
    }
    EXPECT_NEAR(out.features[crv::Hue], 0.0, 1e-6);

    set(params.refs.scanSmooth, 0.0f);
    // Moves the bar hue from 0 to 1/3, so that the grey step below can tell a remembered hue from
    // a default of 0.
    const auto green = uniformFrame(stripWidth, stripHeight, argb(0, 255, 0));
    pass(green);
    EXPECT_NEAR(out.features[crv::Hue], 1.0 / 3, 1e-5);

    // In grey the largest and smallest channels are equal, so the weights of the hue mean are zero
    // and the mean has no direction. The bar hue then stays at the last one that had colour, while
    // value and saturation do drop to 0.
    const auto greyFrame = uniformFrame(stripWidth, stripHeight, grey(128));
    pass(greyFrame);
    for (int j = 0; j < 16; ++j)
    {
        EXPECT_NEAR(out.segments[j].value, 0.0, 1e-6) << "segment " << j;
        EXPECT_NEAR(out.segments[j].saturation, 0.0, 1e-6) << "segment " << j;
    }
    EXPECT_NEAR(out.features[crv::Saturation], 0.0, 1e-6);
    EXPECT_NEAR(out.features[crv::Hue], 1.0 / 3, 1e-5);
}

TEST_F(BarAnalysis, BarHueIsTheColourWeightedCircularMean)
{
    // Half the segments at hue 0.9 (255, 0, 153), half at hue 0.1 (255, 153, 0), equal weight
    // max x saturation = 1: the circular mean is 0, the plain mean would be 0.5.
    set(bar().mode, 4.0f);
    // The hues are (0 - 0.6 + 6) / 6 = 0.9 for the first colour and 0.6 / 6 = 0.1 for the second.
    const auto frame = segmentStrip([](int j) { return j < 8 ? argb(255, 0, 153) : argb(255, 153, 0); });
    pass(frame);
    EXPECT_NEAR(out.segments[2].hue, 0.9, 1e-5);
    EXPECT_NEAR(out.segments[12].hue, 0.1, 1e-5);
    const float hue = out.features[crv::Hue];
    // The mean sits on the seam of the hue circle, so rounding can put it just above 0 or just
    // below 1. The distance is therefore measured round the circle, as the smaller of hue and 1 -
    // hue.
    EXPECT_GE(hue, 0.0f);
    EXPECT_LE(hue, 1.0f);
    EXPECT_LT(std::min(hue, 1.0f - hue), 1e-5);

    // A dim half counts less: hue 0.2 at value 0.2 (51, 41, 0) against hue 0.9 at value 1, each
    // segment weighted by saturation x value.
    pass(segmentStrip([](int j) { return j < 8 ? argb(255, 0, 153) : argb(41, 51, 0); }));
    // Rebuilds the mean from the published segment values. Each segment adds an arrow pointing at
    // its hue with length w: 1 for the bright half, 0.2 for the dim half, whose colour (41, 51, 0)
    // has hue 0.199. The sum points about 24.5 degrees below zero, hue 0.932.
    double c = 0, sn = 0;
    for (int j = 0; j < 16; ++j)
    {
        const auto& seg = out.segments[j];
        const double value = std::max({seg.red, seg.green, seg.blue});
        const double w = static_cast<double>(seg.saturation) * value;
        c += std::cos(2 * pi * static_cast<double>(seg.hue)) * w;
        sn += std::sin(2 * pi * static_cast<double>(seg.hue)) * w;
    }
    // atan2 returns between minus and plus half a turn, and a negative result moves up one turn to
    // match the 0 to 1 range of the feature.
    double expected = std::atan2(sn, c) / (2 * pi);
    expected += expected < 0 ? 1 : 0;
    ASSERT_NEAR(out.segments[12].hue, (2 - 41.0 / 51.0) / 6, 1e-5);
    EXPECT_NEAR(out.features[crv::Hue], expected, 1e-5);
    EXPECT_GT(std::abs(expected - 0.05), 0.02); // not the unweighted mean of 0.9 and 0.2
}

struct WidthCase
{
    float width;
    double luma; // mean over the across samples; row 5 is the only lit row
};

class ScanWidth : public ::testing::TestWithParam<WidthCase>
{
};

// The bar runs along row 4 of the strip. K samples 1 pixel apart centred on it: 3 reach rows 3-5,
// 2 sit on rows 3.5 and 4.5 (half of row 5 blended in), 15 reach rows -3 to 11 of which the nine
// inside the frame count.
TEST_P(ScanWidth, SamplesOnePixelApartAcrossTheBar)
{
    // With the lit row one below the bar, the mean tells both how many samples are taken and where
    // they lie: three samples hit it once, two samples half-blend it once (0.5 / 2 = 0.25), five
    // hit it once out of five.
    TestParameters params;
    TestParameters::set(params.bar(0).on, 1.0f);
    TestParameters::set(params.refs.scanWidth, GetParam().width);
    BarTracker tracker;
    BarSnapshot out;
    const auto frame = makeFrame(stripWidth, stripHeight, [](int, int y) { return grey(y == 5 ? 255 : 0); });
    crv::analyseBar(params.refs, 0, tracker, 0.0, &frame, nullptr, 0.01, out);
    for (int j = 0; j < 16; ++j)
        EXPECT_NEAR(out.segments[j].luma, GetParam().luma, 1e-5) << "segment " << j;
}

// Width 40 must read as 15 does. Unclamped, 40 samples would fall on half rows, eight of them
// inside the frame and two half-lit, giving 1/8 in place of 1/9.
INSTANTIATE_TEST_SUITE_P(Widths, ScanWidth,
                         ::testing::Values(WidthCase{0, 0.0}, WidthCase{1, 0.0}, WidthCase{2, 0.25},
                                           WidthCase{3, 1.0 / 3}, WidthCase{5, 0.2}, WidthCase{15, 1.0 / 9},
                                           WidthCase{40, 1.0 / 9}));

// --- Centroid -----------------------------------------------------------------------------------

// The documented rule over counted segments: excess-weighted, else value-weighted, else 0.5.
double referenceCentroid(const std::vector<double>& values, double threshold)
{
    double excess = 0, excessPos = 0, value = 0, valuePos = 0;
    for (size_t j = 0; j < values.size(); ++j)
    {
        // The middle of the segment as a fraction of the bar: with 16 segments, 0.03125 for the
        // first and 0.96875 for the last.
        const double pos = (static_cast<double>(j) + 0.5) / static_cast<double>(values.size());
        const double e = std::max(values[j] - threshold, 0.0);
        excess += e;
        excessPos += e * pos;
        value += values[j];
        valuePos += values[j] * pos;
    }
    // The small limit, here and below, keeps an almost empty sum from being used as a divisor.
    if (excess > 1e-4)
        return excessPos / excess;
    if (value > 1e-4)
        return valuePos / value;
    return 0.5;
}

struct CentroidCase
{
    const char* name;
    float threshold;
    std::vector<int> levels; // grey byte per segment, Brightness mode
};

class Centroid : public ::testing::TestWithParam<CentroidCase>
{
};

// The segment values are taken from the bytes, not from the snapshot, so an error in the measured
// values also shows up here.
TEST_P(Centroid, WeightsPositionsByExcessElseByValue)
{
    const auto& c = GetParam();
    TestParameters params;
    TestParameters::set(params.bar(0).on, 1.0f);
    TestParameters::set(params.bar(0).threshold, c.threshold);
    BarTracker tracker;
    BarSnapshot out;
    const auto frame = segmentStrip([&](int j) { return grey(c.levels[static_cast<size_t>(j)]); });
    crv::analyseBar(params.refs, 0, tracker, 0.0, &frame, nullptr, 0.01, out);

    std::vector<double> values;
    for (const int level : c.levels)
        values.push_back(level / 255.0);
    EXPECT_NEAR(out.features[crv::Centroid], referenceCentroid(values, c.threshold), 1e-4);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Centroid,
    ::testing::Values(CentroidCase{"NoneAboveThreshold",
                                   0.9f,
                                   {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 160}},
                      CentroidCase{
                          "FifthToEighthAbove",
                          0.5f,
                          {100, 100, 100, 100, 160, 190, 220, 250, 100, 100, 100, 100, 100, 100, 100, 100}},
                      CentroidCase{"AllBlack", 0.5f, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}),
    CaseName());

// --- Which segments a stripe lights -------------------------------------------------------------

struct Point
{
    double x, y;
};

// Sample points of segment j per the documented geometry (pixel units), K across samples.
std::vector<Point> referenceSamples(int width, int height, double x1, double y1, double x2, double y2, int n,
                                    int j, int K)
{
    // Normalised 0 and 1 are the centres of the first and last pixel, hence the factors width - 1
    // and height - 1.
    const Point p1{(width - 1) * x1, (height - 1) * y1};
    const Point d{(width - 1) * x2 - p1.x, (height - 1) * y2 - p1.y};
    // The lower limit keeps the division below defined when both ends coincide.
    const double L = std::max(std::hypot(d.x, d.y), 0.001);
    const Point u{d.x / L, d.y / L};
    // The bar direction turned by a quarter turn, one pixel long. The across samples step along
    // it.
    const Point m{-u.y, u.x};
    const int A = std::clamp(static_cast<int>(L / n * 0.5), 1, 6);
    std::vector<Point> points;
    for (int a = 0; a < A; ++a)
    {
        // Puts the A samples at the middles of A equal parts of the segment. With 128 pixels, n =
        // 16, A = 4, the first sample of segment 5 is at t = 5.125 / 16, column 41.
        const double t = ((a + 0.5) / A + j) / n;
        for (int k = 0; k < K; ++k)
        {
            // Centres the K samples on the bar: K = 3 gives offsets -1, 0 and 1, and an even K
            // straddles it by half pixels.
            const double off = k - (K - 1) * 0.5;
            points.push_back({p1.x + t * d.x + off * m.x, p1.y + t * d.y + off * m.y});
        }
    }
    return points;
}

struct StripeCase
{
    const char* name;
    float x, y, angle;
    double x1, y1, x2, y2; // the end points that x, y, angle and length 1 give
    bool verticalStripe;   // else a horizontal one
    int first, last;       // stripe columns (or rows), inclusive
};

class Stripe : public ::testing::TestWithParam<StripeCase>
{
};

// Works out from the geometry alone which segments should be lit, checks that the stripe gives a
// clear answer, and only then runs the analysis and compares. An error in the table thus stops the
// test before it can be taken for an analysis error.
TEST_P(Stripe, LightsExactlyTheSegmentsItCovers)
{
    const auto& c = GetParam();
    // The sizes give bar spans of 128 and 96 pixels, both multiples of 16, so segments have
    // whole-pixel borders in either direction. K has to match the scan width set further down.
    constexpr int width = 129, height = 97, n = 16, K = 3;
    const auto inStripe = [&](double px, double py)
    {
        const double v = c.verticalStripe ? px : py;
        return v >= c.first && v <= c.last;
    };
    const auto frame =
        makeFrame(width, height, [&](int x, int y) { return inStripe(x, y) ? grey(255) : grey(0); });

    // A segment is lit when all its samples (and the pixels they blend) are white, dark when none
    // is; the stripe must not cut a segment. Points within 1e-4 of a pixel centre read that pixel.
    const auto snap = [](double v) { return std::abs(v - std::round(v)) < 1e-4 ? std::round(v) : v; };
    std::vector<bool> lit;
    for (int j = 0; j < n; ++j)
    {
        int white = 0, dark = 0;
        const auto points = referenceSamples(width, height, c.x1, c.y1, c.x2, c.y2, n, j, K);
        for (const auto& p : points)
        {
            const double px = snap(p.x), py = snap(p.y);
            // The two opposite corners of the blended pixel square are enough here, because the
            // stripe depends on one coordinate alone.
            const bool lo = inStripe(std::floor(px), std::floor(py));
            const bool hi = inStripe(std::ceil(px), std::ceil(py));
            white += lo && hi ? 1 : 0;
            dark += !lo && !hi ? 1 : 0;
        }
        // A sample with one corner in the stripe and one outside adds to neither counter, so the
        // total catches it. The first half of the condition catches a segment with both white and
        // dark samples.
        ASSERT_TRUE((white == 0 || dark == 0) && white + dark == static_cast<int>(points.size()))
            << "stripe cuts segment " << j;
        // For the tables below this gives segments 5 to 7 for LeftToRight, 8 to 10 for RightToLeft
        // and 2 to 5 for TopToBottom. The first two use the same stripe, so a bar read from the
        // wrong end fails.
        lit.push_back(white > 0);
    }
    // A bar that is lit throughout or dark throughout would say nothing about which segment is
    // which.
    ASSERT_GT(std::count(lit.begin(), lit.end(), true), 0);
    ASSERT_GT(std::count(lit.begin(), lit.end(), false), 0);

    TestParameters params;
    auto& bar = params.bar(0);
    TestParameters::set(bar.on, 1.0f);
    TestParameters::set(bar.x, c.x);
    TestParameters::set(bar.y, c.y);
    TestParameters::set(bar.angle, c.angle);
    TestParameters::set(params.refs.scanWidth, static_cast<float>(K));
    BarTracker tracker;
    BarSnapshot out;
    crv::analyseBar(params.refs, 0, tracker, 0.0, &frame, nullptr, 0.01, out);
    // Ties the end points written in the table to those the analysis derives from x, y and angle.
    // If they differed, the list of lit segments would belong to another bar.
    ASSERT_NEAR(out.x1, c.x1, 1e-6);
    ASSERT_NEAR(out.y1, c.y1, 1e-6);
    for (int j = 0; j < n; ++j)
    {
        EXPECT_NEAR(out.segments[j].value, lit[j] ? 1.0 : 0.0, 1e-4) << "segment " << j;
        EXPECT_EQ(out.segments[j].gate, lit[j]) << "segment " << j;
    }
}

// 129 x 97: a horizontal full-width bar has A = trunc(128 / 16 * 0.5) = 4 samples at columns
// 8j + 1, 3, 5, 7; a vertical full-height one has A = 3 at rows 6j + 1, 3, 5. Angle 180 starts the
// bar at the right edge, angle 90 at the top.
INSTANTIATE_TEST_SUITE_P(
    Orientations, Stripe,
    ::testing::Values(StripeCase{"LeftToRight", 0.5f, 0.5f, 0, 0, 0.5, 1, 0.5, true, 40, 63},
                      StripeCase{"RightToLeft", 0.5f, 0.5f, 180, 1, 0.5, 0, 0.5, true, 40, 63},
                      StripeCase{"TopToBottom", 0.5f, 0.5f, 90, 0.5, 0, 0.5, 1, false, 12, 35}),
    CaseName());

// --- Unusable frames and bars switched off ------------------------------------------------------

void expectNoReadout(const BarSnapshot& out, const BarTracker& tracker, int n)
{
    EXPECT_FALSE(out.readoutValid);
    // The centroid rests at the middle of the bar when there is nothing to weigh; the other
    // features rest at 0. These are assigned values, so they are compared exactly.
    for (int f = 0; f < crv::NumFeatures; ++f)
        EXPECT_EQ(out.features[f], f == crv::Centroid ? 0.5f : 0.0f) << "feature " << f;
    for (int j = 0; j < n; ++j)
    {
        const auto& s = out.segments[j];
        EXPECT_TRUE(s.red == 0 && s.green == 0 && s.blue == 0 && s.luma == 0 && s.hue == 0 &&
                    s.saturation == 0 && s.contrast == 0 && s.motion == 0 && s.edges == 0 && s.value == 0 &&
                    !s.gate)
            << "segment " << j << " not cleared";
        // An open gate left in the tracker would feed the hysteresis of the next valid pass.
        EXPECT_FALSE(tracker.segments[j].gate) << "tracker segment " << j;
    }
    EXPECT_EQ(tracker.crossingRate, 0.0f);
}

struct BadFrameCase
{
    const char* name;
    int width, height;
    // Given separately from the size, so that the buffer can disagree with width x height.
    size_t pixels;
};

class UnusableFrame : public ::testing::TestWithParam<BadFrameCase>
{
};

// A valid pass comes first and leaves open gates and non-zero measurements. Against an untouched
// snapshot, the zeros expected after the bad frame would prove nothing.
TEST_P(UnusableFrame, GivesNoReadout)
{
    TestParameters params;
    TestParameters::set(params.bar(0).on, 1.0f);
    BarTracker tracker;
    BarSnapshot out;
    const auto good = segmentStrip([](int j) { return argb(255, 255, 10 * j); });
    crv::analyseBar(params.refs, 0, tracker, 0.0, &good, nullptr, 0.01, out);
    ASSERT_TRUE(out.readoutValid);
    ASSERT_TRUE(out.segments[3].gate);

    // Filled in by hand, because makeFrame sizes the buffer from the dimensions and could not
    // produce a mismatch.
    VideoFrame bad;
    bad.width = GetParam().width;
    bad.height = GetParam().height;
    bad.pixels.assign(GetParam().pixels, grey(255));
    crv::analyseBar(params.refs, 0, tracker, 0.0, &bad, nullptr, 0.01, out);
    // The active flag follows the on switch and the count follows its parameter; neither depends
    // on the frame. Just the readout is withdrawn.
    EXPECT_TRUE(out.active);
    EXPECT_EQ(out.segmentCount, 16);
    expectNoReadout(out, tracker, 16);
}

// For Empty, ZeroWidth and the negative size the pixel count equals width x height, since -1 x -1
// = 1. Comparing the count alone would accept them, so the dimensions need their own check.
INSTANTIATE_TEST_SUITE_P(Frames, UnusableFrame,
                         ::testing::Values(BadFrameCase{"OnePixelShort", 8, 8, 63},
                                           BadFrameCase{"OnePixelOver", 8, 8, 65},
                                           BadFrameCase{"Empty", 0, 0, 0}, BadFrameCase{"ZeroWidth", 0, 5, 0},
                                           BadFrameCase{"NegativeSizeWithMatchingCount", -1, -1, 1}),
                         CaseName());

// A null frame has to clear the same things as an unusable one, and again the valid pass before it
// supplies something to clear.
TEST_F(BarAnalysis, NoFrameGivesNoReadout)
{
    const auto good = uniformFrame(stripWidth, stripHeight, grey(255));
    pass(good);
    pass(nullptr);
    EXPECT_TRUE(out.active);
    expectNoReadout(out, tracker, 16);
}

TEST_F(BarAnalysis, SwitchedOffBarComesBackWithClosedGates)
{
    set(params.refs.scanHysteresis, 0.06f);
    const auto white = uniformFrame(stripWidth, stripHeight, grey(255));
    pass(white);
    ASSERT_TRUE(out.segments[0].gate);

    set(bar().on, 0.0f);
    // The picture is still white, so the closed gates and zero values come from the switch and not
    // from the frame.
    pass(white);
    EXPECT_FALSE(out.active);
    expectNoReadout(out, tracker, 16);

    // Inside the band (0.5216): an open gate would stay open, a closed one stays closed.
    set(bar().on, 1.0f);
    pass(uniformFrame(stripWidth, stripHeight, grey(133)));
    for (int j = 0; j < 16; ++j)
        EXPECT_FALSE(out.segments[j].gate) << "segment " << j;
    // No gate moved and the bar stands still, so activity is exactly 0. Closing the gates at
    // switch-off must not count as crossings either.
    EXPECT_EQ(out.features[crv::Activity], 0.0f);

    // Above the band every gate opens once: 16 crossings in one 10 ms pass.
    pass(uniformFrame(stripWidth, stripHeight, grey(138)));
    for (int j = 0; j < 16; ++j)
        EXPECT_TRUE(out.segments[j].gate) << "segment " << j;
    // The crossing filter starts from 0 and takes in 1 - exp(-0.025) = 0.0247 of 16 / 0.01 = 1600
    // crossings per second, about 39.5. Activity is then 1 - exp(-6.58) = 0.9986.
    const double rate = (1 - std::exp(-0.01 / 0.4)) * (16 / 0.01);
    EXPECT_NEAR(tracker.crossingRate, rate, 1e-3);
    EXPECT_NEAR(out.features[crv::Activity], 1 - std::exp(-rate / 6), 1e-5);
}

// Losing the readout clears the snapshot and the gates, but the smoothed colours and the last hue
// stay in the tracker, so a bar that comes back goes on from where it was.
TEST_F(BarAnalysis, LostReadoutKeepsSmoothedValuesAndHueMemory)
{
    const auto green = uniformFrame(stripWidth, stripHeight, argb(0, 255, 0));
    const auto greyFrame = uniformFrame(stripWidth, stripHeight, grey(128));
    pass(green);
    ASSERT_NEAR(out.features[crv::Hue], 1.0 / 3, 1e-5);

    set(bar().on, 0.0f);
    pass(green);
    ASSERT_FALSE(out.readoutValid);
    set(bar().on, 1.0f);
    // Grey has no hue of its own, so 1/3 can only come from the memory kept while the bar was off.
    // With smoothing at 0, this pass also sets the smoothed state to grey 128.
    pass(greyFrame);
    EXPECT_NEAR(out.features[crv::Hue], 1.0 / 3, 1e-5);

    // Back on with smoothing: black decays from the kept grey, not from zero.
    set(bar().on, 0.0f);
    // Green is shown while the bar is off and must not enter the smoothing.
    pass(green);
    set(bar().on, 1.0f);
    set(params.refs.scanSmooth, 0.5f);
    pass(uniformFrame(stripWidth, stripHeight, grey(0)));
    // 0.660 x 0.502 = 0.331. Red and green are both checked because they would differ if the green
    // frame had been taken in.
    const double expected = pole(0.5f, 0.01) * 128 / 255.0;
    EXPECT_NEAR(out.segments[6].red, expected, 1e-5);
    EXPECT_NEAR(out.segments[6].green, expected, 1e-5);
    EXPECT_NEAR(out.segments[6].luma, expected, 1e-5);
}

TEST_F(BarAnalysis, SegmentCountChangeRestartsSmoothingAndClosesGates)
{
    const auto white = uniformFrame(stripWidth, stripHeight, grey(255));
    pass(white);
    ASSERT_TRUE(out.segments[13].gate);

    // From zero, one pass at pole 0.5^0.6 reaches 0.34 < 0.5: the gates stay closed. Had the
    // states survived, luma would still be 1 and the gates open.
    set(params.refs.scanSmooth, 0.5f);
    const double first = 1 - pole(0.5f, 0.01);
    // The count changes both ways. Going back to 16 must also start from zero and not revive the
    // state of the first 16-segment pass.
    for (const float count : {12.0f, 16.0f})
    {
        set(bar().segments, count);
        pass(white);
        ASSERT_EQ(out.segmentCount, static_cast<int>(count));
        for (int j = 0; j < out.segmentCount; ++j)
        {
            EXPECT_NEAR(out.segments[j].luma, first, 1e-5) << count << " segments, segment " << j;
            EXPECT_FALSE(out.segments[j].gate) << count << " segments, segment " << j;
        }
        // This second pass lifts luma to 1 - 0.660 x 0.660 = 0.565, above the threshold, so the
        // gates are open when the count changes next and have to be closed by the change.
        pass(white); // settles part of the way before the next change
    }
}

// --- Motion, edges, contrast --------------------------------------------------------------------

struct MotionCase
{
    // Grey bytes of the measured frame and of the frame it is compared with.
    int current, reference;
    float smooth;
};

class Motion : public ::testing::TestWithParam<MotionCase>
{
};

// A step from 90 to 100 gives 4 x 10 / 255 = 0.157, and the same step downward gives the same.
// With smoothing 0.5, the first pass shows 0.340 of it, 0.053. From 0 to 200 the raw 3.14 is
// clamped to 1.
TEST_P(Motion, FourTimesMeanLumaChangeClampedThenSmoothed)
{
    const auto& c = GetParam();
    TestParameters params;
    TestParameters::set(params.bar(0).on, 1.0f);
    TestParameters::set(params.bar(0).mode, 2.0f);
    TestParameters::set(params.refs.scanSmooth, c.smooth);
    BarTracker tracker;
    BarSnapshot out;
    const auto frame = uniformFrame(stripWidth, stripHeight, grey(c.current));
    const auto reference = uniformFrame(stripWidth, stripHeight, grey(c.reference));
    crv::analyseBar(params.refs, 0, tracker, 0.0, &frame, &reference, 0.01, out);

    const double raw = std::min(4.0 * std::abs(c.current - c.reference) / 255.0, 1.0);
    const double expected = (1 - pole(c.smooth, 0.01)) * raw;
    for (int j = 0; j < 16; ++j)
    {
        EXPECT_NEAR(out.segments[j].motion, expected, 1e-5) << "segment " << j;
        EXPECT_NEAR(out.segments[j].value, expected, 1e-5) << "segment " << j;
    }
    EXPECT_NEAR(out.features[crv::Motion], expected, 1e-5);
}

INSTANTIATE_TEST_SUITE_P(Steps, Motion,
                         ::testing::Values(MotionCase{100, 90, 0}, MotionCase{90, 100, 0},
                                           MotionCase{128, 128, 0}, MotionCase{200, 0, 0},
                                           MotionCase{100, 90, 0.5f}, MotionCase{0, 40, 0.9f}));

// Without a reference there is nothing to compare with, and motion is exactly 0; comparing with
// black, as for points off a smaller reference, would give 1 here.
TEST_F(BarAnalysis, NoReferenceMeansNoMotion)
{
    const auto frame = uniformFrame(stripWidth, stripHeight, grey(200));
    pass(frame);
    EXPECT_EQ(out.segments[0].motion, 0.0f);
    EXPECT_EQ(out.features[crv::Motion], 0.0f);
}

TEST_F(BarAnalysis, PointsOffTheReferenceCompareWithBlack)
{
    // A 33-column reference ends at x = 32: segments 0-7 sample columns up to 31, 8-15 from 33 on.
    const auto frame = uniformFrame(stripWidth, stripHeight, grey(50));
    // Segment 7 samples columns 29 and 31, inside the reference, where the equal greys cancel.
    // Segment 8 samples columns 33 and 35, outside it, and reads 4 x 50 / 255 = 0.784.
    const auto reference = uniformFrame(33, stripHeight, grey(50));
    pass(&frame, 0.01, &reference);
    for (int j = 0; j < 16; ++j)
        EXPECT_NEAR(out.segments[j].motion, j < 8 ? 0.0 : 4 * 50 / 255.0, 1e-5) << "segment " << j;
}

struct EdgeCase
{
    const char* name;
    float y;        // bar row, normalised: 0.5 is row 4, 0 row 0
    int level;      // grey byte of the lit area
    bool rightHalf; // columns 32 and up lit
    bool lowerRows; // rows 5 and up lit; with neither, the whole frame is lit
};

class Edges : public ::testing::TestWithParam<EdgeCase>
{
};

// Segment j's centre is column 4j + 2 on the bar row; the taps sit 2 pixels either side along the
// bar and across it, exactly on pixels, and read 0 off the frame.
TEST_P(Edges, TapsTwoPixelsEitherSideAlongAndAcross)
{
    // For VerticalEdge, segment 7 alone has taps on both sides of the edge, columns 28 and 32, and
    // reads 1.5 x 0.502 = 0.753. In Corner the same segment also sees the lower rows, and both
    // differences combine to 1.5 x 0.251 x sqrt(2) = 0.532.
    const auto& c = GetParam();
    TestParameters params;
    TestParameters::set(params.bar(0).on, 1.0f);
    TestParameters::set(params.bar(0).mode, 3.0f);
    TestParameters::set(params.bar(0).y, c.y);
    BarTracker tracker;
    BarSnapshot out;
    const auto lit = [&](int x, int y)
    {
        // Taps that leave the frame read as dark, so the bar on row 0 sees an edge between row -2
        // and row 2 although the picture is uniform: 1.5 x 100 / 255 = 0.588.
        if (x < 0 || y < 0 || x >= stripWidth || y >= stripHeight)
            return false;
        return (c.rightHalf && x >= 32) || (c.lowerRows && y >= 5) || (!c.rightHalf && !c.lowerRows);
    };
    const auto frame =
        makeFrame(stripWidth, stripHeight, [&](int x, int y) { return grey(lit(x, y) ? c.level : 0); });
    crv::analyseBar(params.refs, 0, tracker, 0.0, &frame, nullptr, 0.01, out);

    const int row = static_cast<int>(std::lround(c.y * (stripHeight - 1)));
    const double luma = c.level / 255.0;
    for (int j = 0; j < 16; ++j)
    {
        const int cx = 4 * j + 2;
        // The two booleans subtract as integers, giving -1, 0 or 1 for a falling edge, none or a
        // rising one.
        const double along = (lit(cx + 2, row) - lit(cx - 2, row)) * luma;
        const double across = (lit(cx, row + 2) - lit(cx, row - 2)) * luma;
        const double expected = std::min(1.5 * std::sqrt(along * along + across * across), 1.0);
        EXPECT_NEAR(out.segments[j].edges, expected, 1e-5) << "segment " << j;
        EXPECT_NEAR(out.segments[j].value, expected, 1e-5) << "segment " << j;
    }
    // Makes sure the case produces an edge at all, so it cannot pass with zeros throughout.
    EXPECT_GT(out.features[crv::Edges], 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Frames, Edges,
                         ::testing::Values(EdgeCase{"VerticalEdge", 0.5f, 128, true, false},
                                           EdgeCase{"VerticalEdgeClamped", 0.5f, 255, true, false},
                                           EdgeCase{"HorizontalEdge", 0.5f, 128, false, true},
                                           EdgeCase{"Corner", 0.5f, 64, true, true},
                                           EdgeCase{"TapOffTheTopCountsAsBlack", 0.0f, 100, false, false}),
                         CaseName());

TEST_F(BarAnalysis, ContrastFeatureIsSpreadAlongTheBarNotMeanSegmentContrast)
{
    // Two uniform halves: no contrast inside any segment, spread of segment lumas 50 / 255.
    pass(segmentStrip([](int j) { return grey(j < 8 ? 0 : 100); }));
    // Half the segment lumas are 0 and half 0.392, so they deviate by 0.196 from their mean; the
    // factor 2.5 gives 0.490.
    EXPECT_NEAR(out.features[crv::Contrast], 2.5 * 50 / 255.0, 1e-5);
    EXPECT_NEAR(out.segments[3].contrast, 0.0, 1e-6);

    // Columns 4j + 1 black, 4j + 3 at 100: every segment's two samples differ by 100, sigma 50 / 255,
    // but all segment means are the same.
    pass(makeFrame(stripWidth, stripHeight, [](int x, int) { return grey(x % 4 == 3 ? 100 : 0); }));
    for (int j = 0; j < 16; ++j)
        EXPECT_NEAR(out.segments[j].contrast, 4 * 50 / 255.0, 1e-5) << "segment " << j;
    // The tolerance is wider here because the spread is a square root, which magnifies tiny
    // rounding differences between equal means.
    EXPECT_NEAR(out.features[crv::Contrast], 0.0, 1e-3);
}

TEST_F(BarAnalysis, FeaturesAverageCountedSegments)
{
    // Segments j lit with (16j, 255 - 10j, 5j): the features are plain means over the 16.
    pass(segmentStrip([](int j) { return argb(16 * j, 255 - 10 * j, 5 * j); }));
    // Each channel changes along the bar at its own rate, so swapped channels or a skipped segment
    // alter the means. Red, for example, averages 16 x 7.5 / 255 = 0.471.
    double red = 0, green = 0, blue = 0, luma = 0;
    for (int j = 0; j < 16; ++j)
    {
        red += 16 * j / 255.0 / 16;
        green += (255 - 10 * j) / 255.0 / 16;
        blue += 5 * j / 255.0 / 16;
        luma += referenceLuma(argb(16 * j, 255 - 10 * j, 5 * j)) / 16;
    }
    EXPECT_NEAR(out.features[crv::Red], red, 1e-5);
    EXPECT_NEAR(out.features[crv::Green], green, 1e-5);
    EXPECT_NEAR(out.features[crv::Blue], blue, 1e-5);
    EXPECT_NEAR(out.features[crv::Brightness], luma, 1e-5);
}

// --- Bars partly off the picture ----------------------------------------------------------------

TEST_F(BarAnalysis, OffPictureSegmentsCountForNothing)
{
    // One pass without smoothing sets the smoothed luma to 1 along the whole bar before it moves.
    const auto white = uniformFrame(stripWidth, stripHeight, grey(255));
    pass(white);

    // Centre at x = 0: segments 0-7 lie left of the picture. Their smoothed luma decays from 1 but
    // their value is 0 and they stay out of the features.
    set(params.refs.scanSmooth, 0.5f);
    set(bar().x, 0.0f);
    pass(white);
    const double p = pole(0.5f, 0.01);
    for (int j = 0; j < 8; ++j)
    {
        // The smoothed luma fades from 1 to 0.660, still above the threshold of 0.5. The closed
        // gate and zero value therefore come from the segment being off the picture and not from
        // its luma.
        EXPECT_NEAR(out.segments[j].luma, p, 1e-5) << "segment " << j;
        EXPECT_EQ(out.segments[j].value, 0.0f) << "segment " << j;
        EXPECT_FALSE(out.segments[j].gate) << "segment " << j;
    }
    for (int j = 8; j < 16; ++j)
        EXPECT_NEAR(out.segments[j].value, 1.0, 1e-5) << "segment " << j;
    // The average is taken over the eight segments on the picture; counting all 16 would give 0.5.
    EXPECT_NEAR(out.features[crv::Brightness], 1.0, 1e-5);
    EXPECT_NEAR(out.features[crv::Centroid], 0.75, 1e-5); // mean position of segments 8..15
}

TEST_F(BarAnalysis, BarWhollyOffThePictureHasEmptyFeatures)
{
    set(bar().y, -0.5f);
    pass(uniformFrame(stripWidth, stripHeight, grey(255)));
    // The frame itself is usable, so the readout is valid even though no segment counts. That
    // differs from a missing frame, where the flag is false.
    EXPECT_TRUE(out.readoutValid);
    EXPECT_EQ(out.features[crv::Brightness], 0.0f);
    EXPECT_EQ(out.features[crv::Centroid], 0.5f);
    for (int j = 0; j < 16; ++j)
        EXPECT_EQ(out.segments[j].value, 0.0f);
}

TEST_F(BarAnalysis, ZeroLengthBarSamplesItsCentre)
{
    set(bar().length, 0.0f);
    // With no length, the samples of all 16 segments fall on the centre, column 32 of row 4, which
    // is the one lit pixel. The test also covers the division by the bar length, which must not
    // produce NaN.
    const auto frame =
        makeFrame(stripWidth, stripHeight, [](int x, int y) { return grey(x == 32 && y == 4 ? 200 : 0); });
    pass(frame);
    for (int j = 0; j < 16; ++j)
        EXPECT_NEAR(out.segments[j].value, 200 / 255.0, 1e-5) << "segment " << j;
}

// --- Speed and activity -------------------------------------------------------------------------

// The documented filter: the first pass only primes, then speed moves toward target with
// 1 - exp(-4 dt) per pass.
double referenceSpeed(int passes, double target, double dt)
{
    // One pass gives 0, since speed needs a previous position. After n passes the sum equals
    // target x (1 - exp(-4 dt (n - 1))).
    double speed = 0;
    for (int k = 1; k < passes; ++k)
        speed += (1 - std::exp(-4 * dt)) * (target - speed);
    return speed;
}

// The clock runs on while the bar stays put, so time alone must not create speed. Both values are
// exactly 0, as nothing but zeros enters the filter.
TEST_F(BarAnalysis, StaticBarHasNoSpeed)
{
    const auto black = uniformFrame(stripWidth, stripHeight, grey(0));
    for (int k = 0; k < 20; ++k)
        pass(&black, 0.01, nullptr, 0.01 * k);
    EXPECT_EQ(tracker.speed, 0.0f);
    EXPECT_EQ(out.features[crv::Activity], 0.0f);
}

TEST_F(BarAnalysis, SweepingBarApproachesItsRate)
{
    set(bar().sweep, 1.0f);
    set(bar().rate, 0.2f);
    set(bar().length, 0.2f);
    const auto black = uniformFrame(stripWidth, stripHeight, grey(0));
    for (int k = 0; k < 60; ++k)
    {
        // Clock and dt advance together, so the bar moves 0.2 x 0.01 = 0.002 of the width in 0.01
        // s, a speed of 0.2 widths per second.
        pass(&black, 0.01, nullptr, 0.01 * k);
        EXPECT_NEAR(tracker.speed, referenceSpeed(k + 1, 0.2, 0.01), 2e-4) << "pass " << k;
    }
    // The black frame opens no gates, so activity comes from movement alone. After 60 passes the
    // speed is near 0.181, which gives 1 - exp(-0.362) = 0.304.
    EXPECT_NEAR(out.features[crv::Activity], 1 - std::exp(-2.0 * static_cast<double>(tracker.speed)), 1e-6);
}

TEST_F(BarAnalysis, SpeedIsTrackedWhileTheBarIsOff)
{
    set(bar().on, 0.0f);
    set(bar().sweep, 2.0f);
    set(bar().rate, 0.3f);
    // Speed comes from the geometry, so it needs neither a frame nor the bar being on. A bar
    // switched on in mid-sweep then already has its speed.
    for (int k = 0; k < 40; ++k)
        pass(nullptr, 0.01, nullptr, 0.01 * k);
    EXPECT_NEAR(tracker.speed, referenceSpeed(40, 0.3, 0.01), 2e-4);
}

TEST_F(BarAnalysis, SweepWrapLeavesSpeedUnchanged)
{
    set(bar().sweep, 1.0f);
    set(bar().rate, 1.0f);
    set(bar().length, 0.2f);
    // At rate 1 the clock runs from 0.5 to 1.49, so the sweep jumps from the right edge back to
    // the left once, at clock 1.
    int wraps = 0;
    float lastX = 0;
    for (int k = 0; k < 100; ++k)
    {
        const float before = tracker.speed;
        pass(nullptr, 0.01, nullptr, 0.5 + 0.01 * k);
        // An ordinary step is 0.01 wide, while the jump back is about 0.99. Taken as movement it
        // would read as some 99 widths per second, so that pass has to leave the speed as it was.
        if (k > 0 && std::abs(out.x1 - lastX) >= 0.5f)
        {
            ++wraps;
            EXPECT_EQ(tracker.speed, before) << "pass " << k;
        }
        lastX = out.x1;
    }
    EXPECT_EQ(wraps, 1);
    // Shows that the speed was well above zero, so keeping it through the wrap was a real test.
    EXPECT_GT(tracker.speed, 0.5f);
}

TEST_F(BarAnalysis, RotationCountsTurnAcrossTheHalfTurnBoundary)
{
    // From 179.5 degrees, 0.36 degrees a pass: the direction crosses +-pi on the third pass. The
    // ends move |dA| x half = 2 pi x 0.1 x 0.5 per second.
    set(bar().sweep, 5.0f);
    set(bar().rate, 0.1f);
    set(bar().angle, 179.5f);
    // The ends travel on a circle of radius 0.5, so a tenth of a turn per second moves them 0.314
    // per second. Without wrapping the angle difference, the pass across the boundary would see
    // almost a full turn and read about 314.
    const double target = 2 * pi * 0.1 * 0.5;
    for (int k = 0; k < 6; ++k)
    {
        pass(nullptr, 0.01, nullptr, 0.01 * k);
        EXPECT_NEAR(tracker.speed, referenceSpeed(k + 1, target, 0.01), 1e-4) << "pass " << k;
    }
}

TEST_F(BarAnalysis, CrossingRateDecaysAfterTheGatesSettle)
{
    const auto white = uniformFrame(stripWidth, stripHeight, grey(255));
    const double c = 1 - std::exp(-0.01 / 0.4);
    double rate = 0;
    for (int k = 0; k < 5; ++k)
    {
        pass(white);
        rate += c * ((k == 0 ? 16 : 0) / 0.01 - rate);
        EXPECT_NEAR(tracker.crossingRate, rate, 1e-3) << "pass " << k;
        EXPECT_NEAR(out.features[crv::Activity], 1 - std::exp(-rate / 6), 1e-5) << "pass " << k;
    }
}

} // namespace
