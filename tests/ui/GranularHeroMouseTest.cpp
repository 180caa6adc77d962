// The granular view under the mouse: the playhead and the spray window through complete change
// gestures, the wheel, the empty states, the thumbnail click and file drops.

#include "GranularHeroRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace
{
using crv::testing::GestureLog;
using crv::testing::HeroRig;
using crv::testing::rawValue;
using crv::testing::setParameter;
using Event = GestureLog::Event;

// A rig with a 10-second sample, the playhead and spray set and published.
struct SampleRig : HeroRig
{
    SampleRig()
    {
        loadSample (10.0, 10.0);
        place (0.5f, 0.2f);
    }

    void place (float position, float spray)
    {
        setParameter (processor, "gr_position", position);
        setParameter (processor, "gr_spray", spray);
        runBlocks (1);
    }
};

TEST (GranularHeroMouse, APressMovesThePlayheadToTheMouseAndADragFollowsInOneGesture)
{
    SampleRig rig;
    GestureLog log (rig.processor, { "gr_position", "gr_spray" });

    rig.stroke (rig.plotPoint (0.75f), { rig.plotPoint (0.7f), rig.plotPoint (0.9f) });

    EXPECT_NEAR (rawValue (rig.processor, "gr_position"), 0.9f, 1e-5f);
    EXPECT_EQ (log.count ("gr_position", Event::begin), 1);
    EXPECT_EQ (log.count ("gr_position", Event::value), 3); // the press itself, then each drag
    EXPECT_EQ (log.count ("gr_position", Event::end), 1);
    EXPECT_EQ (log.count ("gr_spray", Event::begin), 0);
    EXPECT_TRUE (log.everyChangeInsideAGesture());
    EXPECT_EQ (rig.hero.getDragMode(), crv::ui::GranularHero::DragMode::none);
}

TEST (GranularHeroMouse, APressUnderModulationKeepsTheDistanceBetweenPlayheadAndParameter)
{
    // A picture bright only along its top pulls the first bar's centroid, and with it the
    // displayed position, away from the parameter.
    crv::testing::TempFolder folder;
    const auto clip = folder["top.mp4"];
    ASSERT_TRUE (crv::testing::runFfmpeg ({ "-f", "lavfi", "-i", "color=c=black:s=320x180:r=30:d=20", "-vf",
                                            "drawbox=x=0:y=0:w=320:h=60:color=white:t=fill", "-c:v", "libx264",
                                            "-preset", "veryfast", "-pix_fmt", "yuv420p", clip.getFullPathName() }));
    SampleRig rig;
    juce::String error;
    ASSERT_TRUE (rig.processor.loadVideo (clip, error)) << error;
    setParameter (rig.processor, "mod_position", 1.0f);
    setParameter (rig.processor, "gr_spray", 0.0f); // no spray edges to grab instead
    ASSERT_TRUE (crv::testing::runUntil ([&] {
        rig.runBlocks (1);
        return std::abs (rig.processor.getDisplayPosition() - rawValue (rig.processor, "gr_position")) > 0.05f;
    })) << "the picture never moved the displayed position";

    struct Case
    {
        float pressAt;
        const char* what;
    };
    for (const auto& c : { Case { 0.8f, "inside the range" }, Case { 0.02f, "clamped at an end" },
                           Case { 0.98f, "clamped at the other end" } })
    {
        rig.runBlocks (1); // the host plays on between the presses
        const float distance = rig.processor.getDisplayPosition() - rawValue (rig.processor, "gr_position");
        GestureLog log (rig.processor, { "gr_position", "gr_spray" });
        rig.stroke (rig.plotPoint (c.pressAt));
        EXPECT_NEAR (rawValue (rig.processor, "gr_position"), juce::jlimit (0.0f, 1.0f, c.pressAt - distance), 1e-4f)
            << c.what << ", distance " << distance;
        EXPECT_EQ (log.count ("gr_position", Event::begin), 1) << c.what;
        EXPECT_TRUE (log.everyChangeInsideAGesture()) << c.what;
    }
}

TEST (GranularHeroMouse, WithoutAudioBlocksThePlayheadAndTheSprayWindowFollowTheMouse)
{
    // The standalone program without an audio device runs no block at all, and a host may stop
    // calling an idle instrument after a few; either way nothing new is published.
    for (const int blocks : { 0, 1 })
    {
        SCOPED_TRACE (testing::Message() << blocks << " blocks before");
        HeroRig rig;
        rig.loadSample (10.0, 10.0);
        setParameter (rig.processor, "gr_position", 0.5f);
        setParameter (rig.processor, "gr_spray", 0.2f);
        rig.runBlocks (blocks);
        GestureLog log (rig.processor, { "gr_position", "gr_spray" });

        rig.stroke (rig.plotPoint (0.75f), { rig.plotPoint (0.8f) });
        EXPECT_NEAR (rawValue (rig.processor, "gr_position"), 0.8f, 1e-5f);

        // The window stands around the playhead where the mouse left it: its right edge is at 0.9.
        auto edge = rig.plotPoint (0.9f);
        edge.x += 3.0f;
        rig.stroke (edge, { rig.plotPoint (0.95f) });
        EXPECT_NEAR (rawValue (rig.processor, "gr_spray"), 0.3f, 1e-5f);
        EXPECT_NEAR (rawValue (rig.processor, "gr_position"), 0.8f, 1e-5f);

        // A second press puts the playhead under the mouse, and there it is drawn.
        rig.stroke (rig.plotPoint (0.4f));
        EXPECT_NEAR (rawValue (rig.processor, "gr_position"), 0.4f, 1e-5f);
        const auto image = rig.paint();
        const auto playhead = rig.plotPoint (0.4f);
        const auto lit = image.getPixelAt (juce::roundToInt (playhead.x - 0.5f), juce::roundToInt (playhead.y));
        EXPECT_GT (static_cast<int> (lit.getRed()) - static_cast<int> (lit.getBlue()), 60) << lit.toDisplayString (false);
        EXPECT_TRUE (log.everyChangeInsideAGesture());
    }
}

TEST (GranularHeroMouse, AHostsNaNReadsAsZeroAndIsNeverWrittenBack)
{
    SampleRig rig;
    const auto setNaN = [&] (const char* id)
    { rig.processor.getParameterTree().getParameter (id)->setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN()); };
    setNaN ("gr_position");
    setNaN ("gr_spray");
    ASSERT_TRUE (std::isnan (rawValue (rig.processor, "gr_position")));
    rig.runBlocks (1); // the engine plays both as 0

    rig.stroke (rig.plotPoint (0.6f), { rig.plotPoint (0.7f) });
    EXPECT_NEAR (rawValue (rig.processor, "gr_position"), 0.7f, 1e-5f);

    setNaN ("gr_spray");
    rig.wheel (rig.plotPoint (0.2f), 1.0f);
    EXPECT_NEAR (rawValue (rig.processor, "gr_spray"), 0.15f, 1e-5f);

    setNaN ("gr_position");
    const auto image = rig.paint();
    EXPECT_TRUE (image.isValid());
}

