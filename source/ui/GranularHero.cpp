#include "GranularHero.h"

#include "Fonts.h"
#include "Palette.h"
#include "RawParameter.h"

#include <algorithm>
#include <cstring>

namespace crv::ui
{
namespace
{
bool isUsable (const crv::VideoFrame* frame)
{
    return frame != nullptr && frame->width > 0 && frame->height > 0
           && frame->pixels.size() == static_cast<size_t> (frame->width) * static_cast<size_t> (frame->height);
}
} // namespace

void refreshThumbnail (juce::Image& image, std::uint64_t& sequence, const crv::VideoFrame* frame)
{
    if (! isUsable (frame))
    {
        image = juce::Image();
        sequence = 0;
        return;
    }
    if (frame->sequence == sequence)
        return;

    sequence = frame->sequence;
    if (image.isNull() || image.getWidth() != frame->width || image.getHeight() != frame->height)
        image = juce::Image (juce::Image::ARGB, frame->width, frame->height, false);

    // Frame pixels are 0xFFRRGGBB words, which is JUCE's ARGB layout in memory.
    const juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::writeOnly);
    const auto rowBytes = static_cast<size_t> (frame->width) * 4;
    for (int row = 0; row < frame->height; ++row)
        std::memcpy (bitmap.getLinePointer (row), frame->pixels.data() + static_cast<size_t> (row) * frame->width,
                     rowBytes);
}

GranularHero::GranularHero (CorvaluneProcessor& p) : processor (p) {}

GranularHero::~GranularHero()
{
    endGesture();
}

void GranularHero::update (const AnalysisSnapshot& snapshot)
{
    const auto previousSequence = thumbnailSequence;
    const bool barsChanged = thumbnailBarsDiffer (analysis, snapshot);
    analysis = snapshot;
    updateThumbnail();
    const bool thumbnailChanged = barsChanged || thumbnailSequence != previousSequence;

    const auto layout = computeLayout();
    auto look = readLook();
    if (! ticked)
    {
        repaint();
        ticked = std::move (look);
        return;
    }

    const auto& before = *ticked;
    if (! (look.status == before.status))
        repaint (statusBounds (layout));
    if (look.waveform.sameGround (before.waveform))
    {
        if (! (look.waveform == before.waveform))
        {
            juce::RectangleList<int> strips;
            addMovingStrips (strips, layout, before.waveform);
            addMovingStrips (strips, layout, look.waveform);
            strips.consolidate();
            for (const auto& strip : strips)
                repaint (strip);
        }
    }
    else
    {
        repaint (waveformBounds (layout, before.waveform).getUnion (waveformBounds (layout, look.waveform)));
    }
    if (! (look.ruler == before.ruler))
        repaint (rulerBounds (layout));
    if (thumbnailChanged)
        repaint (layout.thumbnailArea.getSmallestIntegerContainer());
    ticked = std::move (look);
}

void GranularHero::updateThumbnail()
{
    const auto frame = processor.getVideoDecoder().getLatestFrame();
    refreshThumbnail (thumbnail, thumbnailSequence, frame.get());
}

GranularLayout GranularHero::computeLayout() const
{
    return computeGranularLayout (getLocalBounds().toFloat());
}

float GranularHero::rawValue (const char* parameterId) const
{
    return readRawParameter (processor.getParameterTree(), parameterId);
}

GrainReadout GranularHero::readout() const
{
    const auto base = processor.getDisplayBase();
    const auto& refs = processor.getParameterRefs();
    return currentGrainReadout ({ processor.getDisplayPosition(), processor.getDisplaySpray(), processor.getDisplaySizeMs() },
                                { base.position, base.spray, base.sizeMs },
                                { crv::readFloat (refs.grPosition), crv::readFloat (refs.grSpray), crv::readFloat (refs.grSize) });
}

bool GranularHero::isLiveSource() const
{
    return juce::roundToInt (rawValue ("gr_source")) == 1;
}

bool GranularHero::hasContent() const
{
    return isLiveSource() ? processor.getGranularEngine().getInputPeakCount() > 1
                          : ! processor.getSampleOverview().empty();
}

