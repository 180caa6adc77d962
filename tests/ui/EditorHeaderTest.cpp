#include "EditorTestSupport.h"

#include "EditorLayout.h"
#include "HeaderTexts.h"
#include "Palette.h"

namespace
{
using crv::ui::testing::EditorRig;
using crv::ui::testing::editorMedia;
using crv::ui::testing::RepaintRecorder;

TEST (EditorHeader, ChipTextsFollowTheLoadedFiles)
{
    const auto& m = editorMedia();
    ASSERT_TRUE (m.ok);
    EditorRig rig;
    auto& e = *rig.editor;
    EXPECT_EQ (e.getVideoChip().getTitle(), "Load video");
    EXPECT_EQ (e.getSampleChip().getTitle(), "Load sample");
    EXPECT_EQ (e.getPresetChip().getTitle(), "Presets");
    EXPECT_FALSE (e.getRemoveVideoChip().isVisible());

    e.loadFile (m.video, false);
    EXPECT_EQ (e.getVideoChip().getTitle(), "clip");
    EXPECT_EQ (e.getVideoChip().getSubtitle(),
               crv::ui::HeaderTexts::videoChip (rig.processor.getVideoDecoder().getVideoInfo(), m.video).subtitle);
    EXPECT_TRUE (e.getVideoChip().getSubtitle().startsWith (juce::String (juce::CharPointer_UTF8 ("64\xc3\x97" "36  "))))
        << e.getVideoChip().getSubtitle();
    EXPECT_TRUE (e.getRemoveVideoChip().isVisible());

    e.loadFile (m.sample, false);
    EXPECT_EQ (e.getSampleChip().getTitle(), "loop.take2");
    EXPECT_EQ (e.getSampleChip().getSubtitle(), "Granular source");

    // A file that fails to open leaves the clip playing and its chip as it was (an alert says why).
    const auto playing = e.getVideoChip().getSubtitle();
    e.loadFile (m.brokenVideo, false);
    EXPECT_EQ (rig.messages.size(), 1);
    EXPECT_EQ (e.getVideoChip().getTitle(), "clip");
    EXPECT_EQ (e.getVideoChip().getSubtitle(), playing);

    // With no video playing, the processor keeps the file that failed; the header tells a file that
    // is there but did not open from one that is missing, and lets either be removed.
    auto& remove = e.getRemoveVideoChip();
    crv::ui::testing::click (remove, remove.getLocalBounds().getCentre().toFloat());
    ASSERT_EQ (e.getVideoChip().getTitle(), "Load video");
    e.loadFile (m.brokenVideo, false);
    EXPECT_EQ (e.getVideoChip().getTitle(), "broken");
    EXPECT_EQ (e.getVideoChip().getSubtitle(), "Could not be opened");
    EXPECT_TRUE (e.getRemoveVideoChip().isVisible());
    e.loadFile (m.missing.withFileExtension ("mp4"), false);
    EXPECT_EQ (e.getVideoChip().getTitle(), "gone");
    EXPECT_EQ (e.getVideoChip().getSubtitle(), "File not found");
    EXPECT_TRUE (e.getRemoveVideoChip().isVisible());
}

// A restored project whose files do not load shows it on their chips, and nothing else: no alert.
TEST (EditorHeader, ChipsTellWhichRestoredFileDidNotLoadAndWhy)
{
    const auto& m = editorMedia();
    ASSERT_TRUE (m.ok);
    const auto missingVideo = m.missing.withFileExtension ("mp4");
    const struct
    {
        const char* what;
        juce::File video, sample;
        juce::String videoTitle, videoSubtitle, sampleTitle, sampleSubtitle;
    } cases[] = {
        { "files that are not there", missingVideo, m.missing, "gone", "File not found", "gone", "File not found" },
        { "files that are there but do not open", m.brokenVideo, m.brokenAudio, "broken", "Could not be opened",
          "broken", "Could not be opened" },
        { "a video that gives no picture, and a sample that loads", m.noPicture, m.sample, "no-picture", "No picture",
          "loop.take2", "Granular source" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EditorRig rig;
        auto state = juce::parseXML (rig.processor.getParameterTree().copyState().toXmlString());
        state->setAttribute ("videoPath", c.video.getFullPathName());
        state->setAttribute ("samplePath", c.sample.getFullPathName());
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (*state, block);
        rig.processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));

        auto& e = *rig.editor;
        EXPECT_TRUE (crv::testing::runUntil (
            [&]
            {
                e.tick();
                return e.getVideoChip().getSubtitle() == c.videoSubtitle
                       && e.getSampleChip().getSubtitle() == c.sampleSubtitle;
            }))
            << e.getVideoChip().getSubtitle() << " / " << e.getSampleChip().getSubtitle();
        EXPECT_EQ (e.getVideoChip().getTitle(), c.videoTitle);
        EXPECT_EQ (e.getSampleChip().getTitle(), c.sampleTitle);
        EXPECT_TRUE (e.getRemoveVideoChip().isVisible());
        rig.tick();
        EXPECT_TRUE (rig.messages.isEmpty()) << rig.messages.joinIntoString ("|");
    }
}

