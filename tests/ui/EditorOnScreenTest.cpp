// The editor's clock in a real window: it does no work while nothing of the editor can be seen
// (its window hidden or minimised, or the host's window around it hidden), and the first tick
// after the editor shows again brings the picture up to date. Needs a display with a window
// manager (run by ctest through tests/host/run_with_window_manager.sh); skips without one.
//
// A tick's work shows in the canvas's copy of the analysis: its serial number moves on with every
// tick while the analyser, which runs whatever the editor does, numbers its passes.

#include "EditorTestSupport.h"

#include <cstdlib>

namespace
{
using crv::ui::testing::EditorRig;
using crv::ui::testing::editorMedia;

bool haveDisplay()
{
    const auto* display = std::getenv ("DISPLAY");
    return display != nullptr && *display != 0;
}

std::uint64_t analyserSerial (CorvaluneProcessor& processor)
{
    crv::AnalysisSnapshot s;
    processor.getVideoAnalyzer().copyLatestSnapshot (s);
    return s.serial;
}

// Watches the editor's tick work: a processor playing the test clip freely, with its editor.
struct TickWatch
{
    TickWatch()
    {
        crv::testing::setParameter (rig.processor, "video_sync", 1.0f);
        loaded = editorMedia().ok && rig.loadVideo (editorMedia().video);
        // The rig turns the clock by hand; here it is the editor's own timer that is watched.
        rig.editor->startTimerHz (30);
    }

    CorvaluneEditor& editor() { return *rig.editor; }
    std::uint64_t canvasSerial() { return editor().getCanvas().getAnalysis().serial; }

    // The editor's own timer ticks.
    bool ticks()
    {
        const auto before = canvasSerial();
        return crv::testing::runUntil ([&] { return canvasSerial() != before; }, 5000);
    }

    // No tick for a while, though the analyser went on; a tick in flight gets 100 ms to land first.
    ::testing::AssertionResult standsStill()
    {
        crv::testing::runMessageLoop (100);
        const auto canvas = canvasSerial();
        const auto analyser = analyserSerial (rig.processor);
        const auto transport = editor().getTransportState().position;
        crv::testing::runMessageLoop (400);
        if (analyserSerial (rig.processor) == analyser)
            return ::testing::AssertionFailure() << "the analyser stopped too";
        if (canvasSerial() != canvas || editor().getTransportState().position != transport)
            return ::testing::AssertionFailure() << "the editor ticked";
        return ::testing::AssertionSuccess();
    }

    // Brought up to date: the canvas holds an analysis at least as new as the one of this moment.
    bool catchesUp()
    {
        const auto now = analyserSerial (rig.processor);
        return crv::testing::runUntil ([&] { return canvasSerial() >= now; }, 5000);
    }

    EditorRig rig;
    bool loaded = false;
};

// The editor as the standalone program shows it: the content of a window of its own.
struct WindowedEditor : TickWatch
{
    WindowedEditor()
    {
        window.setContentNonOwned (rig.editor.get(), true);
        window.setTopLeftPosition (40, 40);
        window.setVisible (true);
    }
    ~WindowedEditor() { window.clearContentComponent(); }

    juce::DocumentWindow window { "Corvalune", juce::Colours::black, 0 };
};

// The two ways the standalone program's window goes out of sight: hidden and minimised. Each
// hide returns whether the window is out of sight by now.
struct Hiding
{
    const char* name;
    bool (*hide) (juce::DocumentWindow&);
    void (*show) (juce::DocumentWindow&);
};

const Hiding hidings[] = {
    { "hidden",
      [] (juce::DocumentWindow& window)
      {
          window.setVisible (false);
          return true;
      },
      [] (juce::DocumentWindow& window) { window.setVisible (true); } },
    { "minimised",
      [] (juce::DocumentWindow& window)
      {
          window.setMinimised (true);
          return crv::testing::runUntil ([&] { return window.isMinimised(); }, 5000);
      },
      [] (juce::DocumentWindow& window) { window.setMinimised (false); } },
};

TEST (EditorOnScreen, TicksOnlyWhileItsWindowIsInSight)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display for a real window";
    for (const auto& hiding : hidings)
    {
        SCOPED_TRACE (hiding.name);
        WindowedEditor w;
        ASSERT_TRUE (w.loaded);
        ASSERT_TRUE (w.ticks());

        ASSERT_TRUE (hiding.hide (w.window)) << "no window manager?";
        EXPECT_TRUE (w.standsStill());

        hiding.show (w.window);
        EXPECT_TRUE (w.catchesUp());
        EXPECT_TRUE (w.ticks());
    }
}

// As a plug-in's view: the editor on the desktop as a child window of a host window, which the
// host hides on close and shows again later, keeping the view. JUCE goes on calling the editor
// showing; the window system knows better.
TEST (EditorOnScreen, TicksOnlyWhileTheHostWindowAroundItIsShown)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display for a real window";
    TickWatch w;
    ASSERT_TRUE (w.loaded);
    juce::DocumentWindow host ("Host", juce::Colours::black, 0);
    host.setBounds (40, 40, w.editor().getWidth(), w.editor().getHeight());
    host.setVisible (true);
    ASSERT_TRUE (crv::testing::runUntil ([&] { return host.getPeer() != nullptr; }, 5000));
    w.editor().addToDesktop (0, host.getPeer()->getNativeHandle());
    w.editor().setVisible (true);
    ASSERT_TRUE (w.ticks());

    host.setVisible (false);
    EXPECT_TRUE (w.standsStill());
    EXPECT_TRUE (w.editor().isShowing()) << "JUCE sees no difference";

    host.setVisible (true);
    EXPECT_TRUE (w.catchesUp());
    EXPECT_TRUE (w.ticks());
    w.editor().removeFromDesktop();
}
} // namespace
