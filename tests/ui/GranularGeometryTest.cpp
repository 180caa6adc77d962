// The granular view's arithmetic on its own: the areas, the waveform columns, the ruler and the
// mouse mapping.

#include "GranularGeometry.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace
{
using crv::ui::computeGranularLayout;

void expectRect (juce::Rectangle<float> actual, juce::Rectangle<float> expected, const char* what)
{
    EXPECT_FLOAT_EQ (actual.getX(), expected.getX()) << what;
    EXPECT_FLOAT_EQ (actual.getY(), expected.getY()) << what;
    EXPECT_FLOAT_EQ (actual.getWidth(), expected.getWidth()) << what;
    EXPECT_FLOAT_EQ (actual.getHeight(), expected.getHeight()) << what;
}

TEST (GranularLayout, TheEditorsStageSplitsIntoSixAreas)
{
    // 1172 x 426 is the stage of a 1200 x 800 editor.
    const auto layout = computeGranularLayout ({ 0, 0, 1172, 426 });
    expectRect (layout.statusArea, { 24, 20, 904, 20 }, "status");
    expectRect (layout.waveformArea, { 24, 54, 904, 330 }, "waveform");
    expectRect (layout.plotArea, { 42, 76, 868, 286 }, "plot");
    expectRect (layout.rulerArea, { 24, 392, 904, 14 }, "ruler");
    expectRect (layout.thumbnailArea, { 956, 20, 192, 108 }, "thumbnail");
    expectRect (layout.modulationArea, { 956, 154, 192, 252 }, "modulation");
}

TEST (GranularLayout, ASmallViewShrinksGapsBeforeAnythingGoesNegative)
{
    struct Case
    {
        juce::Rectangle<float> bounds;
        const char* what;
    };
    for (const auto& c : { Case { { 0, 0, 0, 0 }, "empty" }, Case { { 0, 0, 60, 50 }, "tiny" },
                           Case { { 10, 5, 250, 90 }, "narrower than the right column plus margins" } })
    {
        const auto layout = computeGranularLayout (c.bounds);
        for (const auto& r : { layout.statusArea, layout.waveformArea, layout.plotArea, layout.rulerArea,
                               layout.thumbnailArea, layout.modulationArea })
        {
            EXPECT_GE (r.getWidth(), 0.0f) << c.what;
            EXPECT_GE (r.getHeight(), 0.0f) << c.what;
        }
        EXPECT_LE (layout.plotArea.getRight(), layout.waveformArea.getRight() + 18.0f) << c.what;
    }
}

//==============================================================================
TEST (WaveformColumns, EveryValueFallsInExactlyOneColumnWhenColumnsAreFewer)
{
    // A full live ring of 480 peaks in a 600-px plot.
    const int columns = crv::ui::waveformColumnCount (600.0f);
    ASSERT_EQ (columns, 300);

    std::vector<int> hits (480, 0);
    for (int k = 0; k < columns; ++k)
    {
        const auto range = crv::ui::waveformColumnRange (k, columns, 480);
        const int size = range.end - range.start;
        EXPECT_TRUE (size == 1 || size == 2) << "column " << k << " takes " << size;
        for (int i = range.start; i < range.end; ++i)
            ++hits[static_cast<size_t> (i)];
    }
    for (int i = 0; i < 480; ++i)
        EXPECT_EQ (hits[static_cast<size_t> (i)], 1) << "entry " << i;
}

TEST (WaveformColumns, APlotWiderThanTwiceTheValuesGivesEveryColumnAValue)
{
    struct Case
    {
        float width;
        int values;
    };
    for (const auto& c : { Case { 868.0f, 2 }, Case { 868.0f, 7 }, Case { 1000.0f, 480 }, Case { 3.0f, 2400 } })
    {
        const int columns = crv::ui::waveformColumnCount (c.width);
        EXPECT_GE (columns, 2);
        int previousStart = 0;
        for (int k = 0; k < columns; ++k)
        {
            const auto range = crv::ui::waveformColumnRange (k, columns, c.values);
            EXPECT_GE (range.start, previousStart) << c.width << " px, " << c.values << " values, column " << k;
            EXPECT_LT (range.start, range.end);
            EXPECT_LE (range.end, c.values);
            previousStart = range.start;
        }
        EXPECT_EQ (crv::ui::waveformColumnRange (columns - 1, columns, c.values).end, c.values);
    }
}

TEST (WaveformColumns, HalfHeightsScaleAgainstTheLargerOfPeakAndFloor)
{
    struct Case
    {
        const char* what;
        std::vector<float> values;
        float floorPeak;
        float expectedFirst; // half height of the first column in a 100-px-high, 20-px-wide plot
    };
    const std::vector<Case> cases = {
        { "silence is a 1.2 px band", std::vector<float> (480, 0.0f), 0.25f, 0.6f },
        { "live input peaking at 0.1 reaches 40 % of the half height", std::vector<float> (40, 0.1f), 0.25f, 20.0f },
        { "a sample peaking at 0.1 reaches the full half height", std::vector<float> (40, 0.1f), 0.02f, 50.0f },
        { "a tiny sample is not blown up past its floor", std::vector<float> (40, 0.001f), 0.02f, 2.5f },
        { "a value that is not a number counts as silence",
          { std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f, 0.0f }, 0.02f, 0.6f },
    };
    for (const auto& c : cases)
    {
        std::vector<float> halves;
        crv::ui::waveformHalfHeights (c.values, 20.0f, 100.0f, c.floorPeak, halves);
        ASSERT_EQ (halves.size(), 10u) << c.what;
        EXPECT_NEAR (halves[0], c.expectedFirst, 1e-4f) << c.what;
        for (const float h : halves)
        {
            EXPECT_GE (h, 0.6f) << c.what;
            EXPECT_LE (h, 50.0f) << c.what;
        }
    }
}

TEST (WaveformColumns, EachColumnShowsTheLargestValueItCovers)
{
    // Four values in two columns: the louder of each pair wins, scaled against the overall peak.
    std::vector<float> halves;
    crv::ui::waveformHalfHeights ({ 0.1f, 0.5f, 0.25f, 0.0f }, 4.0f, 40.0f, 0.02f, halves);
    ASSERT_EQ (halves.size(), 2u);
    EXPECT_FLOAT_EQ (halves[0], 20.0f);
    EXPECT_FLOAT_EQ (halves[1], 10.0f);
}

//==============================================================================
juce::StringArray labels (double length, float width, bool live)
{
    juce::StringArray result;
    for (const auto& tick : crv::ui::makeRulerTicks (length, width, live))
        result.add (tick.label);
    return result;
}

TEST (TimeRuler, TicksAreAtLeast70PxApartWithLabelsInSecondsMinutesOrBeforeNow)
{
    struct Case
    {
        double length;
        float width;
        bool live;
        double step;
        const char* labels;
    };
    const Case cases[] = {
        { 30.0, 700.0f, false, 5.0, "0.0s 5.0s 10s 15s 20s 25s 30s" },
        { 200.0, 700.0f, false, 30.0, "0.0s 30s 1:00 1:30 2:00 2:30 3:00" },
        { 8.0, 700.0f, true, 1.0, "-8.0s -7.0s -6.0s -5.0s -4.0s -3.0s -2.0s -1.0s now" },
        { 1.0, 700.0f, false, 0.1, "0.0s 0.1s 0.2s 0.3s 0.4s 0.5s 0.6s 0.7s 0.8s 0.9s 1.0s" },
        { 25.0, 140.0f, false, 15.0, "0.0s 15s" },
        { 180.0, 20.0f, false, 60.0, "0.0s 1:00 2:00 3:00" }, // no step is 70 px apart
        // Short sources: as many decimals as the step has (868 px is the editor's plot).
        { 0.5, 868.0f, false, 0.05, "0.00s 0.05s 0.10s 0.15s 0.20s 0.25s 0.30s 0.35s 0.40s 0.45s 0.50s" },
        { 2.0, 700.0f, false, 0.25, "0.00s 0.25s 0.50s 0.75s 1.00s 1.25s 1.50s 1.75s 2.00s" },
        { 0.5, 868.0f, true, 0.05, "-0.50s -0.45s -0.40s -0.35s -0.30s -0.25s -0.20s -0.15s -0.10s -0.05s now" },
        { 4.0, 700.0f, false, 0.5, "0.0s 0.5s 1.0s 1.5s 2.0s 2.5s 3.0s 3.5s 4.0s" },
    };
    for (const auto& c : cases)
    {
        EXPECT_DOUBLE_EQ (crv::ui::rulerTickStep (c.length, c.width), c.step) << c.labels;
        const auto shown = labels (c.length, c.width, c.live);
        EXPECT_EQ (shown.joinIntoString (" "), c.labels);
        auto distinct = shown;
        distinct.removeDuplicates (false);
        EXPECT_EQ (distinct.size(), shown.size()) << "two ticks read the same: " << shown.joinIntoString (" ");
    }
}

TEST (TimeRuler, NoLengthNoTicks)
{
    EXPECT_TRUE (crv::ui::makeRulerTicks (0.0, 700.0f, false).empty());
    EXPECT_TRUE (crv::ui::makeRulerTicks (-1.0, 700.0f, true).empty());
}

TEST (TimeRuler, TimeLabels)
{
    struct Case
    {
        double seconds;
        const char* label;
    };
    for (const auto& c : { Case { 0.0, "0.0s" }, Case { 2.0, "2.0s" }, Case { 9.94, "9.9s" }, Case { 12.5, "12.5s" },
                           Case { 15.0, "15s" }, Case { 59.0, "59s" }, Case { 60.0, "1:00" }, Case { 61.9, "1:01" },
                           Case { 179.99, "2:59" }, Case { 600.0, "10:00" } })
        EXPECT_EQ (crv::ui::formatTimeLabel (c.seconds), c.label) << c.seconds;
}

//==============================================================================
TEST (StatusLine, NamesLoseTheirLastExtensionOnly)
{
    struct Case
    {
        const char* file;
        const char* shown;
    };
    for (const auto& c : { Case { "take.01.wav", "take.01" }, Case { "drums", "drums" }, Case { "loop.aiff", "loop" },
                           Case { "", "" }, Case { ".hidden", "" } })
        EXPECT_EQ (crv::ui::sampleDisplayName (c.file), c.shown) << c.file;
}

TEST (StatusLine, TheReadoutRoundsHalvesToEven)
{
    const auto dot = juce::String::fromUTF8 ("   \xc2\xb7   ");
    EXPECT_EQ (crv::ui::formatStatusReadout (0.3f, 0.1f, 120.0f, 12),
               "Position 30%" + dot + "Spray 10%" + dot + "Size 120 ms" + dot + "12 grains");
    EXPECT_TRUE (crv::ui::formatStatusReadout (0.125f, 0.0f, 4.5f, 0).startsWith ("Position 12%"));
    EXPECT_TRUE (crv::ui::formatStatusReadout (0.125f, 0.0f, 4.5f, 0).contains ("Size 4 ms"));
    EXPECT_TRUE (crv::ui::formatStatusReadout (1.0f, 1.0f, 1000.0f, 384).endsWith ("384 grains"));
}

//==============================================================================
TEST (MouseMapping, PositionsKeepTheModulationOffsetAndClamp)
{
    const juce::Rectangle<float> plot (42, 76, 868, 286);
    struct Case
    {
        float x;
        float offset;
        float position;
    };
    const Case cases[] = {
        { 42.0f, 0.0f, 0.0f },          { 910.0f, 0.0f, 1.0f },
        { 42.0f + 868.0f * 0.25f, 0.0f, 0.25f },
        { 42.0f + 868.0f * 0.6f, 0.1f, 0.5f },   // modulation holds the display 0.1 above the parameter
        { 42.0f + 868.0f * 0.6f, -0.2f, 0.8f },
        { 42.0f + 868.0f * 0.05f, 0.1f, 0.0f },  // the parameter clamps at 0
        { 42.0f + 868.0f * 0.95f, -0.2f, 1.0f }, // and at 1
        { 30.0f, 0.0f, 0.0f },                   // the panel's margins map to the plot's ends
        { 925.0f, 0.0f, 1.0f },
    };
    for (const auto& c : cases)
    {
        const auto t = crv::ui::plotFractionAt (c.x, plot);
        ASSERT_TRUE (t.has_value());
        EXPECT_NEAR (crv::ui::positionForFraction (*t, c.offset), c.position, 1e-5f) << c.x << " offset " << c.offset;
    }
}

TEST (MouseMapping, TheShownGrainsFollowAParameterThatMovedSinceTheLastBlock)
{
    using crv::ui::GrainReadout;
    const float none = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* what;
        GrainReadout published, base, parameters, shown;
    };
    const Case cases[] = {
        { "a block has read the parameters: its values, modulation and all", { 0.62f, 0.2f, 300.0f },
          { 0.5f, 0.2f, 150.0f }, { 0.5f, 0.2f, 150.0f }, { 0.62f, 0.2f, 300.0f } },
        { "moved since: the parameters with the last block's modulation", { 0.62f, 0.2f, 300.0f },
          { 0.5f, 0.2f, 150.0f }, { 0.7f, 0.35f, 450.0f }, { 0.82f, 0.35f, 900.0f } },
        { "moved since, the modulation pushing past the end", { 0.62f, 0.2f, 300.0f }, { 0.5f, 0.2f, 150.0f },
          { 0.95f, 0.2f, 150.0f }, { 1.0f, 0.2f, 300.0f } },
        { "no block yet: the parameters themselves", { 0.3f, 0.1f, 120.0f }, { none, none, none },
          { 0.8f, 0.4f, 500.0f }, { 0.8f, 0.4f, 500.0f } },
        { "a size the block read as 0 (a host's NaN): the block's own", { 0.5f, 0.2f, 5.0f }, { 0.5f, 0.2f, 0.0f },
          { 0.5f, 0.2f, 0.0f }, { 0.5f, 0.2f, 5.0f } },
    };
    for (const auto& c : cases)
    {
        const auto shown = crv::ui::currentGrainReadout (c.published, c.base, c.parameters);
        EXPECT_NEAR (shown.position, c.shown.position, 1e-5f) << c.what;
        EXPECT_NEAR (shown.spray, c.shown.spray, 1e-5f) << c.what;
        EXPECT_NEAR (shown.sizeMs, c.shown.sizeMs, 1e-3f) << c.what;
    }
}

