// The optimised scan-bar analysis against the plain one it replaced (ReferenceBarAnalysis): over a
// table of bar settings, frames and references, pass after pass, every segment measurement, gate,
// feature and tracker field must come out with the same bits.

#include "AnalyserTestSupport.h"
#include "BarAnalysis.h"
#include "ReferenceBarAnalysis.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace crv;
using crv::testing::TestParameters;

namespace
{

// Compares the bytes rather than the numbers, so +0 and -0 count as different and a NaN matches a
// NaN with the same bits. The == operator would judge both the other way.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof(float)) == 0; }

void expectSame(const BarSnapshot& actual, const BarSnapshot& expected, const BarTracker& actualTracker,
                const BarTracker& expectedTracker, const std::string& what)
{
    EXPECT_EQ(actual.active, expected.active) << what;
    EXPECT_EQ(actual.readoutValid, expected.readoutValid) << what;
    // The count bounds the segment loop below, so a mismatch leaves the helper here. That ends
    // just this call: the caller carries on with its next pass.
    ASSERT_EQ(actual.segmentCount, expected.segmentCount) << what;
    for (int f = 0; f < NumFeatures; ++f)
        EXPECT_TRUE(sameBits(actual.features[f], expected.features[f]))
            << what << " feature " << f << ": " << actual.features[f] << " != " << expected.features[f];
    for (int j = 0; j < expected.segmentCount; ++j)
    {
        const auto& a = actual.segments[j];
        const auto& e = expected.segments[j];
        // Both arrays must keep the same field order, because a failure prints just the position:
        // 0 is red, 3 luma, 7 motion, 9 value.
        const float av[] = {a.red, a.green, a.blue, a.luma, a.hue, a.saturation, a.contrast, a.motion, a.edges, a.value};
        const float ev[] = {e.red, e.green, e.blue, e.luma, e.hue, e.saturation, e.contrast, e.motion, e.edges, e.value};
        for (size_t v = 0; v < std::size(av); ++v)
            EXPECT_TRUE(sameBits(av[v], ev[v])) << what << " segment " << j << " value " << v << ": " << av[v]
                                                << " != " << ev[v];
        EXPECT_EQ(a.gate, e.gate) << what << " segment " << j;
    }
    EXPECT_TRUE(sameBits(actualTracker.crossingRate, expectedTracker.crossingRate)) << what;
    EXPECT_TRUE(sameBits(actualTracker.speed, expectedTracker.speed)) << what;
    EXPECT_TRUE(sameBits(actualTracker.hue, expectedTracker.hue)) << what;
}

VideoFrame noiseFrame(int width, int height, juce::int64 seed)
{
    // The same seed and size give the same frame again. The three nextInt calls below are
    // arguments of one call, so compilers may run them in different orders and build different
    // pixels; the test holds regardless, since both analyses read the same frame object.
    juce::Random random(seed);
    return crv::testing::makeFrame(width, height, [&random](int x, int y) {
        // Smooth gradients with noise on top, so that both the colours and the edges vary.
        return crv::testing::argb((x * 3 + random.nextInt(40)) & 0xFF, (y * 5 + random.nextInt(40)) & 0xFF,
                                  ((x ^ y) + random.nextInt(80)) & 0xFF);
    });
}

struct BarCase
{
    const char* what;
    int width, height;   // the frame
    int refW, refH;      // the motion reference; 0: none
    // The table rows fill these by position, so a new field has to go at the end or every row
    // changes meaning. The angle is in degrees.
    float segments, scanWidth, angle, length, x, y, mode, sweep, smooth, hysteresis, threshold;
};

TEST(BarAnalysisEquivalence, MatchesThePlainAnalysisPassAfterPass)
{
    const BarCase cases[] = {
        {"heaviest diagonal, luma", 640, 360, 640, 360, 64, 15, 45, 1, 0.5f, 0.5f, 0, 0, 0.35f, 0.06f, 0.4f},
        {"heaviest diagonal, motion", 640, 360, 640, 360, 64, 15, -45, 1, 0.5f, 0.5f, 2, 0, 0.35f, 0.06f, 0.2f},
        {"edges, narrow", 640, 360, 640, 360, 32, 1, 10, 0.8f, 0.4f, 0.6f, 3, 0, 0, 0, 0.1f},
        {"colour, rotating", 640, 360, 640, 360, 16, 7, 0, 0.9f, 0.5f, 0.5f, 4, 5, 0.5f, 0.1f, 0.3f},
        {"darkness, sweeping", 360, 640, 360, 640, 48, 4, 90, 0.7f, 0.2f, 0.5f, 1, 1, 0.2f, 0.02f, 0.5f},
        {"partly off the frame", 640, 360, 640, 360, 64, 15, 30, 1.6f, 0.9f, 0.1f, 0, 3, 0, 0, 0.3f},
        {"wholly off the frame", 640, 360, 640, 360, 8, 3, 0, 0.2f, 1.5f, 1.5f, 0, 0, 0, 0, 0.3f},
        {"reference of another size", 640, 360, 320, 180, 64, 15, 45, 1, 0.5f, 0.5f, 2, 0, 0.35f, 0.06f, 0.1f},
        {"no reference", 640, 360, 0, 0, 64, 15, 45, 1, 0.5f, 0.5f, 2, 0, 0.35f, 0.06f, 0.1f},
        {"tiny frame", 3, 2, 3, 2, 4, 15, 20, 1, 0.5f, 0.5f, 0, 4, 0, 0, 0.5f},
        {"one pixel", 1, 1, 1, 1, 4, 2, 0, 1, 0.5f, 0.5f, 0, 0, 0, 0, 0.5f},
        {"odd size, steep", 37, 23, 37, 23, 12, 9, 80, 1, 0.5f, 0.5f, 3, 2, 0.1f, 0.05f, 0.05f},
    };
    for (const auto& c : cases)
    {
        TestParameters params;
        TestParameters::set(params.refs.scanWidth, c.scanWidth);
        TestParameters::set(params.refs.scanSmooth, c.smooth);
        TestParameters::set(params.refs.scanHysteresis, c.hysteresis);
        auto& bar = params.bar(0);
        TestParameters::set(bar.on, 1.0f);
        TestParameters::set(bar.segments, c.segments);
        TestParameters::set(bar.angle, c.angle);
        TestParameters::set(bar.length, c.length);
        TestParameters::set(bar.x, c.x);
        TestParameters::set(bar.y, c.y);
        TestParameters::set(bar.mode, c.mode);
        TestParameters::set(bar.sweep, c.sweep);
        TestParameters::set(bar.threshold, c.threshold);

        // Each analysis keeps its own tracker and snapshot through the six passes and feeds on its
        // own earlier results. A tiny difference in smoothing or gate state is therefore carried
        // forward and can still show in a later pass.
        BarTracker actualTracker, expectedTracker;
        BarSnapshot actual, expected;
        double clock = 0.0;
        for (int pass = 0; pass < 6; ++pass)
        {
            const auto frame = noiseFrame(c.width, c.height, 100 + pass);
            // The reference uses the seed of the pass before: pass 1 measures seed 101 against
            // seed 100, which was the frame of pass 0 when the sizes agree. Motion is thus
            // measured between successive frames, as in playback.
            const auto reference = c.refW > 0 ? noiseFrame(c.refW, c.refH, 99 + pass) : VideoFrame{};
            const VideoFrame* ref = c.refW > 0 ? &reference : nullptr;
            const double dt = pass == 3 ? 0.0 : 0.01; // one pass with no time elapsed
            analyseBar(params.refs, 0, actualTracker, clock, &frame, ref, dt, actual);
            reference::analyseBar(params.refs, 0, expectedTracker, clock, &frame, ref, dt, expected);
            expectSame(actual, expected, actualTracker, expectedTracker,
                       std::string(c.what) + ", pass " + std::to_string(pass));
            // The clock moves on its own, apart from dt. At the default rate of 0.25 a step of
            // 0.37 is 0.0925 of a sweep cycle, so moving bars reach a new place on every pass.
            clock += 0.37;
        }
    }
}

TEST(BarAnalysisEquivalence, BilinearSamplesMatchEverywhere)
{
    const auto frame = noiseFrame(17, 9, 5);
    juce::Random random(7);
    for (int i = 0; i < 20000; ++i)
    {
        // Valid points on a 17 x 9 frame run from 0 to 16 across and 0 to 8 down. The draws cover
        // -1 to 18 and -1 to 10, so points fall beyond all four borders as well as inside.
        const float x = random.nextFloat() * 19.0f - 1.0f;
        const float y = random.nextFloat() * 11.0f - 1.0f;
        // Both sets start at the same -1, so the bit comparison also holds for a rejected point if
        // neither function writes its outputs.
        float r = -1, g = -1, b = -1, er = -1, eg = -1, eb = -1;
        const bool inside = sampleBilinear(frame, x, y, r, g, b);
        ASSERT_EQ(inside, reference::sampleBilinear(frame, x, y, er, eg, eb)) << x << "," << y;
        EXPECT_TRUE(sameBits(r, er) && sameBits(g, eg) && sameBits(b, eb)) << x << "," << y;
    }
    // The frame's last row and column, exactly.
    float r, g, b, er, eg, eb;
    // At (width - 1, height - 1) there is no further pixel to the right or below to blend with,
    // and random draws would hardly ever land on it exactly.
    ASSERT_TRUE(sampleBilinear(frame, 16.0f, 8.0f, r, g, b));
    ASSERT_TRUE(reference::sampleBilinear(frame, 16.0f, 8.0f, er, eg, eb));
    EXPECT_TRUE(sameBits(r, er) && sameBits(g, eg) && sameBits(b, eb));
}

} // namespace
