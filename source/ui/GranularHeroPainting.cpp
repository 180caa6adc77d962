// The granular view's four painters: the waveform panel with grains and controls, the time ruler,
// the video thumbnail and the video-to-sound panel. Each paint builds its paths afresh; the
// waveform is reduced to one column per 2 px first, so a paint costs the same whatever the length
// of the sample.

#include "GranularHero.h"

#include "ChipIcon.h"
#include "Fonts.h"
#include "FrameScaling.h"
#include "Palette.h"

#include <algorithm>
#include <cmath>

namespace crv::ui
{
namespace
{
struct ModulationRow
{
    int featureIndex;
    const char* featureCaption;
    const char* routeTargets;
    bool centred; // the route uses the feature as a signed deviation from 0.5
};

constexpr ModulationRow modulationRows[] = {
    { 10, "Activity", "density  size", false },
    { 9, "Centroid", "position  pan", true },
    { 4, "Hue", "cutoff", true },
    { 5, "Saturation", "resonance", false },
};
} // namespace

void GranularHero::fillWaveformValues (std::vector<float>& values) const
{
    if (isLiveSource())
    {
        // Oldest to newest: the newest entry is the one before the write index.
        const auto& engine = processor.getGranularEngine();
        constexpr int ring = crv::GranularEngine::numInputPeaks;
        const int count = std::clamp (engine.getInputPeakCount(), 0, ring);
        const int write = std::clamp (engine.getInputPeakWriteIndex(), 0, ring - 1);
        values.resize (static_cast<size_t> (count));
        for (int j = 0; j < count; ++j)
            values[static_cast<size_t> (j)] = engine.inputPeak ((write - count + ring + j) % ring);
    }
    else
    {
        values = processor.getSampleOverview();
    }
}

juce::Path GranularHero::waveformPath (juce::Rectangle<float> area, const std::vector<float>& values, bool live)
{
    juce::Path path;
    if (values.size() < 2)
        return path;

    // Quiet live input is not blown up to full height.
    std::vector<float> columns;
    waveformHalfHeights (values, area.getWidth(), area.getHeight(), live ? 0.25f : 0.02f, columns);

    const int n = static_cast<int> (columns.size());
    const float mid = area.getY() + area.getHeight() * 0.5f;
    const auto x = [&] (int i) { return area.getX() + static_cast<float> (i) * area.getWidth() / static_cast<float> (n - 1); };

    path.preallocateSpace (2 * n * 3 + 8);
    path.startNewSubPath (x (0), mid - columns[0]);
    for (int i = 1; i < n; ++i)
        path.lineTo (x (i), mid - columns[static_cast<size_t> (i)]);
    for (int i = n - 1; i >= 0; --i)
        path.lineTo (x (i), mid + columns[static_cast<size_t> (i)]);
    path.closeSubPath();
    return path;
}

void GranularHero::paintWaveformGround (juce::Graphics& g, const GranularLayout& layout, const juce::Path& path)
{
    const auto plot = layout.plotArea;
    g.setColour (waveformPanelFill);
    g.fillRoundedRectangle (layout.waveformArea, 8.0f);

    g.setColour (Palette::track.withAlpha (0.7f));
    g.fillRect (plot.getX(), plot.getY() + plot.getHeight() * 0.5f - 0.5f, plot.getWidth(), 1.0f);

    g.setColour (Palette::text.withAlpha (0.12f));
    g.fillPath (path);
}

void GranularHero::drawWaveformGround (juce::Graphics& g, const GranularLayout& layout, const WaveformLook& look,
                                       const juce::Path& path)
{
    auto& ground = waveformGround;
    const bool same = ground.panel == layout.waveformArea && ground.plot == layout.plotArea && ground.live == look.live
                      && ground.values == look.values;
    if (! same)
    {
        ground = { {}, layout.waveformArea, layout.plotArea, look.live, look.values };
        paintWaveformGround (g, layout, path);
        return;
    }
    if (g.getInternalContext().getPhysicalPixelScaleFactor() != 1.0f)
    {
        paintWaveformGround (g, layout, path);
        return;
    }

    const auto pixels = layout.waveformArea.getSmallestIntegerContainer();
    if (ground.image.isNull())
    {
        // One column and row more than the panel, so that no edge of the panel's fill meets the
        // image's own edge (where JUCE's rasteriser covers the last pixel 255/256); they hold the
        // view's ground, which lies there anyway.
        ground.image = juce::Image (juce::Image::RGB, pixels.getWidth() + 1, pixels.getHeight() + 1, false);
        juce::Graphics gi (ground.image);
        gi.setOrigin (-pixels.getPosition());
        gi.fillAll (Palette::panel);
        paintWaveformGround (gi, layout, path);
    }
    g.drawImageAt (ground.image, pixels.getX(), pixels.getY());
}

void GranularHero::drawWaveformPanel (juce::Graphics& g, const GranularLayout& layout, const WaveformLook& look)
{
    const auto panel = layout.waveformArea;
    const auto plot = layout.plotArea;

    if (! look.content)
    {
        g.setColour (waveformPanelFill);
        g.fillRoundedRectangle (panel, 8.0f);
        drawEmptyWaveform (g, panel, look.live);
        return;
    }

    const float pos = look.position;
    const float spray = look.spray;
    const float raw = look.rawPosition;
    const float playX = plot.getX() + plot.getWidth() * pos;
    const float loX = plot.getX() + plot.getWidth() * juce::jlimit (0.0f, 1.0f, pos - spray * 0.5f);
    const float hiX = plot.getX() + plot.getWidth() * juce::jlimit (0.0f, 1.0f, pos + spray * 0.5f);
    const float sprayW = std::max (hiX - loX, 1.0f);
    const auto path = waveformPath (plot, look.values, look.live);
    drawWaveformGround (g, layout, look, path);

    g.setColour (Palette::accent.withAlpha (0.05f));
    g.fillRect (loX, panel.getY(), sprayW, panel.getHeight());

    {
        // The waveform lights up inside the spray window.
        const juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (juce::roundToInt (loX), juce::roundToInt (panel.getY()), juce::roundToInt (sprayW),
                            juce::roundToInt (panel.getHeight()));
        g.setColour (Palette::text.withAlpha (0.32f));
        g.fillPath (path);
    }

    if (spray > 0.005f)
    {
        const bool lit = hoverSprayEdge || dragMode == DragMode::spray;
        g.setColour (Palette::accent.withAlpha (lit ? 0.6f : 0.22f));
        g.fillRect (loX - 0.5f, panel.getY() + 8.0f, 1.0f, panel.getHeight() - 16.0f);
        g.fillRect (hiX - 0.5f, panel.getY() + 8.0f, 1.0f, panel.getHeight() - 16.0f);
    }

    const double length = look.length;
    if (length > 0.0)
    {
        // One grain's span as a raised-cosine hump on the panel's floor.
        const float gw = grainWindowWidth (look, plot);
        if (gw >= 3.0f)
        {
            const float bottom = panel.getBottom() - 8.0f;
            const float x0 = playX - gw * 0.5f;
            juce::Path hump;
            hump.startNewSubPath (x0, bottom);
            for (int i = 1; i <= 48; ++i)
            {
                const float t = static_cast<float> (i) / 48.0f;
                hump.lineTo (x0 + t * gw,
                             bottom - (0.5f - 0.5f * std::cos (juce::MathConstants<float>::twoPi * t)) * 30.0f);
            }
            g.setColour (Palette::accent.withAlpha (0.06f));
            g.fillPath (hump);
            g.setColour (Palette::accent.withAlpha (0.5f));
            g.strokePath (hump, juce::PathStrokeType (1.0f));
        }
    }

    if (std::abs (raw - pos) > 0.004f)
    {
        // Modulation has moved the playhead: mark where the parameter itself stands.
        const float x = plot.getX() + plot.getWidth() * raw;
        g.setColour (Palette::textDim.withAlpha (0.45f));
        g.fillRect (x - 0.5f, panel.getY() + 6.0f, 1.0f, 9.0f);
        g.fillRect (x - 0.5f, panel.getBottom() - 15.0f, 1.0f, 9.0f);
    }

    drawGrains (g, plot, look.grains);

    const bool highlighted = dragMode == DragMode::position || (hoverWaveform && ! hoverSprayEdge);
    g.setColour (Palette::accent.withAlpha (0.9f));
    g.fillRect (playX - 0.5f, panel.getY() + 8.0f, 1.0f, panel.getHeight() - 16.0f);

    const float ky = panel.getY() + 12.0f;
    if (highlighted)
        glowDot (g, { playX, ky }, 14.0f, Palette::accent.withAlpha (0.35f));
    const float d = highlighted ? 11.0f : 9.0f;
    const juce::Rectangle<float> knob (playX - d * 0.5f, ky - d * 0.5f, d, d);
    g.setColour (waveformPanelFill);
    g.fillEllipse (knob);
    g.setColour (Palette::accent);
    g.drawEllipse (knob, 1.4f);
}

void GranularHero::drawEmptyWaveform (juce::Graphics& g, juce::Rectangle<float> panel, bool live)
{
    const auto c = panel.getCentre();
    drawChipIcon (g, ChipIcon::waveform, { c.x - 12.0f, c.y - 42.0f, 24.0f, 24.0f }, Palette::textFaint);

    g.setColour (Palette::textDim);
    g.setFont (makeFont (15.0f, juce::Font::plain, 0.0f));
    g.drawText (live ? "Waiting for input" : "Drop a sample", juce::Rectangle<float> (panel.getX(), c.y - 7.0f, panel.getWidth(), 22.0f),
                juce::Justification::centred, false);

    const auto hint = live ? juce::String ("Route audio to the side-chain")
                           : juce::String::fromUTF8 ("WAV  \xc2\xb7  AIFF  \xc2\xb7  FLAC   \xe2\x80\x94   or a video, for its soundtrack");
    drawCapsText (g, hint, { panel.getX(), c.y + 22.0f, panel.getWidth(), 12.0f }, juce::Justification::centred,
                  Palette::textFaint, 8.25f);
}

void GranularHero::drawGrains (juce::Graphics& g, juce::Rectangle<float> plot, const crv::GrainDisplay& display)
{
    for (int i = 0; i < display.count; ++i)
    {
        const float x = plot.getX() + plot.getWidth() * display.positions[i];
        const float y = plot.getY() + plot.getHeight() * (display.heights[i] * 0.88f + 0.06f);
        // A window may ask for a strip of the panel only: grains outside it are not drawn at all,
        // and each is drawn under a clip of its own few pixels, since JUCE rasterises a shape over
        // every line of the clip's bounds.
        const auto box = juce::Rectangle<float> (24.0f, 24.0f).withCentre ({ x, y }).getSmallestIntegerContainer();
        if (! g.clipRegionIntersects (box))
            continue;
        const juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (box);
        const float in = display.intensities[i];
        if (in > 0.2f)
            glowDot (g, { x, y }, 11.0f, Palette::accent.withAlpha (in * 0.32f));
        const float r = 1.8f + 2.8f * in;
        g.setColour (Palette::accent.withAlpha (0.3f + 0.7f * in));
        g.fillEllipse (x - r, y - r, 2.0f * r, 2.0f * r);
    }
}

void GranularHero::drawTimeRuler (juce::Graphics& g, juce::Rectangle<float> area, const RulerLook& look)
{
    const double length = look.length;
    if (length <= 0.0 || ! look.content)
        return;

    const auto plot = computeLayout().plotArea;
    for (const auto& tick : makeRulerTicks (length, plot.getWidth(), look.live))
    {
        const float x = static_cast<float> (tick.seconds / length) * plot.getWidth() + plot.getX();
        g.setColour (Palette::outline.brighter (0.25f));
        g.fillRect (x - 0.5f, area.getY() - 6.0f, 1.0f, 4.0f);
        drawCapsText (g, tick.label, { x - 30.0f, area.getY(), 60.0f, area.getHeight() }, juce::Justification::centred,
                      Palette::textFaint, 7.75f);
    }
}

void GranularHero::drawVideoThumbnail (juce::Graphics& g, juce::Rectangle<float> area)
{
    const juce::Graphics::ScopedSaveState saved (g);
    juce::Path clip;
    clip.addRoundedRectangle (area, 6.0f);
    g.reduceClipRegion (clip);
    g.setColour (Palette::well);
    g.fillRect (area);

    if (thumbnail.isNull())
    {
        drawCapsText (g, "No video", area, juce::Justification::centred, Palette::textFaint, 8.25f);
        return;
    }

    // Fit the frame inside the area, keeping its aspect, centred.
    const float aspect = static_cast<float> (thumbnail.getWidth()) / static_cast<float> (thumbnail.getHeight());
    const auto target = area.getWidth() / area.getHeight() > aspect
                            ? juce::Rectangle<float> (area.getX() + (area.getWidth() - area.getHeight() * aspect) / 2.0f,
                                                      area.getY(), area.getHeight() * aspect, area.getHeight())
                            : juce::Rectangle<float> (area.getX(), area.getY() + (area.getHeight() - area.getWidth() / aspect) / 2.0f,
                                                      area.getWidth(), area.getWidth() / aspect);
    constexpr float darkening = 0.18f;
    if (g.getInternalContext().getPhysicalPixelScaleFactor() == 1.0f)
    {
        const auto& picture = thumbnailPicture.get (thumbnail, thumbnailSequence, target, Palette::well, darkening);
        const auto at = thumbnailPicture.getTopLeft();
        g.drawImageAt (picture, at.x, at.y);
    }
    else
    {
        g.drawImage (thumbnail, target, juce::RectanglePlacement::stretchToFit, false);
        g.setColour (juce::Colours::black.withAlpha (darkening));
        g.fillRect (target);
    }

    for (const auto& bar : analysis.bars)
    {
        if (! bar.active)
            continue;
        const juce::Point<float> p1 (target.getX() + target.getWidth() * bar.x1, target.getY() + target.getHeight() * bar.y1);
        const juce::Point<float> p2 (target.getX() + target.getWidth() * bar.x2, target.getY() + target.getHeight() * bar.y2);
        g.setColour (Palette::accent.withAlpha (0.8f));
        g.drawLine ({ p1, p2 }, 1.0f);
        if (! bar.readoutValid)
            continue;
        const int n = std::clamp (bar.segmentCount, 1, crv::maxSegments);
        for (int i = 0; i < n; ++i)
        {
            if (! bar.segments[i].gate)
                continue;
            gateDot.draw (g, p1 + (p2 - p1) * ((static_cast<float> (i) + 0.5f) / static_cast<float> (n)), Palette::accent);
        }
    }

    if (hoverThumbnail)
    {
        g.setColour (juce::Colours::black.withAlpha (0.45f));
        g.fillRect (area);
        drawCapsText (g, "Open video view", area, juce::Justification::centred, Palette::text, 8.5f);
    }
}

void GranularHero::drawModulationPanel (juce::Graphics& g, juce::Rectangle<float> area)
{
    const float x = area.getX(), w = area.getWidth();
    float y = area.getY();
    float left = area.getHeight();

    const float headerHeight = std::min (left, 12.0f);
    const float indent = std::min (w, 14.0f);
    drawCapsText (g, juce::String::fromUTF8 ("Video \xe2\x86\x92 sound"), { x + indent, y, w - indent, headerHeight },
                  juce::Justification::centredLeft, Palette::textDim.withAlpha (0.7f), 9.0f);
    y += headerHeight;
    left -= headerHeight;
    for (const float gap : { 6.0f, 10.0f, 8.0f })
    {
        const float step = std::min (left, gap);
        y += step;
        left -= step;
    }

    for (const auto& row : modulationRows)
    {
        if (left < 26.0f)
            break;
        const float rh = std::min (left, 32.0f);
        const float lh = std::min (rh, 12.0f);
        drawCapsText (g, juce::String::fromUTF8 ("\xe2\x86\x92 ") + row.routeTargets, { x, y, w, lh },
                      juce::Justification::centredRight, Palette::textFaint.withAlpha (0.8f), 7.5f);
        drawCapsText (g, row.featureCaption, { x, y, w, lh }, juce::Justification::centredLeft, Palette::textFaint, 7.75f);
        g.setColour (Palette::track);
        g.fillRoundedRectangle ({ x, y + lh + (std::min (rh - lh, 12.0f) - 2.0f) / 2.0f, w, 2.0f }, 1.0f);
        y += rh;
        left -= rh;
    }
}
} // namespace crv::ui