double GranularHero::lengthSeconds() const
{
    return isLiveSource() ? processor.getGranularEngine().getInputPeakCount() * 8.0 / 480.0
                          : processor.getSampleLengthSeconds();
}

bool GranularHero::nearSprayEdge (juce::Point<float> p) const
{
    const auto layout = computeLayout();
    if (! layout.waveformArea.contains (p))
        return false;
    const auto shown = readout();
    return isNearSprayEdge (p.x, layout.plotArea, shown.position, shown.spray);
}

//==============================================================================
void GranularHero::mouseMove (const juce::MouseEvent& e)
{
    const auto p = e.position;
    const auto layout = computeLayout();
    const bool overThumbnail = layout.thumbnailArea.contains (p);
    const bool overWaveform = layout.waveformArea.contains (p) && hasContent();
    const bool nearEdge = overWaveform && nearSprayEdge (p);

    if (overThumbnail)
        setMouseCursor (juce::MouseCursor::PointingHandCursor);
    else if (nearEdge)
        setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
    else if (overWaveform)
        setMouseCursor (juce::MouseCursor::CrosshairCursor);
    else
        setMouseCursor (juce::MouseCursor::NormalCursor);

    if (overThumbnail != hoverThumbnail || overWaveform != hoverWaveform || nearEdge != hoverSprayEdge)
    {
        hoverThumbnail = overThumbnail;
        hoverWaveform = overWaveform;
        hoverSprayEdge = nearEdge;
        repaint();
    }
}

void GranularHero::mouseExit (const juce::MouseEvent&)
{
    hoverThumbnail = hoverWaveform = hoverSprayEdge = false;
    repaint();
}

void GranularHero::mouseDown (const juce::MouseEvent& e)
{
    const auto p = e.position;
    const auto layout = computeLayout();
    if (layout.thumbnailArea.contains (p))
    {
        if (onOpenVideoView)
            onOpenVideoView();
        return;
    }
    // A plot without width has no position under the mouse, so nothing can be aimed at there.
    if (! layout.waveformArea.contains (p) || ! hasContent() || ! plotFractionAt (p.x, layout.plotArea))
        return;

    if (nearSprayEdge (p))
    {
        dragMode = DragMode::spray;
        beginGesture ("gr_spray");
    }
    else
    {
        dragMode = DragMode::position;
        positionOffset = readout().position - rawValue ("gr_position");
        beginGesture ("gr_position");
        mouseDrag (e); // the playhead jumps to the press
    }
    repaint();
}

void GranularHero::mouseDrag (const juce::MouseEvent& e)
{
    if (dragMode == DragMode::none)
        return;
    const auto t = plotFractionAt (e.position.x, computeLayout().plotArea);
    if (! t)
        return;

    if (dragMode == DragMode::position)
        setParameter ("gr_position", positionForFraction (*t, positionOffset));
    else
        setParameter ("gr_spray", sprayForFraction (*t, readout().position));
}

void GranularHero::mouseUp (const juce::MouseEvent&)
{
    endGesture();
    dragMode = DragMode::none;
    repaint();
}

void GranularHero::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (! computeLayout().waveformArea.contains (e.position) || ! hasContent())
        return;

    const float spray = rawValue ("gr_spray");
    beginGesture ("gr_spray");
    setParameter ("gr_spray", juce::jlimit (0.0f, 1.0f, spray + 0.15f * wheel.deltaY));
    endGesture();

    // The wheel's own gesture closed the drag's; a drag still under way gets its gesture back, so
    // none of its changes reaches the host outside a gesture.
    if (dragMode != DragMode::none)
        beginGesture (dragMode == DragMode::position ? "gr_position" : "gr_spray");
}

//==============================================================================
bool GranularHero::isInterestedInFileDrag (const juce::StringArray& files)
{
    for (const auto& path : files)
    {
        const juce::File file (path);
        if (CorvaluneProcessor::isSupportedAudioFile (file) || crv::VideoDecoder::isVideoFile (file))
            return true;
    }
    return false;
}

void GranularHero::fileDragEnter (const juce::StringArray&, int, int)
{
    fileDragOver = true;
    repaint();
}

void GranularHero::fileDragExit (const juce::StringArray&)
{
    fileDragOver = false;
    repaint();
}