TEST (GranularHeroMouse, PressesInThePanelsMarginsMapToTheEnds)
{
    SampleRig rig;
    const auto panel = rig.hero.computeLayout().waveformArea;
    rig.stroke ({ panel.getX() + 4.0f, panel.getCentreY() });
    EXPECT_FLOAT_EQ (rawValue (rig.processor, "gr_position"), 0.0f);
    rig.runBlocks (1); // publishes the new position, so the next press sees no modulation offset
    rig.stroke ({ panel.getRight() - 4.0f, panel.getY() + 4.0f });
    EXPECT_FLOAT_EQ (rawValue (rig.processor, "gr_position"), 1.0f);
}

TEST (GranularHeroMouse, ASprayDragIsSymmetricAboutThePlayhead)
{
    // Edges of a 0.2 spray around 0.5 at 0.4 and 0.6; dragging either one the same distance out
    // gives the same width.
    struct Case
    {
        const char* what;
        float edge;
        float target;
    };
    const Case cases[] = {
        { "right edge outwards", 0.6f, 0.8f },
        { "left edge outwards", 0.4f, 0.2f },
        { "right edge dragged across to the left", 0.6f, 0.2f },
        { "left edge inwards", 0.4f, 0.45f },
    };
    SampleRig rig;
    const float expected[] = { 0.6f, 0.6f, 0.6f, 0.1f };
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        rig.place (0.5f, 0.2f);
        GestureLog log (rig.processor, { "gr_position", "gr_spray" });
        auto press = rig.plotPoint (cases[i].edge);
        press.x += 3.0f;
        rig.stroke (press, { rig.plotPoint (cases[i].target) });

        EXPECT_NEAR (rawValue (rig.processor, "gr_spray"), expected[i], 1e-4f) << cases[i].what;
        EXPECT_FLOAT_EQ (rawValue (rig.processor, "gr_position"), 0.5f) << cases[i].what;
        EXPECT_EQ (log.count ("gr_spray", Event::begin), 1) << cases[i].what;
        EXPECT_EQ (log.count ("gr_spray", Event::end), 1) << cases[i].what;
        EXPECT_EQ (log.count ("gr_position", Event::begin), 0) << cases[i].what;
        EXPECT_TRUE (log.everyChangeInsideAGesture()) << cases[i].what;
    }
}

