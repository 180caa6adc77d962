// The analyser pass by pass: the video clock, the snapshot hand-over, the All-Bars features and
// frame intake. The passes are run directly with injected times and intervals (the analyser's own
// thread is not started); frames come from a real decoder on small generated clips.

#include "VideoAnalyzer.h"
#include "AnalyserTestSupport.h"
#include "CorvaluneProcessor.h"
#include "VideoDecoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Test names from the case tables.
struct CaseName
{
    // Templated so that one functor names the cases of both tables: a case type only has to offer
    // a name member. GoogleTest requires these names to be unique within a suite and made of
    // letters, digits and underscores.
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& tested) const
    {
        return tested.param.name;
    }
};

using crv::AnalysisSnapshot;
using crv::testing::ClipMaker;
using crv::testing::referenceLuma;
using crv::testing::TestParameters;

// Hues are fractions of a turn: multiplying by this gives radians, dividing an angle by it gives
// the hue back.
constexpr double twoPi = 6.283185307179586;

// Generous: decoding is slow under the sanitizers. Nothing measures how long it took.
constexpr auto patience = std::chrono::seconds(30);

// Distance between two positions on a circle of circumference 1. Whole turns drop out and the
// shorter way round counts, so the result lies between 0 and 0.5: for 0.95 and 0.05, d is 0.9 and
// the answer is 0.1.
double circularDistance(double a, double b)
{
    const double d = std::abs(a - b) - std::floor(std::abs(a - b));
    return std::min(d, 1.0 - d);
}

// GoogleTest builds a new fixture for each test, so the free clock, the serials and the parameters
// start afresh every time. Tests change params and transport between passes, and the next pass
// picks the changes up.
class Analyser : public ::testing::Test
{
protected:
    void set(crv::RawValue ref, float value) { TestParameters::set(ref, value); }

    // Moves the injected wall time and the clock interval together, so the two stay consistent,
    // then returns a copy of what the pass published. Tests that need a particular wall time call
    // runPass themselves.
    AnalysisSnapshot pass(double dt = 0.01)
    {
        // The time moves before the pass runs, so a host stamp stored beforehand is dt older by
        // the time the pass reads it.
        nowMs += dt * 1000.0;
        analyser.runPass(nowMs, dt);
        return latest();
    }

    // Copying does not use up the newness that acquireAudioSnapshot reports: the hand-over tests
    // call this through pass() and still expect isNew afterwards.
    AnalysisSnapshot latest() const
    {
        AnalysisSnapshot s;
        analyser.copyLatestSnapshot(s);
        return s;
    }

    // What the clock requests for a position, with the parameters widened from float.
    double expectedVideoTime(double position) const
    {
        // Both values are widened before the arithmetic. A product rounded to float would miss the
        // 1e-12 tolerance of the callers.
        return static_cast<double>(params.refs.videoSpeed->load()) * position +
               static_cast<double>(params.refs.videoOffset->load());
    }

    // The age is measured against nowMs at the moment of the call. A later pass() adds its own
    // interval to it, and a negative age puts the stamp ahead of now.
    void storeTransport(bool playing, double seconds, double ageMs)
    {
        transport.playing = playing;
        transport.timeSeconds = seconds;
        transport.stampMs = nowMs - ageMs;
        transport.valid = true;
    }

    // Members are constructed in declaration order, and the analyser is built from the three
    // before it, so it has to stay below them. Destruction runs the other way and removes the
    // analyser first.
    TestParameters params;
    crv::TransportInfo transport;
    crv::VideoDecoder decoder;
    crv::VideoAnalyzer analyser{decoder, params.refs, transport};
    // Far enough above zero that a stamp a few hundred milliseconds old is still positive.
    double nowMs = 500000.0;
};

// --- Free-running clock -------------------------------------------------------------------------

TEST_F(Analyser, FreeClockAdvancesByEachPassInterval)
{
    set(params.refs.videoSpeed, 1.5f);
    set(params.refs.videoOffset, 2.0f);
    double position = 0;
    // The intervals are uneven and include 0.0, a pass that must leave the clock where it is. They
    // add up to 0.173 s. Speed and offset enter only the video time, which ends at 1.5 * 0.173 +
    // 2.0 = 2.2595.
    for (const double dt : {0.01, 0.1, 0.003, 0.05, 0.0, 0.01})
    {
        const auto s = pass(dt);
        position += dt;
        EXPECT_NEAR(s.clockPosition, position, 1e-12);
        EXPECT_NEAR(s.videoTime, expectedVideoTime(position), 1e-12);
        EXPECT_TRUE(s.clockRunning);
        EXPECT_FALSE(s.hostSynced);
    }
}