TEST (EditorHeader, ALongVideoNameWidensTheChipsInTheRefreshAfterTheLoad)
{
    const auto& m = editorMedia();
    ASSERT_TRUE (m.ok);
    EditorRig rig;
    auto& e = *rig.editor;
    const auto sampleBefore = e.getSampleChip().getBounds();

    e.loadFile (m.longNamed, false);
    EXPECT_EQ (e.getVideoChip().getWidth(), 280);
    ASSERT_TRUE (e.getRemoveVideoChip().isVisible());
    EXPECT_EQ (e.getRemoveVideoChip().getX(), e.getVideoChip().getRight());
    EXPECT_EQ (e.getSampleChip().getX(), e.getRemoveVideoChip().getRight() + 10);
    EXPECT_GT (e.getSampleChip().getX(), sampleBefore.getX());
    // Nothing runs into the transport block.
    EXPECT_LE (e.getPresetChip().getRight(), e.getTransportBounds().getX());
    EXPECT_LE (e.getSampleChip().getRight(), e.getPresetChip().getX());
}

TEST (EditorHeader, ClockLabelFollowsTheSyncChoiceOnTheNextTick)
{
    EditorRig rig;
    crv::testing::setParameter (rig.processor, "video_sync", 0.0f);
    rig.tick();
    EXPECT_EQ (rig.editor->getTransportState().label, "Free run  (no host)");
    crv::testing::setParameter (rig.processor, "video_sync", 1.0f);
    rig.tick();
    EXPECT_EQ (rig.editor->getTransportState().label, "Free run");
    EXPECT_FALSE (rig.editor->getTransportState().shown) << "no video: no transport block";
    EXPECT_EQ (rig.editor->getTransportState().duration, "00:00.00");
}

bool sameTransport (const CorvaluneEditor::TransportState& a, const CorvaluneEditor::TransportState& b)
{
    return a.position == b.position && a.duration == b.duration && a.label == b.label && a.shown == b.shown
           && a.clockRunning == b.clockRunning;
}

