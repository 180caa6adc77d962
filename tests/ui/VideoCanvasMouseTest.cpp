// The video canvas under real mouse events: which part of which bar a press grabs, what dragging
// bodies and handles writes, double-click placement, the bar menu and file drops; every parameter
// change checked against the change-gesture protocol by a listener on all parameters.

#include "VideoCanvas.h"
#include "VideoViewTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using crv::barParamId;
using crv::testing::GestureLog;
using crv::testing::Mouse;
using crv::testing::ParameterHost;
using crv::testing::placeBar;
using crv::ui::VideoCanvas;
using HitPart = VideoCanvas::HitPart;

namespace
{
// Keeps the bar menu instead of opening a window, which needs a display.
class MenuCapturingCanvas : public VideoCanvas
{
public:
    using VideoCanvas::VideoCanvas;

    int menusOpened = 0;
    juce::PopupMenu menu;
    std::function<void (int)> callback;

protected:
    void launchBarMenu (juce::PopupMenu menuToShow, std::function<void (int)> menuCallback) override
    {
        ++menusOpened;
        menu = std::move (menuToShow);
        callback = std::move (menuCallback);
    }
};

struct MenuEntry
{
    int id;
    juce::String text;
    bool ticked;
};

std::vector<MenuEntry> itemsOf (const juce::PopupMenu& menu)
{
    std::vector<MenuEntry> items;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        items.push_back ({ item.itemID, item.text, item.isTicked });
    }
    return items;
}

const juce::PopupMenu* subMenuOf (const juce::PopupMenu& menu, const juce::String& text)
{
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().text == text)
            return it.getItem().subMenu.get();
    return nullptr;
}

// A 1000 x 450 canvas without a frame: its 16:9 picture is the 800 x 450 rectangle at x 100.
class CanvasMouse : public ::testing::Test
{
protected:
    void SetUp() override
    {
        canvas->setBounds (0, 0, 1000, 450);
        canvas->onBarSelected = [this] (int bar) { selections.push_back (bar); };
    }

    static juce::Point<float> px (float u, float v) { return { 100.0f + 800.0f * u, 450.0f * v }; }

    // Bar 1 lies across the middle, bar 2 stands upright through it, bar 3 is 10 pixels long.
    void showStandardBars()
    {
        placeBar (snapshot, 0, 0.25f, 0.5f, 0.75f, 0.5f);
        placeBar (snapshot, 1, 0.5f, 0.2f, 0.5f, 0.8f);
        placeBar (snapshot, 2, 0.2f, 0.1f, 0.2125f, 0.1f);
        snapshot.bars[3] = crv::BarSnapshot();
        snapshot.bars[3].x1 = 0.8f;
        snapshot.bars[3].y1 = 0.9f;
        snapshot.bars[3].x2 = 0.9f;
        snapshot.bars[3].y2 = 0.9f;
        canvas->update (snapshot);
    }

    ParameterHost host;
    crv::VideoDecoder decoder;
    GestureLog log { host };
    std::unique_ptr<MenuCapturingCanvas> canvas = std::make_unique<MenuCapturingCanvas> (host.tree, decoder);
    Mouse mouse { *canvas };
    std::vector<int> selections;
    crv::AnalysisSnapshot snapshot;
};

//==============================================================================
TEST_F (CanvasMouse, APressGrabsTheHandleOrBodyTheHitTableNames)
{
    showStandardBars();
    struct Case
    {
        const char* what;
        juce::Point<float> point;
        int selected;
        int bar;
        HitPart part;
    };
    const Case cases[] = {
        { "5 px from the far end", { 705.0f, 225.0f }, 0, 0, HitPart::endHandle },
        { "10.9 px from the far end", { 710.9f, 225.0f }, 0, 0, HitPart::endHandle },
        { "11.5 px beyond the far end", { 711.5f, 225.0f }, 0, -1, HitPart::none },
        { "5 px before the start", { 295.0f, 225.0f }, 0, 0, HitPart::startHandle },
        { "7.5 px beside the line", { 400.0f, 232.5f }, 0, 0, HitPart::body },
        { "8.5 px beside the line", { 400.0f, 233.5f }, 0, -1, HitPart::none },
        { "both ends of a short bar within reach: the far end", { 265.0f, 45.0f }, 0, 2, HitPart::endHandle },
        { "crossing, bar 1 selected", { 500.0f, 225.0f }, 0, 0, HitPart::body },
        { "crossing, bar 2 selected", { 500.0f, 225.0f }, 1, 1, HitPart::body },
        { "an unselected bar's handle", { 500.0f, 92.0f }, 0, 1, HitPart::startHandle },
        { "a bar that is switched off", { 780.0f, 405.0f }, 0, -1, HitPart::none },
        { "empty picture", { 150.0f, 400.0f }, 0, -1, HitPart::none },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        canvas->setSelectedBar (c.selected);
        selections.clear();
        log.clear();

        const auto hit = canvas->hitTestBars (c.point);
        EXPECT_EQ (hit.bar, c.bar);
        EXPECT_EQ (hit.part, c.part);

        mouse.press (c.point);
        if (c.bar < 0)
        {
            EXPECT_TRUE (selections.empty());
            EXPECT_EQ (canvas->getSelectedBar(), c.selected);
            EXPECT_TRUE (log.beginOrder().empty());
        }
        else
        {
            EXPECT_EQ (selections, std::vector<int> { c.bar });
            EXPECT_EQ (canvas->getSelectedBar(), c.bar);
            const bool body = c.part == HitPart::body;
            const std::vector<juce::String> expected { barParamId (c.bar, body ? "x" : "angle"),
                                                       barParamId (c.bar, body ? "y" : "length") };
            EXPECT_EQ (log.beginOrder(), expected);
        }
        mouse.release (c.point);
        log.expectClean();
    }
}

