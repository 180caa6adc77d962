// What the granular view shows of the processor's values, and where each part of it draws: the
// 30 Hz update repaints a part only when its share of the look changed, so a view whose grains,
// playhead, spray window, waveform and thumbnail stand still repaints nothing.

#include "GranularHero.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace crv::ui
{
bool GranularHero::StatusLook::operator== (const StatusLook& o) const
{
    return live == o.live && length == o.length && name == o.name && readout == o.readout;
}

bool GranularHero::WaveformLook::operator== (const WaveformLook& o) const
{
    if (live != o.live || content != o.content || position != o.position || spray != o.spray
        || rawPosition != o.rawPosition || sizeMs != o.sizeMs || length != o.length || grains.count != o.grains.count
        || values != o.values)
        return false;
    const auto n = static_cast<size_t> (grains.count);
    return std::equal (grains.positions, grains.positions + n, o.grains.positions)
           && std::equal (grains.intensities, grains.intensities + n, o.grains.intensities)
           && std::equal (grains.heights, grains.heights + n, o.grains.heights);
}

bool GranularHero::WaveformLook::sameGround (const WaveformLook& o) const
{
    return live == o.live && content == o.content && values == o.values;
}

GranularHero::Look GranularHero::readLook() const
{
    Look look;
    const bool live = isLiveSource();
    const bool content = hasContent();
    const double length = lengthSeconds();
    const auto grains = readout();
    const float position = grains.position, spray = grains.spray, sizeMs = grains.sizeMs;

    look.status.live = live;
    look.status.name = sampleDisplayName (live ? juce::String ("Side-chain") : processor.getSampleName());
    look.status.length = length;
    look.status.readout = formatStatusReadout (position, spray, sizeMs, processor.getActiveGrainCount());

    auto& w = look.waveform;
    w.live = live;
    w.content = content;
    w.length = length;
    if (content)
    {
        w.position = juce::jlimit (0.0f, 1.0f, position);
        w.spray = spray;
        w.rawPosition = rawValue ("gr_position");
        w.sizeMs = sizeMs;
        processor.copyGrainDisplay (w.grains);
        w.grains.count = std::clamp (w.grains.count, 0, crv::maxDisplayGrains);
        fillWaveformValues (w.values);
    }

    look.ruler = { live, content, length };
    return look;
}

float GranularHero::grainWindowWidth (const WaveformLook& look, juce::Rectangle<float> plot)
{
    if (! (look.length > 0.0))
        return 0.0f;
    return static_cast<float> (static_cast<double> (look.sizeMs) * 0.001 / look.length) * plot.getWidth();
}

juce::Rectangle<int> GranularHero::statusBounds (const GranularLayout& layout)
{
    return layout.statusArea.getSmallestIntegerContainer();
}

juce::Rectangle<int> GranularHero::waveformBounds (const GranularLayout& layout, const WaveformLook& look)
{
    // The knob's glow pokes 2 px above the panel; the grain window, a hump 30 px high on the
    // panel's floor, is as wide as a grain and may reach past the panel's sides.
    const auto panel = layout.waveformArea;
    auto bounds = panel.withTop (panel.getY() - 3.0f);
    const float gw = grainWindowWidth (look, layout.plotArea);
    if (look.content && gw >= 3.0f)
    {
        const float playX = layout.plotArea.getX() + layout.plotArea.getWidth() * look.position;
        bounds = bounds.getUnion ({ playX - gw * 0.5f - 2.0f, panel.getBottom() - 40.0f, gw + 4.0f, 34.0f });
    }
    return bounds.getSmallestIntegerContainer();
}

juce::Rectangle<int> GranularHero::rulerBounds (const GranularLayout& layout)
{
    // Labels 60 px wide centred on ticks from the plot's left to its right edge; ticks 6 px above.
    const auto plot = layout.plotArea;
    const auto ruler = layout.rulerArea;
    return juce::Rectangle<float> (plot.getX() - 31.0f, ruler.getY() - 6.0f, plot.getWidth() + 62.0f, ruler.getHeight() + 6.0f)
        .getSmallestIntegerContainer();
}

void GranularHero::addMovingStrips (juce::RectangleList<int>& strips, const GranularLayout& layout, const WaveformLook& look)
{
    if (! look.content)
        return;
    const auto panel = layout.waveformArea;
    const auto plot = layout.plotArea;
    const auto at = [&] (float fraction) { return plot.getX() + plot.getWidth() * fraction; };

    // The x spans of what moves, each with room for its antialiased edges.
    std::vector<juce::Range<float>> spans;
    const float loX = at (juce::jlimit (0.0f, 1.0f, look.position - look.spray * 0.5f));
    const float hiX = at (juce::jlimit (0.0f, 1.0f, look.position + look.spray * 0.5f));
    spans.push_back ({ loX - 1.0f, std::max (hiX, loX + 1.0f) + 1.0f }); // band, its bright waveform and edges
    const float playX = at (look.position);
    spans.push_back ({ playX - 15.0f, playX + 15.0f }); // playhead, knob and its glow
    if (std::abs (look.rawPosition - look.position) > 0.004f)
        spans.push_back ({ at (look.rawPosition) - 1.5f, at (look.rawPosition) + 1.5f });
    if (const float gw = grainWindowWidth (look, plot); gw >= 3.0f)
        spans.push_back ({ playX - gw * 0.5f - 2.0f, playX + gw * 0.5f + 2.0f });
    for (int i = 0; i < look.grains.count; ++i)
        spans.push_back ({ at (look.grains.positions[i]) - 12.0f, at (look.grains.positions[i]) + 12.0f });

    // One strip across them all: a clip of many strips costs every fill under it more than the few
    // pixels it saves.
    auto across = spans.front();
    for (const auto& span : spans)
        across = across.getUnionWith (span);
    const float top = panel.getY() - 3.0f; // the knob's glow pokes above the panel
    strips.add (juce::Rectangle<float> (across.getStart(), top, across.getLength(), panel.getBottom() - top)
                    .getSmallestIntegerContainer());
}

bool GranularHero::thumbnailBarsDiffer (const AnalysisSnapshot& a, const AnalysisSnapshot& b)
{
    for (int i = 0; i < crv::numBars; ++i)
    {
        const auto& x = a.bars[i];
        const auto& y = b.bars[i];
        if (x.active != y.active)
            return true;
        if (! x.active)
            continue;
        if (x.x1 != y.x1 || x.y1 != y.y1 || x.x2 != y.x2 || x.y2 != y.y2 || x.readoutValid != y.readoutValid)
            return true;
        if (! x.readoutValid)
            continue;
        const int n = std::clamp (x.segmentCount, 1, crv::maxSegments);
        if (n != std::clamp (y.segmentCount, 1, crv::maxSegments))
            return true;
        for (int s = 0; s < n; ++s)
            if (x.segments[s].gate != y.segments[s].gate)
                return true;
    }
    return false;
}
} // namespace crv::ui