TEST (GranularHeroMouse, WhichDragAPressStarts)
{
    struct Case
    {
        const char* what;
        float position, spray; // published before the press
        float pressFraction;
        float pressOffsetPx;
        const char* grabbed;
    };
    const Case cases[] = {
        { "too narrow a window has no edges", 0.5f, 0.004f, 0.5f, 1.0f, "gr_position" },
        { "just wide enough has edges", 0.5f, 0.006f, 0.5f, 4.0f, "gr_spray" },
        { "upper edge clamped at 1 is still grabbable", 0.95f, 0.2f, 1.0f, -3.0f, "gr_spray" },
        { "lower edge clamped at 0 is still grabbable", 0.05f, 0.3f, 0.0f, 2.0f, "gr_spray" },
        { "7 px beside an edge is no longer near it", 0.5f, 0.2f, 0.6f, 7.5f, "gr_position" },
    };
    for (const auto& c : cases)
    {
        SampleRig rig;
        rig.place (c.position, c.spray);
        GestureLog log (rig.processor, { "gr_position", "gr_spray" });
        auto press = rig.plotPoint (c.pressFraction);
        press.x += c.pressOffsetPx;
        rig.hero.mouseDown (rig.mouse (press, press));
        EXPECT_EQ (log.count (c.grabbed, Event::begin), 1) << c.what;
        EXPECT_EQ (log.events.front().id, c.grabbed) << c.what;
        rig.hero.mouseUp (rig.mouse (press, press));
        EXPECT_TRUE (log.everyChangeInsideAGesture()) << c.what;
    }
}

TEST (GranularHeroMouse, DraggingAClampedEdgeWidensTheWindowAroundThePlayhead)
{
    SampleRig rig;
    rig.place (0.95f, 0.2f);
    auto press = rig.plotPoint (1.0f);
    press.x -= 3.0f;
    rig.stroke (press, { rig.plotPoint (0.5f) });
    EXPECT_NEAR (rawValue (rig.processor, "gr_spray"), 0.9f, 1e-4f);
}

TEST (GranularHeroMouse, EachWheelEventIsOneGestureOf015PerStepClampedToTheRange)
{
    struct Case
    {
        float start, deltaY, expected;
    };
    const Case cases[] = { { 0.1f, 1.0f, 0.25f }, { 0.1f, -1.0f, 0.0f }, { 0.95f, 0.5f, 1.0f },
                           { 0.5f, -0.2f, 0.47f }, { 0.3f, 0.0f, 0.3f } };
    SampleRig rig;
    for (const auto& c : cases)
    {
        setParameter (rig.processor, "gr_spray", c.start);
        GestureLog log (rig.processor, { "gr_position", "gr_spray" });
        rig.wheel (rig.plotPoint (0.2f), c.deltaY);
        EXPECT_NEAR (rawValue (rig.processor, "gr_spray"), c.expected, 1e-5f) << c.start << " + " << c.deltaY;
        EXPECT_EQ (log.count ("gr_spray", Event::begin), 1);
        EXPECT_EQ (log.count ("gr_spray", Event::end), 1);
        EXPECT_TRUE (log.everyChangeInsideAGesture());
    }

    // Outside the waveform panel the wheel does nothing.
    GestureLog log (rig.processor, { "gr_position", "gr_spray" });
    const auto thumbnail = rig.hero.computeLayout().thumbnailArea;
    rig.wheel (thumbnail.getCentre(), 1.0f);
    rig.wheel ({ 5.0f, 5.0f }, 1.0f);
    EXPECT_TRUE (log.events.empty());
}

