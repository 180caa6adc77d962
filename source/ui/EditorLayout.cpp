#include "EditorLayout.h"

#include <algorithm>

namespace crv::ui::EditorLayout
{
namespace
{
int innerWidth (juce::Rectangle<int> b) { return std::max (b.getWidth() - 2 * margin, 0); }

// Takes up to `amount` from `free`, never more than there is; returns what it took.
int take (int& free, int amount)
{
    const int taken = std::min (free, amount);
    free -= taken;
    return taken;
}
} // namespace

int headerBandHeight (juce::Rectangle<int> b) { return std::min (std::max (b.getHeight(), 0), headerHeight); }

HeaderRow layoutHeaderRow (juce::Rectangle<int> b, const HeaderWidths& widths)
{
    HeaderRow row;
    const int h = headerBandHeight (b);
    const int w = innerWidth (b);
    const int title = std::min (w, titleWidth);
    int cursor = b.getX() + margin + title;
    int free = w - title;
    take (free, transportReserve);

    const int chipTop = b.getY() + (h - chipHeight) / 2;

    // The preset chip stands at the right end of what is left; the rest flows from the cursor.
    const int p = widths.presetChip;
    const int presetSlot = std::min (free, p);
    row.presetChip = { cursor + free - presetSlot + (presetSlot - p) / 2, chipTop, p, chipHeight };
    free -= presetSlot;
    take (free, 16);

    if (widths.viewSwitchVisible)
    {
        const int v = widths.viewSwitch;
        const int slot = take (free, v);
        row.viewSwitch = { cursor + (slot - v) / 2, b.getY() + (h - 30) / 2, v, 30 };
        const int gap = take (free, 28);
        cursor += slot + gap;
    }

    const int c = std::min (widths.videoChip, 280);
    const int videoSlot = take (free, c);
    row.videoChip = { cursor + (videoSlot - c) / 2, chipTop, c, chipHeight };
    cursor += videoSlot;

    if (widths.removeChipVisible)
    {
        const int slot = take (free, 30);
        row.removeChip = { cursor + (slot - 30) / 2, chipTop + 4, 30, 30 };
        cursor += slot;
    }

    if (widths.sampleChipVisible)
    {
        const int gap = take (free, 10);
        const int s = std::max (std::min ({ widths.sampleChip, 260, free }), 0);
        row.sampleChip = { cursor + gap, chipTop, s, chipHeight };
    }
    return row;
}

Zones layoutZones (juce::Rectangle<int> b)
{
    Zones z;
    z.header = headerBandHeight (b);
    const int w = innerWidth (b);
    const int left = b.getX() + margin;

    int rest = std::max (b.getHeight(), 0) - z.header;
    take (rest, margin);

    const int panel = std::min (rest, panelHeight);
    const int top = b.getY() + z.header;
    z.panel = { left, top + rest - panel, w, panel };

    int stage = rest - panel;
    take (stage, stageGap);
    z.stage = { left, top, w, stage };

    z.tabs = { b.getX() + 30, z.panel.getY() + 4, std::max (w - 32, 0), std::max (std::max (panel - 4, 0) - 10, 0) };

    const int inspector = std::min (w, inspectorWidth);
    z.inspector = { z.stage.getRight() - inspector, top, inspector, stage };
    int canvas = w - inspector;
    take (canvas, stageGap);
    z.canvas = { left, top, canvas, stage };
    return z;
}

juce::Rectangle<int> transportBounds (juce::Rectangle<int> b)
{
    const int w = innerWidth (b);
    const int block = std::min (w, transportWidth);
    return { b.getX() + margin + w - block, b.getY(), block, headerBandHeight (b) };
}

juce::Rectangle<int> tabAreaBounds (juce::Rectangle<int> b)
{
    const int h = std::max (b.getHeight() - margin, 0);
    const int p = std::min (h, panelHeight);
    return { b.getX() + margin, b.getY() + h - p, innerWidth (b), p };
}
} // namespace crv::ui::EditorLayout
