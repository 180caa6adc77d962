#pragma once

// The editor window's layout arithmetic, apart from the components it places, so that the header
// row and the three zones can be worked out (and checked) for any window size. Integer pixels;
// every halving truncates towards zero.

#include <juce_graphics/juce_graphics.h>

namespace crv::ui::EditorLayout
{
inline constexpr int headerHeight = 56;
inline constexpr int margin = 14;
inline constexpr int panelHeight = 292;
inline constexpr int stageGap = 12;
inline constexpr int inspectorWidth = 404;
inline constexpr int titleWidth = 236;
inline constexpr int transportReserve = 192;
inline constexpr int transportWidth = 180;
inline constexpr int chipHeight = 38;

// What the header row needs to know of its widgets.
struct HeaderWidths
{
    int viewSwitch = 0;
    bool viewSwitchVisible = true;
    int videoChip = 0;
    bool removeChipVisible = false;
    int sampleChip = 0;
    bool sampleChipVisible = true;
    int presetChip = 0;
};

struct HeaderRow
{
    juce::Rectangle<int> viewSwitch, videoChip, removeChip, sampleChip, presetChip;
};

struct Zones
{
    int header = 0;
    juce::Rectangle<int> stage, panel, tabs, canvas, inspector;
};

int headerBandHeight (juce::Rectangle<int> bounds);
HeaderRow layoutHeaderRow (juce::Rectangle<int> bounds, const HeaderWidths& widths);
Zones layoutZones (juce::Rectangle<int> bounds);
juce::Rectangle<int> transportBounds (juce::Rectangle<int> bounds);
juce::Rectangle<int> tabAreaBounds (juce::Rectangle<int> bounds);
} // namespace crv::ui::EditorLayout