TEST (MouseMapping, SprayIsTwiceTheDistanceFromThePlayheadOnEitherSide)
{
    for (const float d : { 0.0f, 0.05f, 0.2f, 0.4f })
    {
        EXPECT_NEAR (crv::ui::sprayForFraction (0.5f + d, 0.5f), 2.0f * d, 1e-6f);
        EXPECT_NEAR (crv::ui::sprayForFraction (0.5f - d, 0.5f), 2.0f * d, 1e-6f);
    }
    EXPECT_FLOAT_EQ (crv::ui::sprayForFraction (1.0f, 0.1f), 1.0f);
}

TEST (MouseMapping, APlotWithoutWidthHasNoPositionToAimAt)
{
    EXPECT_FALSE (crv::ui::plotFractionAt (24.0f, { 42, 76, 0, 286 }).has_value());
    EXPECT_FALSE (crv::ui::plotFractionAt (24.0f, { 42, 76, -3, 286 }).has_value());
    const auto layout = computeGranularLayout ({ 0, 0, 280, 426 });
    EXPECT_FLOAT_EQ (layout.plotArea.getWidth(), 0.0f);
    EXPECT_FALSE (crv::ui::plotFractionAt (layout.waveformArea.getCentreX(), layout.plotArea).has_value());
}

TEST (MouseMapping, SprayEdgesAreWithin7PxAndAbsentBelowAHalfPercent)
{
    const juce::Rectangle<float> plot (0, 0, 1000, 100);
    struct Case
    {
        float x;
        float position;
        float spray;
        bool near;
    };
    const Case cases[] = {
        { 400.0f, 0.5f, 0.2f, true },    { 406.9f, 0.5f, 0.2f, true }, { 393.1f, 0.5f, 0.2f, true },
        { 407.0f, 0.5f, 0.2f, false },   { 600.0f, 0.5f, 0.2f, true }, { 500.0f, 0.5f, 0.2f, false },
        { 500.0f, 0.5f, 0.004f, false }, // 2 px from both edges, but the window is too narrow to have any
        { 500.0f, 0.5f, 0.005f, true },
        { 995.0f, 0.95f, 0.2f, true },   // the upper edge is clamped at 1
        { 3.0f, 0.02f, 0.3f, true },     // the lower edge is clamped at 0
    };
    for (const auto& c : cases)
        EXPECT_EQ (crv::ui::isNearSprayEdge (c.x, plot, c.position, c.spray), c.near)
            << c.x << " position " << c.position << " spray " << c.spray;
}
} // namespace