TEST (EditorHeader, RepaintsTheTransportBlockOnlyWhenWhatItShowsChanges)
{
    const auto& m = editorMedia();
    ASSERT_TRUE (m.ok);
    EditorRig rig;
    auto& e = *rig.editor;
    e.setVisible (true);
    crv::testing::setParameter (rig.processor, "video_sync", 1.0f);
    crv::testing::setParameter (rig.processor, "video_loop", 1.0f);
    ASSERT_TRUE (rig.loadVideo (m.video));
    // Only the ticks below refresh the header: the editor's own timer, firing inside a tick's
    // message loop, would refresh it twice in one tick on a slow machine.
    e.stopTimer();
    rig.tick();

    // Playing: a refresh that changes what the block shows repaints it once, any other none. The
    // ticks go on until the playing clip has changed it a few times, however slow the machine.
    auto& recorder = RepaintRecorder::attachTo (e);
    const auto block = e.getTransportBounds();
    int changes = 0;
    for (int i = 0; i < 600 && changes < 5; ++i)
    {
        const auto before = e.getTransportState();
        const auto repaintsBefore = recorder.countOf (block);
        rig.tick();
        const bool changed = ! sameTransport (before, e.getTransportState());
        changes += changed ? 1 : 0;
        EXPECT_EQ (recorder.countOf (block) - repaintsBefore, changed ? 1 : 0) << "tick " << i;
    }
    EXPECT_EQ (changes, 5) << "the playing clip never moved the position";
    EXPECT_TRUE (e.getTransportState().shown);

    // Standing still: once the clock has stopped, a refresh that changes nothing repaints nothing
    // anywhere in the header band.
    crv::testing::setParameter (rig.processor, "video_play", 0.0f);
    int still = 0;
    for (int i = 0; i < 600 && still < 10; ++i)
    {
        const auto before = e.getTransportState();
        recorder.areas.clear();
        rig.tick();
        if (before.clockRunning || ! sameTransport (before, e.getTransportState()))
            continue;
        ++still;
        EXPECT_EQ (recorder.countTouching ({ 0, 0, e.getWidth(), 56 }), 0) << "tick " << i;
    }
    EXPECT_EQ (still, 10) << "the clock never stood still";
    EXPECT_FALSE (e.getTransportState().clockRunning);
}

TEST (EditorHeader, PaintsTitleTransportAndPanelInThePalette)
{
    const auto& m = editorMedia();
    ASSERT_TRUE (m.ok);
    EditorRig rig;
    auto& e = *rig.editor;
    crv::testing::setParameter (rig.processor, "video_sync", 1.0f);
    // Looping, the 2 s clip still plays however long a slow machine took to open it.
    crv::testing::setParameter (rig.processor, "video_loop", 1.0f);
    ASSERT_TRUE (rig.loadVideo (m.video));
    rig.tick();
    rig.tick();

    const auto image = e.createComponentSnapshot (e.getLocalBounds());
    namespace Pal = crv::ui::Palette;
    using crv::ui::testing::coloursMatch;
    using crv::ui::testing::inkMatches;
    EXPECT_TRUE (coloursMatch (image.getPixelAt (600, 3), Pal::bg));
    EXPECT_TRUE (coloursMatch (image.getPixelAt (600, 795), Pal::bg));
    EXPECT_TRUE (coloursMatch (image.getPixelAt (600, 781), Pal::panel));
    EXPECT_TRUE (coloursMatch (image.getPixelAt (13, 700), Pal::bg));
    EXPECT_TRUE (coloursMatch (image.getPixelAt (20, 700), Pal::panel));

    // The title in text colour beside the logo, the position in text colour, the label faint.
    const auto title = juce::Rectangle<int> (62, 10, 100, 20);
    EXPECT_GT (crv::ui::testing::peakRedOverBlack (image, title), Pal::textDim.getRed());
    const auto block = e.getTransportBounds();
    const auto positionArea = juce::Rectangle<int> (block.getX(), block.getY() + 10, block.getWidth() - 60, 20);
    EXPECT_GT (crv::ui::testing::peakRedOverBlack (image, positionArea), Pal::textDim.getRed());
    // The filled dot of a running clock, in highlight, left of the label.
    bool dot = false;
    for (int x = block.getX(); x < block.getRight(); ++x)
        dot = dot || coloursMatch (image.getPixelAt (x, 38), Pal::highlight, 6);
    EXPECT_TRUE (dot);
}
} // namespace
