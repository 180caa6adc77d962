#include "EditorLayout.h"

#include <gtest/gtest.h>

namespace
{
namespace Layout = crv::ui::EditorLayout;
using R = juce::Rectangle<int>;

struct WindowSize
{
    int w, h;
};

// Sizes at both resize limits, at the opening size and between them.
const WindowSize sizesWithinLimits[] = { { 1200, 800 }, { 1100, 800 }, { 2000, 1400 }, { 1100, 1400 },
                                         { 2000, 800 }, { 1537, 1013 } };

TEST (EditorLayout, OpeningSizeGivesTheDesignedZones)
{
    const auto z = Layout::layoutZones ({ 0, 0, 1200, 800 });
    EXPECT_EQ (z.header, 56);
    EXPECT_EQ (z.panel, R (14, 800 - 14 - 292, 1172, 292));
    EXPECT_EQ (z.stage, R (14, 56, 1172, 426));
    EXPECT_EQ (z.inspector, R (14 + 1172 - 404, 56, 404, 426));
    EXPECT_EQ (z.canvas, R (14, 56, 756, 426));
    EXPECT_EQ (z.tabs, R (30, 494 + 4, 1140, 278));
}

TEST (EditorLayout, ZonesFollowTheWindowWithinTheLimits)
{
    for (const auto& s : sizesWithinLimits)
    {
        SCOPED_TRACE (juce::String (s.w) + "x" + juce::String (s.h));
        const R bounds (0, 0, s.w, s.h);
        const auto z = Layout::layoutZones (bounds);
        const int stageHeight = s.h - 56 - 14 - 292 - 12;
        EXPECT_EQ (z.header, 56);
        EXPECT_EQ (z.panel, R (14, s.h - 14 - 292, s.w - 28, 292));
        EXPECT_EQ (z.stage, R (14, 56, s.w - 28, stageHeight));
        EXPECT_EQ (z.inspector, R (s.w - 14 - 404, 56, 404, stageHeight));
        EXPECT_EQ (z.canvas, R (14, 56, s.w - 28 - 404 - 12, stageHeight));
        // Canvas, gap and inspector fill the stage exactly.
        EXPECT_EQ (z.canvas.getRight() + 12, z.inspector.getX());
        EXPECT_EQ (z.tabs, z.panel.withTrimmedLeft (16).withTrimmedRight (16).withTrimmedTop (4).withTrimmedBottom (10));
        // What paint fills as the bottom panel is what resized lays the tabs into.
        EXPECT_EQ (Layout::tabAreaBounds (bounds), z.panel);
        EXPECT_EQ (Layout::transportBounds (bounds), R (s.w - 14 - 180, 0, 180, 56));
    }
}

TEST (EditorLayout, ZonesNeverGoNegativeBelowTheLimits)
{
    const WindowSize tiny[] = { { 0, 0 }, { 10, 10 }, { 40, 60 }, { 300, 90 }, { 500, 380 } };
    for (const auto& s : tiny)
    {
        SCOPED_TRACE (juce::String (s.w) + "x" + juce::String (s.h));
        const auto z = Layout::layoutZones ({ 0, 0, s.w, s.h });
        for (const auto& r : { z.stage, z.panel, z.tabs, z.canvas, z.inspector })
        {
            EXPECT_GE (r.getWidth(), 0);
            EXPECT_GE (r.getHeight(), 0);
        }
        for (const auto& r : { z.stage, z.panel, z.canvas, z.inspector })
            EXPECT_LE (r.getBottom(), s.h);
        EXPECT_EQ (z.header, std::min (s.h, 56));
    }
}

TEST (EditorLayout, OffsetBoundsMoveEverything)
{
    const auto z = Layout::layoutZones ({ 7, 9, 1200, 800 });
    EXPECT_EQ (z.stage, R (21, 65, 1172, 426));
    EXPECT_EQ (z.tabs.getX(), 37);
    EXPECT_EQ (Layout::tabAreaBounds ({ 7, 9, 1200, 800 }), z.panel);
}

TEST (EditorHeaderRow, ChipsFlowFromTheTitleAndThePresetChipStandsRight)
{
    Layout::HeaderWidths widths;
    widths.viewSwitch = 140;
    widths.videoChip = 180;
    widths.removeChipVisible = true;
    widths.sampleChip = 150;
    widths.presetChip = 120;
    const auto row = Layout::layoutHeaderRow ({ 0, 0, 1200, 800 }, widths);
    EXPECT_EQ (row.presetChip, R (874, 9, 120, 38));
    EXPECT_EQ (row.viewSwitch, R (250, 13, 140, 30));
    EXPECT_EQ (row.videoChip, R (418, 9, 180, 38));
    EXPECT_EQ (row.removeChip, R (598, 13, 30, 30));
    EXPECT_EQ (row.sampleChip, R (638, 9, 150, 38));
    // The preset chip stays clear of the transport block.
    EXPECT_LE (row.presetChip.getRight(), Layout::transportBounds ({ 0, 0, 1200, 800 }).getX());
}

TEST (EditorHeaderRow, LongTextsAreCappedAndTheSampleChipTakesWhatIsLeft)
{
    Layout::HeaderWidths widths;
    widths.viewSwitch = 140;
    widths.videoChip = 400;
    widths.removeChipVisible = true;
    widths.sampleChip = 300;
    widths.presetChip = 120;
    const auto row = Layout::layoutHeaderRow ({ 0, 0, 1100, 800 }, widths);
    EXPECT_EQ (row.videoChip, R (418, 9, 280, 38));
    EXPECT_EQ (row.removeChip.getX(), 698);
    EXPECT_EQ (row.sampleChip, R (738, 9, 20, 38));

    // Without the remove chip the sample chip follows the video chip directly after its gap.
    widths.removeChipVisible = false;
    const auto bare = Layout::layoutHeaderRow ({ 0, 0, 1100, 800 }, widths);
    EXPECT_EQ (bare.sampleChip, R (708, 9, 50, 38));
}

TEST (EditorHeaderRow, AHiddenViewSwitchLeavesItsPlaceToTheChips)
{
    Layout::HeaderWidths widths;
    widths.viewSwitch = 140;
    widths.viewSwitchVisible = false;
    widths.videoChip = 100;
    widths.sampleChip = 100;
    widths.presetChip = 100;
    const auto row = Layout::layoutHeaderRow ({ 0, 0, 1200, 800 }, widths);
    EXPECT_EQ (row.videoChip.getX(), 250);
    EXPECT_EQ (row.sampleChip.getX(), 360);
}
} // namespace
