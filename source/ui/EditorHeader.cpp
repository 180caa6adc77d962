// The header band of the editor: chips, title and the transport block. refreshHeader runs 30
// times a second, so it lays out only when a chip's width changes and repaints only the transport
// block, only when what the block shows changed.

#include "CorvaluneEditor.h"

#include "EditorLayout.h"
#include "Fonts.h"
#include "HeaderTexts.h"
#include "Palette.h"

namespace
{
namespace Pal = crv::ui::Palette;
using crv::ui::textWidth;
} // namespace

juce::String CorvaluneEditor::formatTime (double seconds) { return crv::ui::HeaderTexts::formatTime (seconds); }

juce::Rectangle<int> CorvaluneEditor::getTransportBounds() const
{
    return crv::ui::EditorLayout::transportBounds (getLocalBounds());
}

namespace
{
crv::ui::HeaderTexts::Trouble troubleOf (CorvaluneProcessor::FileProblem problem)
{
    using Problem = CorvaluneProcessor::FileProblem;
    using Trouble = crv::ui::HeaderTexts::Trouble;
    return problem == Problem::unreadable ? Trouble::couldNotOpen
           : problem == Problem::notFound ? Trouble::notFound
                                          : Trouble::none;
}
} // namespace

void CorvaluneEditor::refreshHeader()
{
    namespace Texts = crv::ui::HeaderTexts;

    const auto& decoder = processorRef.getVideoDecoder();
    const auto info = decoder.getVideoInfo();
    const auto videoFile = processorRef.getVideoFile();
    const auto videoTrouble = info.hasVideo
                                  ? (decoder.hasNoPicture() ? Texts::Trouble::noPicture : Texts::Trouble::none)
                                  : troubleOf (processorRef.getVideoFailure().problem);
    const auto sampleFailure = processorRef.getSampleFailure();

    const auto setChip = [] (crv::ui::ChipButton& chip, const Texts::ChipText& text)
    {
        const int before = chip.getPreferredWidth();
        chip.setText (text.title, text.subtitle);
        return chip.getPreferredWidth() != before;
    };

    bool relayout = setChip (videoChip, Texts::videoChip (info, videoFile, videoTrouble));

    const bool removable = info.hasVideo || videoFile != juce::File();
    if (removable != removeVideoChip.isVisible())
    {
        removeVideoChip.setVisible (removable);
        relayout = true;
    }

    relayout = setChip (sampleChip, Texts::sampleChip (processorRef.getSampleName(), sampleFailure.file,
                                                       troubleOf (sampleFailure.problem)))
               || relayout;
    relayout = setChip (presetChip, { "Presets", "Save" + Texts::separator() + "Load" }) || relayout;

    if (relayout)
        resized();

    const int syncChoice = juce::roundToInt (processorRef.getParameterRefs().videoSync->load());
    const auto position = formatTime (latestSnapshot.frameTime);
    const auto duration = formatTime (info.durationSeconds);
    const auto label = Texts::clockLabel (latestSnapshot.hostSynced, syncChoice);

    if (position != positionText || duration != durationText || label != syncText || info.hasVideo != transportShown
        || latestSnapshot.clockRunning != clockRunningShown)
    {
        positionText = position;
        durationText = duration;
        syncText = label;
        transportShown = info.hasVideo;
        clockRunningShown = latestSnapshot.clockRunning;
        repaint (getTransportBounds());
    }
}

void CorvaluneEditor::layoutHeaderRow()
{
    crv::ui::EditorLayout::HeaderWidths widths;
    widths.viewSwitch = viewSwitch.getPreferredWidth();
    widths.viewSwitchVisible = viewSwitch.isVisible();
    widths.videoChip = videoChip.getPreferredWidth();
    widths.removeChipVisible = removeVideoChip.isVisible();
    widths.sampleChip = sampleChip.getPreferredWidth();
    widths.sampleChipVisible = sampleChip.isVisible();
    widths.presetChip = presetChip.getPreferredWidth();

    const auto row = crv::ui::EditorLayout::layoutHeaderRow (getLocalBounds(), widths);
    presetChip.setBounds (row.presetChip);
    if (widths.viewSwitchVisible)
        viewSwitch.setBounds (row.viewSwitch);
    videoChip.setBounds (row.videoChip);
    if (widths.removeChipVisible)
        removeVideoChip.setBounds (row.removeChip);
    if (widths.sampleChipVisible)
        sampleChip.setBounds (row.sampleChip);
}

void CorvaluneEditor::paintHeader (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const float x = bounds.getX(), y = bounds.getY();
    const float h = static_cast<float> (crv::ui::EditorLayout::headerBandHeight (getLocalBounds()));
    const float half = h / 2.0f;
    const float lineHeight = h - (half - 2.0f);

    float textLeft = x + 14.0f;
    float titleWidth = 236.0f;
    if (logo.isValid())
    {
        g.drawImage (logo, { textLeft, y + (h - 40.0f) / 2.0f, 40.0f, 40.0f }, juce::RectanglePlacement::centred);
        titleWidth = 188.0f;
        textLeft += 48.0f;
    }

    g.setColour (Pal::text);
    g.setFont (crv::ui::makeFont (19.0f, juce::Font::plain, 0.01f));
    g.drawText ("Corvalune", juce::Rectangle<float> (textLeft, y, titleWidth, lineHeight),
                juce::Justification::bottomLeft, false);
    crv::ui::drawCapsText (g, "Video scanner  /  Granular", { textLeft, y + half + 4.0f, titleWidth, 12.0f },
                           juce::Justification::topLeft, Pal::textFaint, 8.0f);

    if (! transportShown)
        return;

    const auto block = getTransportBounds().toFloat();
    const float left = block.getX();
    const float tw = std::max (block.getWidth() - 4.0f, 0.0f);
    const float right = left + tw;

    const auto durationFont = crv::ui::makeFont (12.5f, juce::Font::plain, 0.0f);
    const auto durationString = "  /  " + durationText;
    const float d = std::min (tw, textWidth (durationFont, durationString) + 2.0f);
    g.setColour (Pal::textFaint);
    g.setFont (durationFont);
    g.drawText (durationString, juce::Rectangle<float> (right - d, y, d, lineHeight),
                juce::Justification::bottomRight, false);

    g.setColour (Pal::text);
    g.setFont (crv::ui::makeFont (16.0f, juce::Font::plain, 0.02f));
    g.drawText (positionText, juce::Rectangle<float> (left, y, tw - d, lineHeight), juce::Justification::bottomRight,
                false);

    crv::ui::drawCapsText (g, syncText, { left, y + half + 4.0f, tw, 12.0f }, juce::Justification::centredRight,
                           Pal::textFaint, 8.0f);

    const float labelWidth = textWidth (crv::ui::makeFont (8.0f, juce::Font::plain, 0.14f), syncText.toUpperCase());
    const juce::Point<float> dot (right - labelWidth - 10.0f, y + half + 10.0f);
    if (clockRunningShown)
    {
        g.setColour (Pal::highlight);
        g.fillEllipse (juce::Rectangle<float> (5.0f, 5.0f).withCentre (dot));
    }
    else
    {
        g.setColour (Pal::textFaint);
        g.drawEllipse (juce::Rectangle<float> (4.2f, 4.2f).withCentre (dot), 1.0f);
    }
}