TEST_F(Analyser, PausedFreeClockKeepsItsPosition)
{
    set(params.refs.videoOffset, -1.25f);
    for (int k = 0; k < 10; ++k)
        pass();
    const double held = latest().clockPosition;
    ASSERT_NEAR(held, 0.1, 1e-12);

    set(params.refs.videoPlay, 0.0f);
    for (int k = 0; k < 5; ++k)
    {
        const auto s = pass();
        // Compared exactly: a paused pass must not touch the position at all, not even by a
        // rounding error.
        EXPECT_EQ(s.clockPosition, held);
        EXPECT_FALSE(s.clockRunning);
        // Here 0.1 - 1.25 = -1.15. The expression has no speed factor, so it relies on the speed
        // parameter's default being 1.
        EXPECT_NEAR(s.videoTime, held - 1.25, 1e-12); // no duration: neither wrapped nor clamped
    }

    set(params.refs.videoPlay, 1.0f);
    // Only this pass's own interval is added; the five paused passes are not caught up.
    EXPECT_NEAR(pass().clockPosition, held + 0.01, 1e-12);
}

TEST_F(Analyser, ClockResetRestartsTheFreeClockInTheNextPass)
{
    set(params.refs.videoSpeed, 2.0f);
    set(params.refs.videoOffset, 3.0f);
    for (int k = 0; k < 20; ++k)
        pass();
    analyser.requestClockReset();
    // The reset comes before the interval is added: the position goes from 0.2 to 0 and then to
    // 0.02, not to 0.
    const auto s = pass(0.02);
    EXPECT_NEAR(s.clockPosition, 0.02, 1e-12);
    EXPECT_NEAR(s.videoTime, 3.0 + 0.02 * 2.0, 1e-12);
    EXPECT_NEAR(pass(0.01).clockPosition, 0.03, 1e-12); // taken once

    set(params.refs.videoPlay, 0.0f);
    // A paused clock takes the reset too. No interval follows it, so the position is exactly 0 and
    // the video time is exactly the offset.
    analyser.requestClockReset();
    EXPECT_EQ(pass().clockPosition, 0.0);
    EXPECT_EQ(latest().videoTime, 3.0);
}

// --- Host timeline ------------------------------------------------------------------------------

struct HostCase
{
    const char* name;
    bool playing;
    // Age of the host stamp when the pass runs, in milliseconds; negative for a stamp in the
    // future.
    double ageMs;
    bool running;
    double catchUp; // seconds added to the host time
};

// The parameter interface is added separately because Analyser already derives from
// ::testing::Test; TestWithParam would bring in a second copy of that base.
class HostTimeline : public Analyser, public ::testing::WithParamInterface<HostCase>
{
};

TEST_P(HostTimeline, FollowsTheHostWithBoundedCatchUp)
{
    const auto& c = GetParam();
    set(params.refs.videoSync, 0.0f);
    set(params.refs.videoOffset, 0.5f);
    // The time is advanced by hand before the stamp is stored, and runPass is called directly, so
    // the age in the pass is exactly c.ageMs. Going through pass() would add 10 ms and push the
    // 249 ms case over the limit.
    nowMs += 10.0;
    storeTransport(c.playing, 12.0, c.ageMs);
    analyser.runPass(nowMs, 0.01);
    const auto s = latest();
    // Holds for the stale and the stopped case as well: the clock then stands at the host's 12.0 s
    // and does not fall back to the free clock.
    EXPECT_TRUE(s.hostSynced);
    EXPECT_EQ(s.clockRunning, c.running);
    EXPECT_NEAR(s.clockPosition, 12.0 + c.catchUp, 1e-9);
    EXPECT_NEAR(s.videoTime, expectedVideoTime(12.0 + c.catchUp), 1e-9);
}