TEST_F (CanvasMouse, DraggingTheBodyMovesTheBarFromItsParametersAndClampsToThePicture)
{
    showStandardBars();
    host.set ("bar1_x", 0.45f); // the parameters, not the analysis, are where the move starts
    host.set ("bar1_y", 0.5f);
    log.clear();

    mouse.press (px (0.375f, 0.5f));
    mouse.drag (px (0.475f, 0.6f));
    EXPECT_NEAR (host.raw ("bar1_x"), 0.55f, 1e-5f);
    EXPECT_NEAR (host.raw ("bar1_y"), 0.6f, 1e-5f);
    EXPECT_EQ (log.openGestures(), (std::set<juce::String> { "bar1_x", "bar1_y" }));

    mouse.drag ({ 1400.0f, -200.0f });
    EXPECT_FLOAT_EQ (host.raw ("bar1_x"), 1.0f);
    EXPECT_FLOAT_EQ (host.raw ("bar1_y"), 0.0f);
    mouse.release ({ 1400.0f, -200.0f });

    log.expectClean();
    EXPECT_EQ (log.gestures ("bar1_x"), 1);
    EXPECT_EQ (log.gestures ("bar1_y"), 1);
    EXPECT_EQ (log.changes ("bar1_x"), 2);
    EXPECT_EQ (log.totalGestures(), 2);
    EXPECT_FLOAT_EQ (host.raw ("bar1_angle"), -90.0f) << "a body drag turns nothing";

    // After the release further drags write nothing.
    mouse.drag (px (0.2f, 0.2f));
    EXPECT_EQ (log.totalChanges(), 4);
}

