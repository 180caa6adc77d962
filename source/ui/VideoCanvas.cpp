#include "VideoCanvas.h"

#include "Fonts.h"
#include "FrameScaling.h"
#include "Palette.h"
#include "ParameterRefs.h"
#include "RawParameter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace crv::ui
{
namespace
{
constexpr float handleGrabRadius = 11.0f;
constexpr float bodyGrabDistance = 8.0f;
constexpr float minimumLength = 0.05f;
constexpr float maximumLength = 1.5f;
constexpr float radiansToDegrees = 57.295776f;
constexpr float cornerRadius = 10.0f;

const char* const audioExtensions = "wav;wave;aif;aiff;aifc;flac;caf;mp3;m4a;ogg";

juce::Rectangle<float> ellipseAround (juce::Point<float> centre, float diameter)
{
    return juce::Rectangle<float> (diameter, diameter).withCentre (centre);
}

void fillCircle (juce::Graphics& g, juce::Point<float> centre, float diameter, juce::Colour colour)
{
    g.setColour (colour);
    g.fillEllipse (ellipseAround (centre, diameter));
}

} // namespace

VideoCanvas::VideoCanvas (juce::AudioProcessorValueTreeState& parametersToUse, crv::VideoDecoder& decoderToUse)
    : parameters (parametersToUse),
      decoder (decoderToUse),
      dots { { DotSprite::Shape::disc, 2.3f },
             { DotSprite::Shape::disc, 4.2f },
             { DotSprite::Shape::glow, 8.0f },
             { DotSprite::Shape::glow, 12.0f } }
{
}

VideoCanvas::~VideoCanvas()
{
    // A drag cut short by the editor closing must not leave the host waiting for a gesture's end.
    endBarGestures();
}

//==============================================================================
void VideoCanvas::update (const AnalysisSnapshot& snapshot)
{
    // What each bar draws before the update, to repaint only the bars that draw differently after
    // it (where they were and where they are now); a new frame repaints everything.
    juce::Rectangle<float> oldExtents[numBars];
    TrailShape oldTrails[numBars];
    bool barChanged[numBars];
    for (int bar = 0; bar < numBars; ++bar)
    {
        oldExtents[bar] = barExtent (bar);
        oldTrails[bar] = trailShape (bar);
        barChanged[bar] = barDrawsDifferently (analysis.bars[bar], snapshot.bars[bar], emphasisOf (bar));
    }

    analysis = snapshot;
    for (int bar = 0; bar < numBars; ++bar)
    {
        auto& trail = trails[bar];
        const auto& b = analysis.bars[bar];
        trail.head = (trail.head + 1) % BarTrail::capacity;
        float* entry = trail.points[trail.head];
        entry[0] = b.x1;
        entry[1] = b.y1;
        entry[2] = b.x2;
        entry[3] = b.y2;
        trail.count = std::min (trail.count + 1, BarTrail::capacity);
    }

    const auto oldSequence = frameSequence;
    updateFrameImage();
    if (frameSequence != oldSequence)
    {
        repaint();
        return;
    }
    for (int bar = 0; bar < numBars; ++bar)
        if (barChanged[bar] || ! (trailShape (bar) == oldTrails[bar]))
        {
            repaint (oldExtents[bar].getSmallestIntegerContainer());
            repaint (barExtent (bar).getSmallestIntegerContainer());
        }
}

float VideoCanvas::emphasisOf (int bar) const
{
    return bar == selectedBar ? 1.0f : (bar == hoverBar ? 0.8f : 0.55f);
}

juce::Colour VideoCanvas::unlitDotColour (float value, float emphasis)
{
    return Palette::text.withAlpha ((juce::jlimit (0.0f, 1.0f, value) * 0.4f + 0.16f) * emphasis);
}

bool VideoCanvas::barDrawsDifferently (const BarSnapshot& a, const BarSnapshot& b, float emphasis)
{
    if (a.active != b.active)
        return true;
    if (! a.active)
        return false;
    if (a.x1 != b.x1 || a.y1 != b.y1 || a.x2 != b.x2 || a.y2 != b.y2 || a.readoutValid != b.readoutValid
        || a.segmentCount != b.segmentCount)
        return true;
    const int n = juce::jlimit (1, maxSegments, a.segmentCount);
    for (int j = 0; j < n; ++j)
    {
        const auto& x = a.segments[j];
        const auto& y = b.segments[j];
        // Without a readout the dots show neither gates nor values; an unlit dot shows its value
        // only as far as its colour's 8 bits of alpha do.
        if (a.readoutValid
            && (x.gate != y.gate
                || (! x.gate && unlitDotColour (x.value, emphasis) != unlitDotColour (y.value, emphasis))))
            return true;
    }
    return false;
}

void VideoCanvas::clearTrails()
{
    for (auto& trail : trails)
        trail = {};
    repaint();
}

void VideoCanvas::setSelectedBar (int bar)
{
    selectedBar = juce::jlimit (0, numBars - 1, bar);
    repaint();
}

void VideoCanvas::updateFrameImage()
{
    // The decoder's lock is held only for the pointer copy; pixels are read without it, since a
    // published frame never changes while it is held.
    const auto frame = decoder.getLatestFrame();
    copyFrameIntoImage (frame.get(), frameImage, frameSequence);
}

void VideoCanvas::copyFrameIntoImage (const crv::VideoFrame* frame, juce::Image& image, std::uint64_t& sequence)
{
    const bool usable = frame != nullptr && frame->width > 0 && frame->height > 0
                        && frame->pixels.size() == static_cast<size_t> (frame->width) * static_cast<size_t> (frame->height);
    if (! usable)
    {
        image = juce::Image();
        sequence = 0;
        return;
    }
    if (frame->sequence == sequence)
        return;

    sequence = frame->sequence;
    if (! image.isValid() || image.getWidth() != frame->width || image.getHeight() != frame->height)
        image = juce::Image (juce::Image::ARGB, frame->width, frame->height, false);

    // 0xFFRRGGBB words are the image's native (opaque, so also premultiplied) pixel layout.
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
    const size_t rowBytes = static_cast<size_t> (frame->width) * sizeof (std::uint32_t);
    for (int row = 0; row < frame->height; ++row)
        std::memcpy (data.getLinePointer (row), frame->pixels.data() + static_cast<size_t> (row) * static_cast<size_t> (frame->width),
                     rowBytes);
}

//==============================================================================
juce::Rectangle<float> VideoCanvas::getVideoBounds() const
{
    const auto bounds = getLocalBounds().toFloat();
    const float aspect = frameImage.isValid()
                             ? static_cast<float> (frameImage.getWidth()) / static_cast<float> (frameImage.getHeight())
                             : 1.7777778f;
    float width = bounds.getWidth();
    float height = width / aspect;
    if (height > bounds.getHeight())
    {
        width = bounds.getHeight() * aspect;
        height = bounds.getHeight();
    }
    return juce::Rectangle<float> (width, height).withCentre (bounds.getCentre());
}

juce::Point<float> VideoCanvas::toCanvas (float u, float v) const
{
    const auto r = getVideoBounds();
    return { r.getX() + r.getWidth() * u, r.getY() + r.getHeight() * v };
}

juce::Point<float> VideoCanvas::toNormalised (juce::Point<float> position) const
{
    // An empty video rectangle (a canvas with no size) maps to 0 rather than dividing by zero.
    const auto r = getVideoBounds();
    const float u = r.getWidth() > 0.0f ? (position.x - r.getX()) / r.getWidth() : 0.0f;
    const float v = r.getHeight() > 0.0f ? (position.y - r.getY()) / r.getHeight() : 0.0f;
    return { u, v };
}

VideoCanvas::BarHit VideoCanvas::hitTestBars (juce::Point<float> p) const
{
    const auto testBar = [this, p] (int bar) -> BarHit
    {
        const auto& b = analysis.bars[bar];
        if (! b.active)
            return {};
        const auto p1 = toCanvas (b.x1, b.y1);
        const auto p2 = toCanvas (b.x2, b.y2);
        const float toEnd = p.getDistanceFrom (p2);
        const float toStart = p.getDistanceFrom (p1);
        if (toEnd < handleGrabRadius)
            return { bar, HitPart::endHandle };
        if (toStart < handleGrabRadius)
            return { bar, HitPart::startHandle };

        const double dx = static_cast<double> (p2.x) - static_cast<double> (p1.x);
        const double dy = static_cast<double> (p2.y) - static_cast<double> (p1.y);
        const double lengthSquared = dx * dx + dy * dy;
        double distance = static_cast<double> (std::min (toEnd, toStart));
        if (lengthSquared > 0.0)
        {
            const double px = static_cast<double> (p.x) - static_cast<double> (p1.x);
            const double py = static_cast<double> (p.y) - static_cast<double> (p1.y);
            const double t = (px * dx + py * dy) / lengthSquared;
            if (t >= 0.0 && t <= 1.0)
                distance = std::hypot (px - t * dx, py - t * dy);
        }
        if (distance < static_cast<double> (bodyGrabDistance))
            return { bar, HitPart::body };
        return {};
    };

    const auto selectedHit = testBar (selectedBar);
    if (selectedHit.bar >= 0)
        return selectedHit;
    for (int bar = 0; bar < numBars; ++bar)
    {
        if (bar == selectedBar)
            continue;
        const auto hit = testBar (bar);
        if (hit.bar >= 0)
            return hit;
    }
    return {};
}

//==============================================================================
void VideoCanvas::paint (juce::Graphics& g)
{
    // The rounded corners clip only inside the four corner squares. A path clip makes every fill
    // intersect its edge table with the clip's, so the stage is painted under a rectangle clip that
    // leaves the corners out, and then once more into each corner under the rounded clip; the two
    // together give exactly what one rounded clip would.
    const auto bounds = getLocalBounds();
    const int corner = std::min ({ (int) cornerRadius, bounds.getWidth() / 2, bounds.getHeight() / 2 });
    const juce::Rectangle<int> corners[] = { { 0, 0, corner, corner },
                                             { bounds.getRight() - corner, 0, corner, corner },
                                             { 0, bounds.getBottom() - corner, corner, corner },
                                             { bounds.getRight() - corner, bounds.getBottom() - corner, corner, corner } };
    {
        // Only what the window asked for is painted; bars wholly outside it are not drawn at all.
        const juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (bounds);
        for (const auto& c : corners)
            g.excludeClipRegion (c);
        paintStage (g, g.getClipBounds().toFloat());
    }
    juce::Path rounded;
    rounded.addRoundedRectangle (bounds.toFloat(), cornerRadius);
    for (const auto& c : corners)
    {
        if (c.isEmpty() || ! g.clipRegionIntersects (c))
            continue;
        const juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (c);
        g.reduceClipRegion (rounded);
        paintStage (g, c.toFloat());
    }

    if (fileDragOver)
    {
        const auto b = bounds.toFloat();
        g.setColour (Palette::accent.withAlpha (0.12f));
        g.drawRoundedRectangle (b.reduced (3.0f), 8.0f, 5.0f);
        g.setColour (Palette::accent.withAlpha (0.8f));
        g.drawRoundedRectangle (b.reduced (1.0f), 9.0f, 1.0f);
    }
}

void VideoCanvas::paintStage (juce::Graphics& g, juce::Rectangle<float> area)
{
    const auto r = getVideoBounds();
    if (frameImage.isValid())
    {
        // Made in the display's own pixels and opaque over the well: drawn at their size, the
        // picture is scaled only once and copied rather than blended, and the well shows only
        // around it (outside the canvas pixels it covers wholly).
        const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
        const auto& picture = displayImage.get (frameImage, frameSequence, r * scale, Palette::well, 0.14f);
        const auto topLeft = displayImage.getTopLeft();
        const auto covered = juce::Rectangle<float> ((float) topLeft.x, (float) topLeft.y, (float) picture.getWidth(),
                                                     (float) picture.getHeight())
                             / scale;
        {
            const juce::Graphics::ScopedSaveState saved (g);
            g.excludeClipRegion (juce::Rectangle<int>::leftTopRightBottom ((int) std::ceil (covered.getX()), (int) std::ceil (covered.getY()),
                                                                         (int) std::floor (covered.getRight()),
                                                                         (int) std::floor (covered.getBottom())));
            g.fillAll (Palette::well);
        }
        if (scale == 1.0f)
            g.drawImageAt (picture, topLeft.x, topLeft.y);
        else
            g.drawImageTransformed (picture, juce::AffineTransform::translation ((float) topLeft.x, (float) topLeft.y)
                                                 .scaled (1.0f / scale));
    }
    else
    {
        g.fillAll (Palette::well);
        if (area.intersects (r.withSizeKeepingCentre (r.getWidth(), 120.0f)))
            drawPlaceholder (g, r);
    }

    // Each bar under a clip of its own extent: JUCE rasterises every shape over all the lines of
    // the clip's bounds, which for a bar lying across the picture are a few dozen, not hundreds.
    const auto drawWithin = [&] (int bar)
    {
        const auto extent = barExtent (bar);
        if (! area.intersects (extent))
            return;
        const juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (extent.getSmallestIntegerContainer());
        drawBar (g, bar);
    };
    for (int bar = 0; bar < numBars; ++bar)
        if (bar != selectedBar)
            drawWithin (bar);
    drawWithin (selectedBar);
}

juce::Rectangle<float> VideoCanvas::barExtent (int bar) const
{
    // Everything drawBar draws lies within this margin of the bar's ends and its trail: the widest
    // glow, a hot handle's glow and the number label beyond the far end.
    constexpr float margin = 32.0f;
    const auto& b = analysis.bars[bar];
    if (! b.active)
        return {};
    auto extent = juce::Rectangle<float> (toCanvas (b.x1, b.y1), toCanvas (b.x2, b.y2));
    const auto& trail = trails[bar];
    for (int k = 0; k < trail.count; ++k)
    {
        const float* entry = trail.points[(trail.head - k + BarTrail::capacity) % BarTrail::capacity];
        extent = extent.getUnion (juce::Rectangle<float> (toCanvas (entry[0], entry[1]), toCanvas (entry[2], entry[3])));
    }
    return extent.expanded (margin);
}

void VideoCanvas::drawPlaceholder (juce::Graphics& g, juce::Rectangle<float> r) const
{
    const auto centre = r.getCentre();
    const float cx = centre.x, cy = centre.y;
    const juce::PathStrokeType stroke (1.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    g.setColour (Palette::textFaint);
    g.drawRoundedRectangle (cx - 19.0f, cy - 43.0f, 38.0f, 26.0f, 5.0f, 1.2f);
    juce::Path play;
    play.startNewSubPath (cx - 3.5f, cy - 34.5f);
    play.lineTo (cx - 3.5f, cy - 25.5f);
    play.lineTo (cx + 4.5f, cy - 30.0f);
    play.closeSubPath();
    g.strokePath (play, stroke);

    g.setColour (Palette::textDim);
    g.setFont (makeFont (14.0f, juce::Font::plain, 0.0f));
    g.drawText (fileDragOver ? "Release to load" : "Drop a video", juce::Rectangle<float> (r.getX(), cy - 4.0f, r.getWidth(), 20.0f),
                juce::Justification::centred, false);

    drawCapsText (g, juce::String (juce::CharPointer_UTF8 ("MP4  \xc2\xb7  MOV  \xc2\xb7  M4V")),
                  { r.getX(), cy + 22.0f, r.getWidth(), 12.0f }, juce::Justification::centred, Palette::textFaint, 8.5f);
}

void VideoCanvas::strokeLine (juce::Graphics& g, juce::Point<float> from, juce::Point<float> to, float width,
                              juce::Colour colour)
{
    juce::Path path;
    path.startNewSubPath (from);
    path.lineTo (to);
    g.setColour (colour);
    g.strokePath (path, juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void VideoCanvas::glowDot (juce::Graphics& g, juce::Point<float> centre, float radius, juce::Colour colour)
{
    const juce::ColourGradient glow (colour, centre, colour.withAlpha (0.0f), centre.translated (radius, 0.0f), true);
    g.setGradientFill (glow);
    g.fillEllipse (ellipseAround (centre, 2.0f * radius));
}

void VideoCanvas::drawHandle (juce::Graphics& g, juce::Point<float> centre, bool hot, float radius, bool selected) const
{
    if (hot)
        glowDot (g, centre, radius + 9.0f, Palette::accent.withAlpha (0.35f));
    const auto disc = ellipseAround (centre, 2.0f * radius);
    g.setColour (Palette::well);
    g.fillEllipse (disc);
    g.setColour (Palette::accent.withAlpha (selected ? 1.0f : 0.7f));
    g.drawEllipse (disc, 1.4f);
}

VideoCanvas::TrailShape VideoCanvas::trailShape (int bar) const
{
    const auto& b = analysis.bars[bar];
    if (! b.active)
        return {};
    const auto& trail = trails[bar];
    const auto p1 = toCanvas (b.x1, b.y1);
    const auto p2 = toCanvas (b.x2, b.y2);
    const float reach = std::max (p1.getDistanceFrom (p2), 1.0f);

    // The oldest entry the bar has not moved further from than its own length.
    bool found = false;
    juce::Point<float> q1, q2;
    float movement = 0.0f;
    for (int k = trail.count - 1; k >= 2; --k)
    {
        const float* entry = trail.points[(trail.head - k + BarTrail::capacity) % BarTrail::capacity];
        q1 = toCanvas (entry[0], entry[1]);
        q2 = toCanvas (entry[2], entry[3]);
        movement = q1.getDistanceFrom (p1) + q2.getDistanceFrom (p2);
        if (movement <= reach)
        {
            found = true;
            break;
        }
    }
    if (! found || movement < 3.0f)
        return {};

    // Only a bar that slides without turning leaves a trail.
    const float oldDirection = std::atan2 (q2.x - q1.x, q1.y - q2.y);
    const float newDirection = std::atan2 (p2.x - p1.x, p1.y - p2.y);
    if (std::abs (oldDirection - newDirection) > 0.03f)
        return {};

    // A bar stretched about its own centre sweeps no area, and a gradient between two equal
    // points has no direction to run in.
    if (((q1 + q2) * 0.5f).getDistanceFrom ((p1 + p2) * 0.5f) < 0.001f)
        return {};
    return { true, q1, q2, p1, p2 };
}

void VideoCanvas::drawTrail (juce::Graphics& g, int bar, float emphasis) const
{
    const auto shape = trailShape (bar);
    if (! shape.present)
        return;

    juce::Path quad;
    quad.startNewSubPath (shape.q1);
    quad.lineTo (shape.q2);
    quad.lineTo (shape.p2);
    quad.lineTo (shape.p1);
    quad.closeSubPath();
    g.setGradientFill (juce::ColourGradient (Palette::accent.withAlpha (0.0f), (shape.q1 + shape.q2) * 0.5f,
                                             Palette::accent.withAlpha (emphasis * 0.11f), (shape.p1 + shape.p2) * 0.5f,
                                             false));
    g.fillPath (quad);
}

void VideoCanvas::drawBar (juce::Graphics& g, int bar) const
{
    const auto& b = analysis.bars[bar];
    if (! b.active)
        return;

    const bool selected = bar == selectedBar;
    const bool hovered = bar == hoverBar;
    const float e = emphasisOf (bar);
    const auto p1 = toCanvas (b.x1, b.y1);
    const auto p2 = toCanvas (b.x2, b.y2);
    const float length = std::max (p1.getDistanceFrom (p2), 1.0f);
    const auto& accent = Palette::accent;

    drawTrail (g, bar, e);

    if (selected)
    {
        strokeLine (g, p1, p2, 16.0f, accent.withAlpha (0.035f));
        strokeLine (g, p1, p2, 8.0f, accent.withAlpha (0.07f));
        strokeLine (g, p1, p2, 3.5f, accent.withAlpha (0.16f));
        strokeLine (g, p1, p2, 1.25f, accent.withAlpha (0.95f));
    }
    else
    {
        strokeLine (g, p1, p2, 5.0f, accent.withAlpha (e * 0.06f));
        strokeLine (g, p1, p2, 1.0f, accent.withAlpha (e * 0.35f + 0.25f));
    }

    // The snapshot is a plain record: never index past its segment array.
    const int n = juce::jlimit (1, maxSegments, b.segmentCount);
    for (int j = 0; j < n; ++j)
    {
        const auto dot = p1 + (p2 - p1) * ((static_cast<float> (j) + 0.5f) / static_cast<float> (n));
        const auto& segment = b.segments[j];
        if (b.readoutValid && segment.gate)
        {
            (selected ? dots.largeGlow : dots.smallGlow).draw (g, dot, accent.withAlpha (e * 0.5f));
            dots.lit.draw (g, dot, accent.brighter (0.35f).withMultipliedAlpha (e * 0.4f + 0.6f));
        }
        else
        {
            dots.unlit.draw (g, dot, unlitDotColour (b.readoutValid ? segment.value : 0.0f, e));
        }
    }

    const auto mid = (p1 + p2) * 0.5f;
    if (! selected && ! hovered)
    {
        fillCircle (g, p1, 4.0f, accent.withAlpha (e * 0.5f));
        fillCircle (g, p2, 4.0f, accent.withAlpha (e * 0.5f));
    }
    else
    {
        const bool hotStart = hovered && hoverPart == HitPart::startHandle;
        const bool hotEnd = hovered && hoverPart == HitPart::endHandle;
        drawHandle (g, p1, hotStart, hotStart ? 5.5f : 4.5f, selected);
        drawHandle (g, p2, hotEnd, hotEnd ? 5.5f : 4.5f, selected);
        if (hovered && hoverPart == HitPart::body)
            glowDot (g, mid, 12.0f, accent.withAlpha (0.3f));
        fillCircle (g, mid, 5.0f, accent.withAlpha (selected ? 1.0f : 0.7f));
    }

    const auto labelCentre = p2 + (p2 - p1) * (16.0f / length);
    drawCapsText (g, "0" + juce::String (bar + 1), juce::Rectangle<float> (24.0f, 12.0f).withCentre (labelCentre),
                  juce::Justification::centred, selected ? accent : Palette::textDim.withAlpha (0.7f), 8.5f);
}

//==============================================================================
void VideoCanvas::mouseMove (const juce::MouseEvent& event)
{
    const auto hit = hitTestBars (event.position);
    if (hit.part == HitPart::body)
        setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    else if (hit.part == HitPart::none)
        setMouseCursor (juce::MouseCursor::NormalCursor);
    else
        setMouseCursor (juce::MouseCursor::CrosshairCursor);

    if (hit.bar != hoverBar || hit.part != hoverPart)
    {
        hoverBar = hit.bar;
        hoverPart = hit.part;
        repaint();
    }
}

void VideoCanvas::mouseExit (const juce::MouseEvent&)
{
    hoverBar = -1;
    hoverPart = HitPart::none;
    repaint();
}

void VideoCanvas::mouseDown (const juce::MouseEvent& event)
{
    const auto hit = hitTestBars (event.position);
    if (hit.bar >= 0)
    {
        selectedBar = std::min (hit.bar, numBars - 1);
        repaint();
        if (onBarSelected)
            onBarSelected (hit.bar);
    }

    if (event.mods.isPopupMenu())
    {
        if (hit.bar >= 0)
            showBarMenu (hit.bar);
        return;
    }
    if (hit.bar < 0)
        return;

    const auto m = toNormalised (event.position);
    const auto& b = analysis.bars[hit.bar];
    dragPart = hit.part;
    dragBar = hit.bar;
    dragStartX = m.x;
    dragStartY = m.y;
    dragCentreX = (b.x1 + b.x2) * 0.5f;
    dragCentreY = (b.y1 + b.y2) * 0.5f;
    dragStartParamX = readBarParameter (hit.bar, "x");
    dragStartParamY = readBarParameter (hit.bar, "y");
    if (hit.part == HitPart::body)
        beginBarGestures (hit.bar, { "x", "y" });
    else
        beginBarGestures (hit.bar, { "angle", "length" });
}

void VideoCanvas::mouseDrag (const juce::MouseEvent& event)
{
    if (dragPart == HitPart::none || dragBar < 0)
        return;

    const auto m = toNormalised (event.position);
    if (dragPart == HitPart::body)
    {
        setBarParameter (dragBar, "x", juce::jlimit (0.0f, 1.0f, m.x - dragStartX + dragStartParamX));
        setBarParameter (dragBar, "y", juce::jlimit (0.0f, 1.0f, m.y - dragStartY + dragStartParamY));
        return;
    }

    // The angle always points from the start end toward the far end; the centre stays where it was
    // analysed at the press.
    const float sign = dragPart == HitPart::startHandle ? -1.0f : 1.0f;
    const float dx = sign * (m.x - dragCentreX);
    const float dy = sign * (m.y - dragCentreY);
    float angle = std::atan2 (dy, dx) * radiansToDegrees;
    if (event.mods.isShiftDown())
        angle = std::round (angle / 15.0f) * 15.0f;
    setBarParameter (dragBar, "angle", juce::jlimit (-180.0f, 180.0f, angle));
    setBarParameter (dragBar, "length", juce::jlimit (minimumLength, maximumLength, 2.0f * std::hypot (dx, dy)));
}

void VideoCanvas::mouseUp (const juce::MouseEvent&)
{
    endBarGestures();
    dragBar = -1;
    dragPart = HitPart::none;
}

void VideoCanvas::mouseDoubleClick (const juce::MouseEvent& event)
{
    if (hitTestBars (event.position).bar >= 0)
        return;

    int bar = -1;
    for (int candidate = 0; candidate < numBars && bar < 0; ++candidate)
    {
        if (readRawParameter (parameters, barParamId (candidate, "on")) < 0.5f)
            bar = candidate;
    }
    if (bar < 0)
        return;

    // Beside the picture the bar lands on its edge.
    const auto m = toNormalised (event.position);
    beginBarGestures (bar, { "on", "x", "y" });
    setBarParameter (bar, "on", 1.0f);
    setBarParameter (bar, "x", juce::jlimit (0.0f, 1.0f, m.x));
    setBarParameter (bar, "y", juce::jlimit (0.0f, 1.0f, m.y));
    endBarGestures();

    selectedBar = bar;
    repaint();
    if (onBarSelected)
        onBarSelected (bar);
}

//==============================================================================
float VideoCanvas::readBarParameter (int bar, const char* name) const
{
    return readRawParameter (parameters, barParamId (bar, name));
}

void VideoCanvas::setBarParameter (int bar, const char* name, float value)
{
    if (auto* parameter = parameters.getParameter (barParamId (bar, name)))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

void VideoCanvas::beginBarGestures (int bar, std::initializer_list<const char*> names)
{
    endBarGestures();
    for (const auto* name : names)
    {
        if (auto* parameter = parameters.getParameter (barParamId (bar, name)))
        {
            parameter->beginChangeGesture();
            gestureParameters.push_back (parameter);
        }
    }
}

void VideoCanvas::endBarGestures()
{
    for (auto* parameter : gestureParameters)
        parameter->endChangeGesture();
    gestureParameters.clear();
}

void VideoCanvas::setBarParametersWithGestures (int bar, std::initializer_list<NamedValue> values)
{
    for (const auto& [name, value] : values)
    {
        beginBarGestures (bar, { name });
        setBarParameter (bar, name, value);
        endBarGestures();
    }
}

//==============================================================================
juce::PopupMenu VideoCanvas::createBarMenu (int bar) const
{
    const auto addChoiceItems = [this, bar] (juce::PopupMenu& menu, const char* name, int firstId)
    {
        const auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameters.getParameter (barParamId (bar, name)));
        if (choice == nullptr)
            return;
        const auto current = std::lround (readBarParameter (bar, name));
        for (int i = 0; i < choice->choices.size(); ++i)
            menu.addItem (firstId + i, choice->choices[i], true, i == current);
    };

    juce::PopupMenu detection, sweep, menu;
    addChoiceItems (detection, "mode", detectionItemBase);
    addChoiceItems (sweep, "sweep", sweepItemBase);
    menu.addSectionHeader ("Bar " + juce::String (bar + 1));
    menu.addSubMenu ("Detection", detection);
    menu.addSubMenu ("Sweep", sweep);
    menu.addSeparator();
    menu.addItem (centreItem, "Centre");
    menu.addItem (removeItem, "Remove");
    return menu;
}

void VideoCanvas::showBarMenu (int bar)
{
    launchBarMenu (createBarMenu (bar), [canvas = juce::Component::SafePointer<VideoCanvas> (this), bar] (int result)
                   { applyBarMenuResult (canvas, bar, result); });
}

void VideoCanvas::launchBarMenu (juce::PopupMenu menu, std::function<void (int)> callback)
{
    barMenu.show (std::move (menu), juce::PopupMenu::Options().withTargetComponent (this).withMousePosition(),
                  std::move (callback));
}

void VideoCanvas::applyBarMenuResult (juce::Component::SafePointer<VideoCanvas> canvas, int bar, int result)
{
    if (canvas == nullptr || result == 0)
        return;
    if (result >= sweepItemBase)
        canvas->setBarParametersWithGestures (bar, { { "sweep", static_cast<float> (result - sweepItemBase) } });
    else if (result >= detectionItemBase)
        canvas->setBarParametersWithGestures (bar, { { "mode", static_cast<float> (result - detectionItemBase) } });
    else if (result == centreItem)
        canvas->setBarParametersWithGestures (bar, { { "x", 0.5f }, { "y", 0.5f } });
    else if (result == removeItem)
        canvas->setBarParametersWithGestures (bar, { { "on", 0.0f } });
}

//==============================================================================
bool VideoCanvas::isInterestedInFileDrag (const juce::StringArray& files)
{
    for (const auto& path : files)
    {
        const juce::File file (path);
        if (crv::VideoDecoder::isVideoFile (file) || file.hasFileExtension (audioExtensions))
            return true;
    }
    return false;
}

void VideoCanvas::fileDragEnter (const juce::StringArray&, int, int)
{
    fileDragOver = true;
    repaint();
}

void VideoCanvas::fileDragExit (const juce::StringArray&)
{
    fileDragOver = false;
    repaint();
}

void VideoCanvas::filesDropped (const juce::StringArray& files, int, int)
{
    fileDragOver = false;
    repaint();
    for (const auto& path : files)
        if (onFileDropped)
            onFileDropped (juce::File (path));
}
} // namespace crv::ui