// While the host plays, the age of the stamp is added to its position, up to 0.1 s: 80 ms gives
// 12.08, 150 ms and 249 ms both give 12.1. From 250 ms on the clock counts as not running and
// nothing is added. A stamp ahead of now adds nothing either, so the position is never moved
// backwards.
INSTANTIATE_TEST_SUITE_P(Ages, HostTimeline,
                         ::testing::Values(HostCase{"Fresh80ms", true, 80.0, true, 0.08},
                                           HostCase{"Late150msCapped", true, 150.0, true, 0.1},
                                           HostCase{"Just249ms", true, 249.0, true, 0.1},
                                           HostCase{"Stale250ms", true, 250.0, false, 0.0},
                                           HostCase{"StampAheadOfNow", true, -30.0, true, 0.0},
                                           HostCase{"Stopped", false, 20.0, false, 0.0}),
                         CaseName());

// No transport is stored here, so the host setting alone must neither stop the free clock nor mark
// the record as synced.
TEST_F(Analyser, HostTimelineWithoutAHostPositionKeepsTheFreeClock)
{
    set(params.refs.videoSync, 0.0f);
    for (int k = 1; k <= 5; ++k)
    {
        const auto s = pass();
        EXPECT_FALSE(s.hostSynced);
        EXPECT_TRUE(s.clockRunning);
        EXPECT_NEAR(s.clockPosition, 0.01 * k, 1e-12);
    }
}

TEST_F(Analyser, FreeRunResumesWhereTheFreeClockStopped)
{
    for (int k = 0; k < 5; ++k)
        pass();
    ASSERT_NEAR(latest().clockPosition, 0.05, 1e-12);

    set(params.refs.videoSync, 0.0f);
    for (int k = 0; k < 3; ++k)
    {
        // Stored anew in each round because nowMs moves on. The age is therefore 15 ms every time
        // and the position stays at 40.015.
        storeTransport(true, 40.0, 5.0);
        const auto s = pass(); // 10 ms later: the stamp is 15 ms old
        ASSERT_TRUE(s.hostSynced);
        EXPECT_NEAR(s.clockPosition, 40.015, 1e-9);
    }

    set(params.refs.videoSync, 1.0f);
    const auto s = pass();
    EXPECT_FALSE(s.hostSynced);
    // 0.05 from before plus this pass's 0.01: the three passes on the host timeline added nothing
    // to the free position.
    EXPECT_NEAR(s.clockPosition, 0.06, 1e-12);
}

TEST_F(Analyser, ResetTakenWhileFollowingTheHostRestartsOnlyTheFreePosition)
{
    // Brings the free position to 0.3, so a lost reset would show up as 0.31 at the end.
    for (int k = 0; k < 30; ++k)
        pass();
    set(params.refs.videoSync, 0.0f);
    storeTransport(true, 7.0, 0.0);
    analyser.requestClockReset();
    // The host position ignores the reset: 7.0 plus the 0.01 s catch-up.
    EXPECT_NEAR(pass().clockPosition, 7.01, 1e-9); // stamped 10 ms before the pass

    set(params.refs.videoSync, 1.0f);
    EXPECT_NEAR(pass().clockPosition, 0.01, 1e-12);
}

// --- Loop and clamp against a real duration -----------------------------------------------------

struct WrapCase
{
    const char* name;
    bool loop;
    float offset;    // with the clock held at 0 and speed 1, the clock-derived time
    double expected; // for a duration of exactly 10 s
};

class DurationWrap : public Analyser, public ::testing::WithParamInterface<WrapCase>
{
};

TEST_P(DurationWrap, LoopWrapsAndNoLoopClamps)
{
    const auto clip = ClipMaker::make("ten_seconds.mp4", "color=c=0x404040:s=64x36:r=1:d=10");
    ASSERT_TRUE(clip.existsAsFile()) << "ffmpeg could not write the clip";
    juce::String error;
    ASSERT_TRUE(decoder.open(clip, error)) << error;
    // The reference below is computed from the duration the decoder reports, not from 10, because
    // the result is compared to within 1e-9. The table's rounded values only confirm that the
    // reference itself is plausible.
    const double d = decoder.getDurationSeconds();
    ASSERT_NEAR(d, 10.0, 1e-3);

    const auto& c = GetParam();
    set(params.refs.videoPlay, 0.0f);
    set(params.refs.videoLoop, c.loop ? 1.0f : 0.0f);
    set(params.refs.videoOffset, c.offset);
    const double t = c.offset;
    double reference = 0;
    if (c.loop)
    {
        // std::fmod keeps the sign of its first argument, so times before the start need one more
        // duration: -2.5 stays -2.5 and becomes 7.5, while 23.5 gives 3.5 directly.
        reference = std::fmod(t, d);
        if (reference < 0)
            reference += d;
    }
    else
        reference = std::min(std::max(t, 0.0), d);
    ASSERT_NEAR(reference, c.expected, 2e-3); // the clip really is 10 s long

    const auto s = pass();
    EXPECT_NEAR(s.videoTime, reference, 1e-9);
    EXPECT_EQ(s.clockPosition, 0.0);
}