TEST_F (CanvasMouse, DraggingAHandleTurnsAndStretchesTheBarAboutItsAnalysedCentre)
{
    showStandardBars();
    // Parameters elsewhere than the analysis: a handle drag works from the analysed centre (0.5, 0.5).
    host.set ("bar1_x", 0.3f);
    host.set ("bar1_y", 0.7f);

    struct Case
    {
        const char* what;
        HitPart handle;
        juce::Point<float> target;
        bool shift;
        float angle;
        float length;
    };
    const float tan23 = std::tan (23.0f / 57.295776f), tan22 = std::tan (22.0f / 57.295776f);
    const float tan8 = std::tan (8.0f / 57.295776f);
    const Case cases[] = {
        { "start handle left of the centre keeps the angle", HitPart::startHandle, px (0.125f, 0.5f), false, 0.0f, 0.75f },
        { "start handle right of the centre reverses the bar", HitPart::startHandle, px (0.875f, 0.5f), false, 180.0f, 0.75f },
        { "end handle straight down", HitPart::endHandle, px (0.5f, 0.9f), false, 90.0f, 0.8f },
        { "end handle at 23 degrees", HitPart::endHandle, px (0.8f, 0.5f + 0.3f * tan23), false, 23.0f,
          2.0f * std::hypot (0.3f, 0.3f * tan23) },
        { "23 degrees with Shift snaps to 30", HitPart::endHandle, px (0.8f, 0.5f + 0.3f * tan23), true, 30.0f,
          2.0f * std::hypot (0.3f, 0.3f * tan23) },
        { "22 degrees with Shift snaps to 15", HitPart::endHandle, px (0.8f, 0.5f + 0.3f * tan22), true, 15.0f,
          2.0f * std::hypot (0.3f, 0.3f * tan22) },
        { "-8 degrees with Shift snaps to -15", HitPart::endHandle, px (0.8f, 0.5f - 0.3f * tan8), true, -15.0f,
          2.0f * std::hypot (0.3f, 0.3f * tan8) },
        { "a pixel from the centre: the length floor", HitPart::endHandle, { 501.0f, 225.0f }, false, 0.0f, 0.05f },
        { "far beyond the picture: the length ceiling", HitPart::endHandle, px (1.4f, 0.5f), false, 0.0f, 1.5f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        host.set ("bar1_angle", 45.0f);
        host.set ("bar1_length", 0.3f);
        log.clear();

        const auto grab = c.handle == HitPart::startHandle ? px (0.25f, 0.5f) : px (0.75f, 0.5f);
        ASSERT_EQ (canvas->hitTestBars (grab).part, c.handle);
        mouse.press (grab);
        mouse.drag (c.target, c.shift ? juce::ModifierKeys::shiftModifier : juce::ModifierKeys());
        mouse.release (c.target);

        if (std::abs (c.angle) == 180.0f)
            EXPECT_NEAR (std::abs (host.raw ("bar1_angle")), 180.0f, 1e-3f);
        else
            EXPECT_NEAR (host.raw ("bar1_angle"), c.angle, c.shift ? 1e-4f : 0.05f);
        EXPECT_NEAR (host.raw ("bar1_length"), c.length, 1e-4f);
        EXPECT_FLOAT_EQ (host.raw ("bar1_x"), 0.3f) << "a handle drag moves nothing";
        log.expectClean();
        EXPECT_EQ (log.gestures ("bar1_angle"), 1);
        EXPECT_EQ (log.gestures ("bar1_length"), 1);
        EXPECT_EQ (log.totalGestures(), 2);
    }
}

TEST_F (CanvasMouse, GesturesCloseOnAnotherPressAndWhenTheCanvasGoesMidDrag)
{
    showStandardBars();
    // A press that never saw its release: the next press closes the open gestures first.
    mouse.press (px (0.375f, 0.5f));
    mouse.drag (px (0.4f, 0.55f));
    mouse.press (px (0.5f, 0.8f));
    EXPECT_EQ (log.openGestures(), (std::set<juce::String> { "bar2_angle", "bar2_length" }));
    mouse.drag (px (0.5f, 0.9f));
    EXPECT_TRUE (log.violations().empty()) << log.violations().front();

    canvas.reset();
    log.expectClean();
    EXPECT_EQ (log.gestures ("bar1_x"), 1);
    EXPECT_EQ (log.gestures ("bar2_angle"), 1);
}

TEST_F (CanvasMouse, HoverSetsTheCursorByThePartUnderTheMouse)
{
    showStandardBars();
    const auto cursorAt = [this] (juce::Point<float> p)
    {
        mouse.move (p);
        return canvas->getMouseCursor();
    };
    EXPECT_TRUE (cursorAt (px (0.375f, 0.5f)) == juce::MouseCursor (juce::MouseCursor::DraggingHandCursor));
    EXPECT_TRUE (cursorAt (px (0.75f, 0.5f)) == juce::MouseCursor (juce::MouseCursor::CrosshairCursor));
    EXPECT_TRUE (cursorAt (px (0.9f, 0.9f)) == juce::MouseCursor (juce::MouseCursor::NormalCursor));
    EXPECT_EQ (log.totalChanges(), 0);
}

TEST_F (CanvasMouse, DoubleClickOnEmptyPictureSwitchesOnTheNextFreeBarThere)
{
    showStandardBars(); // bar 1 is on by default
    host.set ("bar2_on", 1.0f);
    log.clear();

    mouse.doubleClick (px (0.125f, 0.25f));
    EXPECT_FLOAT_EQ (host.raw ("bar3_on"), 1.0f);
    EXPECT_NEAR (host.raw ("bar3_x"), 0.125f, 1e-5f);
    EXPECT_NEAR (host.raw ("bar3_y"), 0.25f, 1e-5f);
    EXPECT_EQ (canvas->getSelectedBar(), 2);
    EXPECT_EQ (selections, std::vector<int> { 2 });
    log.expectClean();
    EXPECT_EQ (log.beginOrder(), (std::vector<juce::String> { "bar3_on", "bar3_x", "bar3_y" }));
    EXPECT_EQ (log.totalGestures(), 3);
    EXPECT_EQ (log.totalChanges(), 3);

    // Beside the picture the bar lands on its edge.
    mouse.doubleClick ({ 40.0f, 300.0f });
    EXPECT_FLOAT_EQ (host.raw ("bar4_on"), 1.0f);
    EXPECT_FLOAT_EQ (host.raw ("bar4_x"), 0.0f);
    EXPECT_NEAR (host.raw ("bar4_y"), 300.0f / 450.0f, 1e-5f);

    // All four on: nothing.
    log.clear();
    selections.clear();
    mouse.doubleClick (px (0.9f, 0.9f));
    EXPECT_EQ (log.totalChanges(), 0);
    EXPECT_TRUE (selections.empty());
    EXPECT_EQ (canvas->getSelectedBar(), 3);
}

TEST_F (CanvasMouse, DoubleClickOnABarSwitchesNothingOn)
{
    showStandardBars();
    mouse.doubleClick (px (0.375f, 0.5f));
    EXPECT_FLOAT_EQ (host.raw ("bar2_on"), 0.0f);
    EXPECT_EQ (log.changes ("bar2_on"), 0);
    log.expectClean();
}

TEST_F (CanvasMouse, RightClickSelectsTheBarAndOffersItsMenu)
{
    showStandardBars();
    host.set ("bar2_sweep", 2.0f);
    host.set ("bar2_mode", 3.0f);

    mouse.rightClick (px (0.5f, 0.7f));
    EXPECT_EQ (selections, std::vector<int> { 1 });
    EXPECT_EQ (canvas->getSelectedBar(), 1);
    ASSERT_EQ (canvas->menusOpened, 1);
    EXPECT_TRUE (log.beginOrder().empty()) << "a right-click starts no drag";

    const auto top = itemsOf (canvas->menu);
    ASSERT_EQ (top.size(), 6u);
    EXPECT_EQ (top[0].text, "Bar 2");
    EXPECT_EQ (top[1].text, "Detection");
    EXPECT_EQ (top[2].text, "Sweep");
    EXPECT_EQ (top[4].id, VideoCanvas::centreItem);
    EXPECT_EQ (top[4].text, "Centre");
    EXPECT_EQ (top[5].id, VideoCanvas::removeItem);
    EXPECT_EQ (top[5].text, "Remove");

    const auto* detection = subMenuOf (canvas->menu, "Detection");
    const auto* sweep = subMenuOf (canvas->menu, "Sweep");
    ASSERT_NE (detection, nullptr);
    ASSERT_NE (sweep, nullptr);
    const juce::StringArray modes { "Brightness", "Darkness", "Motion", "Edges", "Color" };
    const juce::StringArray sweeps { "Static", "Sweep H", "Sweep V", "Ping-Pong H", "Ping-Pong V", "Rotate" };
    const auto modeItems = itemsOf (*detection), sweepItems = itemsOf (*sweep);
    ASSERT_EQ (modeItems.size(), 5u);
    ASSERT_EQ (sweepItems.size(), 6u);
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ (modeItems[(size_t) i].id, 100 + i);
        EXPECT_EQ (modeItems[(size_t) i].text, modes[i]);
        EXPECT_EQ (modeItems[(size_t) i].ticked, i == 3);
    }
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ (sweepItems[(size_t) i].id, 200 + i);
        EXPECT_EQ (sweepItems[(size_t) i].text, sweeps[i]);
        EXPECT_EQ (sweepItems[(size_t) i].ticked, i == 2);
    }

    // Right-clicking empty picture opens nothing.
    mouse.rightClick (px (0.9f, 0.1f));
    EXPECT_EQ (canvas->menusOpened, 1);
}