TEST (GranularHeroMouse, AWheelDuringADragLeavesNoChangeOutsideAGesture)
{
    SampleRig rig;
    GestureLog log (rig.processor, { "gr_position", "gr_spray" });
    const auto press = rig.plotPoint (0.75f);
    rig.hero.mouseDown (rig.mouse (press, press));
    rig.wheel (rig.plotPoint (0.75f), 1.0f);
    rig.hero.mouseDrag (rig.mouse (rig.plotPoint (0.8f), press, true));
    rig.hero.mouseUp (rig.mouse (rig.plotPoint (0.8f), press, true));

    EXPECT_NEAR (rawValue (rig.processor, "gr_position"), 0.8f, 1e-5f);
    EXPECT_NEAR (rawValue (rig.processor, "gr_spray"), 0.35f, 1e-5f);
    EXPECT_EQ (log.count ("gr_spray", Event::begin), 1);
    EXPECT_TRUE (log.everyChangeInsideAGesture());
}

TEST (GranularHeroMouse, WithoutContentThePanelIgnoresTheMouse)
{
    // Live input needs two recorded peak entries (800 samples each at 48 kHz) before it shows.
    HeroRig rig (2);
    setParameter (rig.processor, "gr_source", 1.0f);
    GestureLog log (rig.processor, { "gr_position", "gr_spray" });

    struct Stage
    {
        int blocks; // processed before this stage, 512 samples each
        int peakEntries;
        bool content;
    };
    for (const auto& stage : { Stage { 0, 0, false }, Stage { 2, 1, false }, Stage { 2, 2, true } })
    {
        rig.runBlocks (stage.blocks, 0.5f);
        ASSERT_EQ (rig.processor.getGranularEngine().getInputPeakCount(), stage.peakEntries);
        EXPECT_EQ (rig.hero.hasContent(), stage.content);

        log.events.clear();
        rig.stroke (rig.plotPoint (0.7f), { rig.plotPoint (0.8f) });
        rig.wheel (rig.plotPoint (0.7f), 1.0f);
        EXPECT_EQ (log.events.empty(), ! stage.content) << stage.peakEntries << " entries";
        EXPECT_TRUE (log.everyChangeInsideAGesture());
    }

    // A sample source with nothing loaded is empty too, whatever the side-chain recorded.
    setParameter (rig.processor, "gr_source", 0.0f);
    log.events.clear();
    rig.stroke (rig.plotPoint (0.7f));
    EXPECT_TRUE (log.events.empty());
}

TEST (GranularHeroMouse, APlotWithoutWidthTakesNoPressAndADragIntoItChangesNothing)
{
    SampleRig rig;
    GestureLog log (rig.processor, { "gr_position", "gr_spray" });

    // 280 px leaves a 12-px panel whose plot has no width.
    rig.hero.setSize (280, 426);
    const auto layout = rig.hero.computeLayout();
    ASSERT_FLOAT_EQ (layout.plotArea.getWidth(), 0.0f);
    ASSERT_GT (layout.waveformArea.getWidth(), 0.0f);
    const auto inPanel = layout.waveformArea.getCentre();
    rig.stroke (inPanel, { inPanel.translated (3.0f, 0.0f) });
    EXPECT_TRUE (log.events.empty());
    EXPECT_NO_THROW (rig.paint());

    // A drag that began at full width and goes on after the view shrank sets nothing more.
    rig.hero.setSize (1172, 426);
    const auto press = rig.plotPoint (0.75f);
    rig.hero.mouseDown (rig.mouse (press, press));
    rig.hero.setSize (280, 426);
    rig.hero.mouseDrag (rig.mouse (inPanel, press, true));
    rig.hero.mouseUp (rig.mouse (inPanel, press, true));
    EXPECT_EQ (log.count ("gr_position", Event::value), 1);
    EXPECT_NEAR (rawValue (rig.processor, "gr_position"), 0.75f, 1e-5f);
    EXPECT_TRUE (log.everyChangeInsideAGesture());
}

TEST (GranularHeroMouse, AClickOnTheThumbnailOpensTheVideoViewEvenWithoutVideo)
{
    SampleRig rig;
    GestureLog log (rig.processor, { "gr_position", "gr_spray" });
    int opened = 0;
    rig.hero.onOpenVideoView = [&] { ++opened; };
    rig.stroke (rig.hero.computeLayout().thumbnailArea.getCentre());
    EXPECT_EQ (opened, 1);
    EXPECT_TRUE (log.events.empty());

    rig.hero.onOpenVideoView = nullptr;
    EXPECT_NO_THROW (rig.stroke (rig.hero.computeLayout().thumbnailArea.getCentre()));
}