// The two modes treat the end differently. Looping never yields the duration itself, so 20.0, two
// whole rounds, gives 0. Clamping does allow it, so 23.5 gives 10.
INSTANTIATE_TEST_SUITE_P(Times, DurationWrap,
                         ::testing::Values(WrapCase{"LoopPastTheEnd", true, 23.5f, 3.5},
                                           WrapCase{"LoopBeforeTheStart", true, -2.5f, 7.5},
                                           WrapCase{"LoopInside", true, 4.25f, 4.25},
                                           WrapCase{"LoopAtDuration", true, 20.0f, 0.0},
                                           WrapCase{"ClampPastTheEnd", false, 23.5f, 10.0},
                                           WrapCase{"ClampBeforeTheStart", false, -2.5f, 0.0},
                                           WrapCase{"ClampInside", false, 4.25f, 4.25}),
                         CaseName());

// --- Records and the audio hand-over ------------------------------------------------------------

TEST_F(Analyser, BeforeTheFirstPassEveryReaderSeesAnEmptyRecord)
{
    EXPECT_EQ(latest().serial, 0u);
    // Starts at the opposite of the expected answer, so the check fails if the call leaves the
    // flag unwritten.
    bool isNew = true;
    const auto& s = analyser.acquireAudioSnapshot(isNew);
    EXPECT_FALSE(isNew);
    EXPECT_EQ(s.serial, 0u);
    EXPECT_FALSE(s.hasFrame);
    EXPECT_EQ(s.bars[0].segmentCount, 0);
}

TEST_F(Analyser, EachPassPublishesTheNextSerialWithoutAFrame)
{
    for (std::uint64_t k = 1; k <= 10; ++k)
    {
        const auto s = pass();
        EXPECT_EQ(s.serial, k);
        EXPECT_FALSE(s.hasFrame);
        EXPECT_EQ(s.frameTime, 0.0);
        for (const auto& bar : s.bars)
            EXPECT_FALSE(bar.readoutValid);
    }
}

TEST_F(Analyser, SecondAcquireAfterOnePassReturnsTheSameRecordAsNotNew)
{
    pass();
    bool isNew = false;
    // A reference to the record the analyser lends to the audio side, not a copy. That is why the
    // addresses can be compared below.
    const auto& first = analyser.acquireAudioSnapshot(isNew);
    EXPECT_TRUE(isNew);
    EXPECT_EQ(first.serial, 1u);

    const auto& second = analyser.acquireAudioSnapshot(isNew);
    EXPECT_FALSE(isNew);
    EXPECT_EQ(&second, &first);
    EXPECT_EQ(second.serial, 1u);
}

TEST_F(Analyser, AcquiredRecordStaysPutWhileTheAnalyserMovesOn)
{
    std::uint64_t serial = 0;
    const AnalysisSnapshot* held = nullptr;
    // Irregular numbers of passes between two audio blocks, the zero case included.
    for (const int passes : {1, 3, 0, 2, 5, 0, 0, 1, 4, 1, 2, 7, 1})
    {
        for (int k = 0; k < passes; ++k)
        {
            pass();
            if (held != nullptr)
            {
                // serial is brought up to date only after this loop, so during it it still names
                // the held record. A pass that wrote into the lent record would change
                // held->serial at once.
                ASSERT_EQ(held->serial, serial) << "the audio slot was written";
            }
        }
        serial += static_cast<std::uint64_t>(passes);

        bool isNew = false;
        const auto& s = analyser.acquireAudioSnapshot(isNew);
        // However many passes ran in between, one acquire jumps to the newest: after 1 and then 3
        // passes the serial is 4, and records 2 and 3 are skipped.
        EXPECT_EQ(isNew, passes > 0);
        EXPECT_EQ(s.serial, serial) << "the newest analysis, after " << passes << " passes";
        if (passes == 0)
        {
            EXPECT_EQ(&s, held);
        }
        held = &s;
    }
}