TEST_F (CanvasMouse, MenuChoicesWriteOneGesturePerParameter)
{
    showStandardBars();
    host.set ("bar2_on", 1.0f);
    mouse.rightClick (px (0.5f, 0.7f));
    ASSERT_TRUE (canvas->callback);
    const auto choose = canvas->callback;

    struct Case
    {
        const char* what;
        int result;
        std::vector<juce::String> gestures;
    };
    const Case cases[] = {
        { "Ping-Pong V", 204, { "bar2_sweep" } },
        { "Edges", 103, { "bar2_mode" } },
        { "Centre", VideoCanvas::centreItem, { "bar2_x", "bar2_y" } },
        { "Remove", VideoCanvas::removeItem, { "bar2_on" } },
        { "dismissed", 0, {} },
        { "an unknown item", 57, {} },
    };
    host.set ("bar2_x", 0.1f);
    host.set ("bar2_y", 0.9f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        log.clear();
        choose (c.result);
        EXPECT_EQ (log.beginOrder(), c.gestures);
        EXPECT_EQ (log.totalGestures(), (int) c.gestures.size());
        EXPECT_EQ (log.totalChanges(), (int) c.gestures.size());
        log.expectClean();
    }
    EXPECT_FLOAT_EQ (host.raw ("bar2_sweep"), 4.0f);
    EXPECT_FLOAT_EQ (host.raw ("bar2_mode"), 3.0f);
    EXPECT_FLOAT_EQ (host.raw ("bar2_x"), 0.5f);
    EXPECT_FLOAT_EQ (host.raw ("bar2_y"), 0.5f);
    EXPECT_FLOAT_EQ (host.raw ("bar2_on"), 0.0f);
    EXPECT_FLOAT_EQ (host.raw ("bar1_sweep"), 1.0f) << "only the menu's bar changes";
}