TEST (GranularHeroMouse, TheCursorTellsWhatAPressWouldDo)
{
    SampleRig rig; // playhead 0.5, spray 0.2
    const auto layout = rig.hero.computeLayout();
    struct Case
    {
        const char* what;
        juce::Point<float> at;
        juce::MouseCursor::StandardCursorType cursor;
    };
    auto edge = rig.plotPoint (0.6f);
    const Case cases[] = {
        { "thumbnail", layout.thumbnailArea.getCentre(), juce::MouseCursor::PointingHandCursor },
        { "spray edge", edge.translated (2.0f, 0.0f), juce::MouseCursor::LeftRightResizeCursor },
        { "waveform", rig.plotPoint (0.8f), juce::MouseCursor::CrosshairCursor },
        { "status line", layout.statusArea.getCentre(), juce::MouseCursor::NormalCursor },
    };
    for (const auto& c : cases)
    {
        rig.hero.mouseMove (rig.mouse (c.at, c.at));
        EXPECT_EQ (rig.hero.getMouseCursor(), juce::MouseCursor (c.cursor)) << c.what;
    }

    setParameter (rig.processor, "gr_source", 1.0f); // live input with nothing recorded: no content
    rig.hero.mouseMove (rig.mouse (rig.plotPoint (0.8f), rig.plotPoint (0.8f)));
    EXPECT_EQ (rig.hero.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::NormalCursor));
}

TEST (GranularHeroMouse, DroppedFilesAllGoToTheOwnerInOrderWhenOneIsUsable)
{
    SampleRig rig;
    struct Case
    {
        juce::StringArray files;
        bool interested;
    };
    const Case cases[] = {
        { { "/tmp/notes.txt", "/tmp/loop.WAV", "/tmp/clip.mov" }, true },
        { { "/tmp/clip.m4v" }, true },
        { { "/tmp/a.txt", "/tmp/b.pdf" }, false },
        { {}, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (rig.hero.isInterestedInFileDrag (c.files), c.interested) << c.files.joinIntoString (" ");

    juce::StringArray received;
    rig.hero.onFileDropped = [&] (const juce::File& f) { received.add (f.getFullPathName()); };
    rig.hero.fileDragEnter (cases[0].files, 10, 10);
    rig.hero.filesDropped (cases[0].files, 10, 10);
    EXPECT_EQ (received, cases[0].files);
}
} // namespace

namespace
{
// The same strokes through JUCE's own mouse dispatch, which only a window on a display has.
// Skipped without a display (tests/ui/with-display.sh runs the program under a virtual one).
TEST (GranularHeroWindow, ADragAndAWheelThroughJucesDispatchEachMakeOneGesture)
{
    const auto* display = std::getenv ("DISPLAY");
    if (display == nullptr || *display == 0)
        GTEST_SKIP() << "needs a display for a real window";

    SampleRig rig; // playhead 0.5, spray 0.2
    rig.hero.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    rig.hero.setVisible (true);
    auto* peer = rig.hero.getPeer();
    ASSERT_NE (peer, nullptr);
    ASSERT_TRUE (crv::testing::runUntil ([&] { return rig.hero.isShowing(); }, 10000));

    using Source = juce::MouseInputSource;
    const juce::ModifierKeys held (juce::ModifierKeys::leftButtonModifier);
    auto time = juce::Time::currentTimeMillis();
    const auto send = [&] (juce::Point<float> at, juce::ModifierKeys mods) {
        peer->handleMouseEvent (Source::InputSourceType::mouse, at, mods, Source::defaultPressure, 0.0f, time += 20);
    };

    GestureLog log (rig.processor, { "gr_position", "gr_spray" });
    send (rig.plotPoint (0.75f), {});
    send (rig.plotPoint (0.75f), held);
    send (rig.plotPoint (0.85f), held);
    send (rig.plotPoint (0.9f), held);
    send (rig.plotPoint (0.9f), {});
    EXPECT_NEAR (rawValue (rig.processor, "gr_position"), 0.9f, 1e-5f);
    EXPECT_EQ (log.count ("gr_position", Event::begin), 1);
    EXPECT_EQ (log.count ("gr_position", Event::end), 1);

    juce::MouseWheelDetails wheel {};
    wheel.deltaY = 1.0f;
    peer->handleMouseWheel (Source::InputSourceType::mouse, rig.plotPoint (0.3f), time += 20, wheel);
    EXPECT_NEAR (rawValue (rig.processor, "gr_spray"), 0.35f, 1e-5f);
    EXPECT_EQ (log.count ("gr_spray", Event::begin), 1);
    EXPECT_TRUE (log.everyChangeInsideAGesture());

    rig.hero.removeFromDesktop();
}
} // namespace