// --- Bars inside the pass -----------------------------------------------------------------------

TEST_F(Analyser, SweepsFollowTheClockPositionNotTheVideoTime)
{
    set(params.bar(0).sweep, 1.0f);
    set(params.bar(0).rate, 0.5f);
    set(params.bar(0).length, 0.2f);
    set(params.refs.videoSpeed, 2.0f);
    set(params.refs.videoOffset, 5.0f);
    AnalysisSnapshot s;
    for (int k = 0; k < 30; ++k)
        s = pass();
    // After 30 passes the clock is at 0.3, so the phase is 0.5 * 0.3 = 0.15. The video time would
    // be 2 * 0.3 + 5 = 5.6 and give a phase of 0.8, so the two sources cannot be confused.
    const double phase = 0.5 * s.clockPosition - std::floor(0.5 * s.clockPosition);
    // The midpoint of the bar's ends is its swept position. The tolerance allows for the ends
    // being floats.
    EXPECT_NEAR(static_cast<double>(s.bars[0].x1 + s.bars[0].x2) * 0.5, phase, 1e-5);
    EXPECT_EQ(s.bars[0].segmentCount, 16);
}

TEST_F(Analyser, WithoutReadoutsAllBarsIsZeroCentroidIncluded)
{
    // Bars off, and bars on but without a frame.
    for (const float on : {0.0f, 1.0f})
    {
        for (int b = 0; b < crv::numBars; ++b)
            set(params.bar(b).on, on);
        const auto s = pass();
        // A bar without a readout still carries a centroid of 0.5, as checked below. That resting
        // value must not leak into the All-Bars average.
        for (int f = 0; f < crv::NumFeatures; ++f)
            EXPECT_EQ(s.allBars[f], 0.0f) << "bars on " << on << ", feature " << f;
        EXPECT_EQ(s.bars[0].features[crv::Centroid], 0.5f);
        EXPECT_EQ(s.bars[0].active, on > 0.5f);
    }
}

// --- Frames from a real decoder -----------------------------------------------------------------

class AnalyserOnVideo : public Analyser
{
protected:
    // Opens the clip and waits until the decoder shows its first frame; runs no pass meanwhile.
    std::shared_ptr<crv::VideoFrame> openAndWait(const juce::File& clip)
    {
        juce::String error;
        if (!clip.existsAsFile() || !decoder.open(clip, error))
        {
            // ADD_FAILURE records the failure but does not end the test, so callers must check the
            // returned pointer before they use it.
            ADD_FAILURE() << "could not open " << clip.getFullPathName() << ": " << error;
            return {};
        }
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < deadline)
        {
            // The shared pointer keeps this frame alive after the decoder moves on. When a second
            // clip is opened on the same decoder, this relies on open having dropped the earlier
            // clip's frame; otherwise the old picture would be returned.
            if (auto frame = decoder.getLatestFrame())
                return frame;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ADD_FAILURE() << "no frame from " << clip.getFileName() << "; decoder error: '"
                      << decoder.getLastError() << "'";
        return {};
    }

    // Lets a test take pixels[0] as the value of the whole picture. A frame with no pixels passes,
    // since the loop body never runs.
    static ::testing::AssertionResult isUniform(const crv::VideoFrame& frame)
    {
        for (const auto p : frame.pixels)
            if (p != frame.pixels.front())
                return ::testing::AssertionFailure() << "frame is not uniform";
        return ::testing::AssertionSuccess();
    }
};

TEST_F(AnalyserOnVideo, FrameTimeAndHasFrameComeFromTheDecodedFrame)
{
    set(params.refs.videoPlay, 0.0f);
    set(params.refs.videoOffset, 0.0f);
    const auto frame = openAndWait(ClipMaker::make("grey100.mp4", "color=c=0x646464:s=64x36:r=1:d=2"));
    ASSERT_NE(frame, nullptr);
    const auto s = pass();
    EXPECT_TRUE(s.hasFrame);
    EXPECT_EQ(s.frameTime, frame->time);
}