TEST_F (CanvasMouse, AMenuChoiceAfterTheCanvasIsGoneIsIgnored)
{
    showStandardBars();
    mouse.rightClick (px (0.5f, 0.7f));
    const auto choose = canvas->callback;
    ASSERT_TRUE (choose);
    canvas.reset();
    log.clear();

    choose (VideoCanvas::removeItem);
    choose (204);
    EXPECT_EQ (log.totalChanges(), 0);
    EXPECT_FLOAT_EQ (host.raw ("bar2_sweep"), 0.0f);
}

TEST_F (CanvasMouse, AHostsNaNReadsAsZeroAndIsNeverWrittenBack)
{
    showStandardBars();
    for (const char* id : { "bar1_x", "bar1_y", "bar1_mode" })
        host.tree.getParameter (id)->setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());
    ASSERT_TRUE (std::isnan (host.raw ("bar1_x")));
    log.clear();

    // As the engine reads them, the bar stands at 0, 0, and the drag moves it from there.
    mouse.press (px (0.375f, 0.5f));
    mouse.drag (px (0.475f, 0.6f));
    mouse.release (px (0.475f, 0.6f));
    EXPECT_NEAR (host.raw ("bar1_x"), 0.1f, 1e-5f);
    EXPECT_NEAR (host.raw ("bar1_y"), 0.1f, 1e-5f);
    log.expectClean();

    // The menu ticks the detection the engine uses: the first.
    mouse.rightClick (px (0.375f, 0.5f));
    const auto* detection = subMenuOf (canvas->menu, "Detection");
    ASSERT_NE (detection, nullptr);
    const auto items = itemsOf (*detection);
    ASSERT_FALSE (items.empty());
    EXPECT_TRUE (items.front().ticked);
}

TEST_F (CanvasMouse, DroppedFilesArePassedOnInOrder)
{
    const juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory);
    const auto path = [&] (const char* name) { return folder.getChildFile (name).getFullPathName(); };

    EXPECT_FALSE (canvas->isInterestedInFileDrag ({ path ("notes.txt") }));
    EXPECT_FALSE (canvas->isInterestedInFileDrag ({ path ("clip.mkv"), path ("cover.png") }));
    EXPECT_TRUE (canvas->isInterestedInFileDrag ({ path ("notes.txt"), path ("Clip.MOV") }));
    EXPECT_TRUE (canvas->isInterestedInFileDrag ({ path ("loop.aifc") }));
    EXPECT_TRUE (canvas->isInterestedInFileDrag ({ path ("take.m4a") }));

    std::vector<juce::File> dropped;
    canvas->onFileDropped = [&] (const juce::File& file) { dropped.push_back (file); };
    const juce::StringArray files { path ("b.mp4"), path ("a.wav"), path ("notes.txt") };
    canvas->fileDragEnter (files, 10, 10);
    canvas->filesDropped (files, 10, 10);
    ASSERT_EQ (dropped.size(), 3u);
    EXPECT_EQ (dropped[0].getFileName(), "b.mp4");
    EXPECT_EQ (dropped[1].getFileName(), "a.wav");
    EXPECT_EQ (dropped[2].getFileName(), "notes.txt");
}

TEST_F (CanvasMouse, ACanvasWithNoSizeWritesNoNonsense)
{
    canvas->setBounds (0, 0, 0, 0);
    placeBar (snapshot, 0, 0.25f, 0.5f, 0.75f, 0.5f);
    canvas->update (snapshot);
    // Every point maps onto the empty picture's one point, where both handles lie.
    mouse.press ({ 0.0f, 0.0f });
    mouse.drag ({ 30.0f, 40.0f });
    mouse.drag ({ 0.0f, 0.0f });
    mouse.release ({ 0.0f, 0.0f });
    mouse.doubleClick ({ 20.0f, 20.0f });
    for (const char* id : { "bar1_x", "bar1_y", "bar1_angle", "bar1_length", "bar2_x", "bar2_y" })
        EXPECT_TRUE (std::isfinite (host.raw (id))) << id;
    log.expectClean();
}
} // namespace