void GranularHero::filesDropped (const juce::StringArray& files, int, int)
{
    fileDragOver = false;
    repaint();
    for (const auto& path : files)
        if (onFileDropped)
            onFileDropped (juce::File (path));
}

//==============================================================================
void GranularHero::beginGesture (const juce::String& parameterId)
{
    if (gestureParameter != nullptr)
        gestureParameter->endChangeGesture();
    gestureParameter = processor.getParameterTree().getParameter (parameterId);
    if (gestureParameter != nullptr)
        gestureParameter->beginChangeGesture();
}

void GranularHero::setParameter (const juce::String& parameterId, float value)
{
    if (auto* parameter = processor.getParameterTree().getParameter (parameterId))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

void GranularHero::endGesture()
{
    if (gestureParameter != nullptr)
        gestureParameter->endChangeGesture();
    gestureParameter = nullptr;
}

//==============================================================================
void GranularHero::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const auto layout = computeLayout();
    {
        // The waveform panel and the thumbnail cover their insides opaquely: the view's ground
        // is filled around them only, and under their last column, which JUCE covers only 255/256
        // of the way where a clip's right edge cuts their rounded fills.
        const juce::Graphics::ScopedSaveState saved (g);
        for (const auto& [area, corner] : { std::pair { layout.waveformArea, 8.0f }, { layout.thumbnailArea, 6.0f } })
            for (const auto inside : { area.reduced (corner, 0.0f), area.reduced (0.0f, corner) })
                g.excludeClipRegion (juce::Rectangle<int>::leftTopRightBottom ((int) std::ceil (inside.getX()), (int) std::ceil (inside.getY()),
                                                                             (int) std::floor (inside.getRight()) - 1,
                                                                             (int) std::floor (inside.getBottom())));
        g.setColour (Palette::panel);
        g.fillRoundedRectangle (bounds, 10.0f);
    }

    // Until the editor's clock has ticked, the view shows the processor's values as they are.
    const auto fresh = ticked ? Look {} : readLook();
    const auto& look = ticked ? *ticked : fresh;

    drawStatusLine (g, layout.statusArea, look.status);
    drawWaveformPanel (g, layout, look.waveform);
    drawTimeRuler (g, layout.rulerArea, look.ruler);
    drawVideoThumbnail (g, layout.thumbnailArea);
    drawModulationPanel (g, layout.modulationArea);

    if (fileDragOver)
    {
        g.setColour (Palette::accent.withAlpha (0.8f));
        g.drawRoundedRectangle (bounds.getX() + 1.0f, bounds.getY() + 1.0f, std::max (bounds.getWidth() - 2.0f, 0.0f),
                                std::max (bounds.getHeight() - 2.0f, 0.0f), 9.0f, 1.0f);
    }
}

void GranularHero::drawStatusLine (juce::Graphics& g, juce::Rectangle<float> area, const StatusLook& look)
{
    auto rest = area;

    const juce::String label = look.live ? "Live input" : "Sample";
    const float labelWidth =
        textWidth (makeFont (9.0f, juce::Font::plain, 0.14f), label.toUpperCase()) + 16.0f;
    drawCapsText (g, label, rest.removeFromLeft (std::min (labelWidth, rest.getWidth())),
                  juce::Justification::centredLeft, Palette::textDim.withAlpha (0.7f), 9.0f);

    if (look.name.isNotEmpty())
    {
        const auto font = makeFont (14.0f, juce::Font::plain, 0.0f);
        const float nameWidth = textWidth (font, look.name) + 12.0f;
        g.setColour (Palette::text);
        g.setFont (font);
        g.drawText (look.name, rest.removeFromLeft (std::min (nameWidth, rest.getWidth())),
                    juce::Justification::centredLeft, true);

        if (look.length > 0.0)
            drawCapsText (g, juce::String (look.length, 2) + " s", rest.removeFromLeft (std::min (70.0f, rest.getWidth())),
                          juce::Justification::centredLeft, Palette::textFaint, 8.0f);
    }

    drawCapsText (g, look.readout, area, juce::Justification::centredRight, Palette::textFaint, 8.25f);
}
} // namespace crv::ui