TEST_F(AnalyserOnVideo, AllBarsHueIsTheCircularMeanOfTheBars)
{
    // Left half hue 0.95 (255, 0, 77), right half hue 0.05 (255, 77, 0): full saturation, full value.
    const auto clip =
        ClipMaker::make("two_hues.mp4", "color=c=0xFF004D:s=64x36:r=1:d=2,format=rgb24,"
                                        "drawbox=x=32:y=0:w=32:h=36:color=0xFF4D00:t=fill,"
                                        "scale=out_color_matrix=bt601:out_range=tv,format=yuv444p");
    set(params.refs.videoPlay, 0.0f);
    // One bar for each colour: the edge lies at pixel 32 of 64, that is 0.5, between the two bar
    // positions.
    for (int b = 0; b < 2; ++b)
    {
        set(params.bar(b).on, 1.0f);
        set(params.bar(b).mode, 4.0f);
        set(params.bar(b).x, b == 0 ? 0.25f : 0.75f);
        set(params.bar(b).length, 0.3f);
    }
    ASSERT_NE(openAndWait(clip), nullptr);
    const auto s = pass();
    ASSERT_TRUE(s.bars[0].readoutValid && s.bars[1].readoutValid);
    const float* left = s.bars[0].features;
    const float* right = s.bars[1].features;
    // Checks the input first, so that a colour shifted by encoding or decoding is not mistaken for
    // a wrong average.
    ASSERT_LT(circularDistance(left[crv::Hue], 0.95), 0.02) << "decoded colour of the left half";
    ASSERT_LT(circularDistance(right[crv::Hue], 0.05), 0.02) << "decoded colour of the right half";

    // Each hue becomes a vector on the unit circle, and the direction of the sum is the mean. A
    // plain average of 0.95 and 0.05 would be 0.5, the opposite side of the circle; the circular
    // mean is about 0.
    double c = 0, sn = 0;
    for (const float* f : {left, right})
    {
        // Strongly coloured bars count for more. The small constant keeps the weight above zero
        // when a bar has no saturation.
        const double w = static_cast<double>(f[crv::Saturation]) + 0.001;
        c += std::cos(twoPi * static_cast<double>(f[crv::Hue])) * w;
        sn += std::sin(twoPi * static_cast<double>(f[crv::Hue])) * w;
    }
    // std::atan2 returns -pi to pi, so the quotient runs from -0.5 to 0.5 and its negative half is
    // moved up by one turn.
    double expectedHue = std::atan2(sn, c) / twoPi;
    if (expectedHue < 0)
        expectedHue += 1;
    EXPECT_LT(circularDistance(s.allBars[crv::Hue], expectedHue), 1e-4);
    // Measured round the circle because the mean sits on the seam: 0.999 is as good an answer as
    // 0.001.
    EXPECT_LT(circularDistance(s.allBars[crv::Hue], 0.0), 0.02);
    EXPECT_GE(s.allBars[crv::Hue], 0.0f);
    EXPECT_LE(s.allBars[crv::Hue], 1.0f);

    for (int f = 0; f < crv::NumFeatures; ++f)
    {
        if (f != crv::Hue)
        {
            // The remaining features are plain means over the two bars that are on; bars that are
            // off do not enter the divisor.
            EXPECT_NEAR(s.allBars[f], (left[f] + right[f]) / 2, 1e-6) << "feature " << f;
        }
    }
}

TEST_F(AnalyserOnVideo, MotionReferenceLastsOneHundredFiftyMillisecondsAfterANewFrame)
{
    set(params.refs.videoPlay, 0.0f);
    set(params.refs.scanSmooth, 0.5f);
    set(params.bar(0).on, 1.0f);
    set(params.bar(0).mode, 2.0f);

    const auto first = openAndWait(ClipMaker::make("grey100.mp4", "color=c=0x646464:s=64x36:r=1:d=2"));
    ASSERT_NE(first, nullptr);
    analyser.runPass(1000.0, 0.01);
    ASSERT_EQ(latest().bars[0].segments[5].motion, 0.0f); // nothing to compare with yet

    // A new frame of the same size: measured against the previous one while it is young.
    const auto second = openAndWait(ClipMaker::make("grey140.mp4", "color=c=0x8C8C8C:s=64x36:r=1:d=2"));
    ASSERT_NE(second, nullptr);
    // The expected motion is computed from the first pixel of each frame, which is valid only if
    // both pictures are of one colour.
    ASSERT_TRUE(isUniform(*first));
    ASSERT_TRUE(isUniform(*second));
    ASSERT_EQ(second->width, first->width);
    const double raw =
        std::min(4.0 * std::abs(referenceLuma(second->pixels[0]) - referenceLuma(first->pixels[0])), 1.0);
    // With a small difference, passes with and without a reference would give nearly the same
    // motion and the test would prove little.
    ASSERT_GT(raw, 0.3);

    // The share of the old value that each pass keeps, about 0.66. Starting from 0, three passes
    // with a reference reach 1 - 0.66^3, about 0.71 of raw; each later pass without one multiplies
    // that by 0.66.
    const double p = std::pow(0.5, 0.6);
    double expected = 0;
    // The new frame is first met by the pass at 2000, and its age counts from there, not from the
    // earlier pass at 1000. The limit itself is excluded: 149.5 ms still has a reference, 150 ms
    // has none.
    const struct
    {
        double nowMs;
        bool reference;
    } passes[] = {{2000.0, true},  {2100.0, true},  {2149.5, true},
                  {2150.0, false}, {2200.0, false}, {2500.0, false}};
    for (const auto& step : passes)
    {
        analyser.runPass(step.nowMs, 0.01);
        // Carries on from step to step just as the analyser's smoothing does, so an extra or
        // reordered pass in this loop would break every later expectation.
        expected = p * expected + (1 - p) * (step.reference ? raw : 0.0);
        const auto s = latest();
        EXPECT_NEAR(s.bars[0].segments[5].motion, expected, 1e-4) << "at " << step.nowMs - 2000.0 << " ms";
        EXPECT_NEAR(s.bars[0].features[crv::Motion], expected, 1e-4) << "at " << step.nowMs - 2000.0 << " ms";
    }

    // A frame of another size has no reference, though its luma differs.
    const auto bigger = openAndWait(ClipMaker::make("grey100_80x48.mp4", "color=c=0x646464:s=80x48:r=1:d=2"));
    ASSERT_NE(bigger, nullptr);
    ASSERT_NE(bigger->width, second->width);
    analyser.runPass(3000.0, 0.01);
    // With no reference the new reading is 0, so the smoothed motion only decays by one more
    // factor of p.
    EXPECT_NEAR(latest().bars[0].segments[5].motion, p * expected, 1e-5);
}

// --- The whole processor ------------------------------------------------------------------------

TEST(AnalyserEndToEnd, ProcessorAnalysesAnOpenedVideoOnItsOwnThread)
{
    const auto clip = ClipMaker::make("moving.mp4", "testsrc=s=160x90:r=10:d=5");
    ASSERT_TRUE(clip.existsAsFile());

    // Nothing here calls runPass: the snapshots must come from the thread that the processor runs
    // for its analyser.
    CorvaluneProcessor processor;
    auto* sync = processor.getParameterTree().getParameter("video_sync");
    ASSERT_NE(sync, nullptr);
    // JUCE expects a normalised value here, so the plain value is converted first. The value 1
    // selects the free clock, which lets the video advance without a host.
    sync->setValueNotifyingHost(sync->convertTo0to1(1.0f));
    juce::String error;
    ASSERT_TRUE(processor.getVideoDecoder().open(clip, error)) << error;

    // About a second of real time, longer only when a slow build has not shown two frames yet.
    std::vector<double> frameTimes;
    AnalysisSnapshot s;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < patience)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        processor.getVideoAnalyzer().copyLatestSnapshot(s);
        // Only changes are recorded. A picture of this 10 fps clip lasts about five polls of 20
        // ms, and a time that jumped back would be stored again and fail the rising check below.
        if (s.hasFrame && (frameTimes.empty() || s.frameTime != frameTimes.back()))
            frameTimes.push_back(s.frameTime);
        // Both conditions must hold: more than a second has passed and three different times have
        // been seen, the number asserted below. Otherwise the loop runs until patience ends and
        // the assertions report what is lacking.
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(1) && frameTimes.size() >= 3)
            break;
    }
    EXPECT_TRUE(s.hasFrame);
    EXPECT_FALSE(s.hostSynced);
    ASSERT_GE(frameTimes.size(), 3u) << "frame time did not move";
    for (size_t i = 1; i < frameTimes.size(); ++i)
        EXPECT_GT(frameTimes[i], frameTimes[i - 1]);
}

} // namespace
