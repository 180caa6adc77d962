// The editor's popups in a real window: the bar menu, the preset menu and an alert box each open as
// a window of their own, which draws in the editor's look and feel only when it is given it. The
// clicks go through JUCE's own mouse dispatch, which only a window on a display has; skipped
// without a display (tests/ui/with-display.sh runs the program under a virtual one).

#include "EditorTestSupport.h"
#include "Palette.h"
#include "VideoViewTestSupport.h"

#include <cstdlib>
#include <functional>
#include <vector>

namespace
{
using crv::ui::testing::EditorRig;
using crv::ui::testing::editorMedia;
namespace Pal = crv::ui::Palette;

const juce::Colour menuBackground { 0xFF1C1D21 };

std::vector<juce::Component*> desktopWindows (const std::function<bool (juce::Component&)>& wanted)
{
    std::vector<juce::Component*> found;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent (i); c != nullptr && c->isVisible() && wanted (*c))
            found.push_back (c);
    return found;
}

std::vector<juce::Component*> menuWindows()
{
    return desktopWindows ([] (juce::Component& c)
                           {
                               auto* handler = c.getAccessibilityHandler();
                               return handler != nullptr && handler->getRole() == juce::AccessibilityRole::popupMenu;
                           });
}

std::vector<juce::Component*> alertWindows()
{
    return desktopWindows ([] (juce::Component& c) { return dynamic_cast<juce::AlertWindow*> (&c) != nullptr; });
}

struct EditorInARealWindow : ::testing::Test
{
    void SetUp() override
    {
        const auto* display = std::getenv ("DISPLAY");
        if (display == nullptr || *display == 0)
            GTEST_SKIP() << "needs a display for a real window";

        rig = std::make_unique<EditorRig>();
        rig->editor->messageSink = nullptr; // real alert boxes
        editor().addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        editor().setVisible (true);
        peer = editor().getPeer();
        ASSERT_NE (peer, nullptr);
        ASSERT_TRUE (crv::testing::runUntil ([this] { return editor().isShowing(); }, 10000));
    }

    void TearDown() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        for (auto* alert : alertWindows())
            alert->exitModalState (0);
        rig.reset();
        EXPECT_TRUE (crv::testing::runUntil ([] { return menuWindows().empty() && alertWindows().empty(); }, 10000));
    }

    CorvaluneEditor& editor() { return *rig->editor; }

    // The host closes the editor's window while a menu is open, and the messages of the moment
    // are handled.
    void closeTheEditor()
    {
        editor().removeFromDesktop();
        rig->editor.reset();
        crv::testing::runMessageLoop (100);
    }

    // A press and a release of one button at a point of the editor, as the window system sends them.
    void click (juce::Point<int> at, juce::ModifierKeys button)
    {
        juce::Desktop::setMousePosition (editor().localPointToGlobal (at));
        const auto send = [&] (juce::ModifierKeys mods)
        {
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at.toFloat(), mods,
                                    juce::MouseInputSource::defaultPressure, 0.0f, time += 20);
        };
        send ({});
        send (button);
        send ({});
    }

    // The one menu that the click opened, once it is there, drawn in the editor's look; it goes
    // when the host closes the editor while it is open.
    void expectAMenuInTheEditorsLookThatGoesWithTheEditor()
    {
        crv::testing::runUntil ([] { return ! menuWindows().empty(); }, 10000);
        const auto menus = menuWindows();
        ASSERT_EQ (menus.size(), 1u) << "no menu opened";
        auto& menu = *menus.front();
        EXPECT_EQ (&menu.getLookAndFeel(), &editor().getLookAndFeel());
        EXPECT_TRUE (crv::testing::near (colourInside (menu), menuBackground)) << crv::testing::describe (colourInside (menu));

        closeTheEditor();
        EXPECT_TRUE (menuWindows().empty()) << "the menu outlived the editor";
    }

    // A window painted as it paints itself on the screen, and its colour a few pixels inside the
    // lower left corner, away from items, text and border.
    static juce::Colour colourInside (juce::Component& window)
    {
        const auto image = window.createComponentSnapshot (window.getLocalBounds());
        return image.getPixelAt (4, image.getHeight() - 4);
    }

    std::unique_ptr<EditorRig> rig;
    juce::ComponentPeer* peer = nullptr;
    juce::int64 time = juce::Time::currentTimeMillis();
};

TEST_F (EditorInARealWindow, ARightClickOnABarOpensItsMenuInTheEditorsLookAndGoesWithTheEditor)
{
    auto& canvas = editor().getCanvas();
    crv::AnalysisSnapshot snapshot;
    crv::testing::placeBar (snapshot, 0, 0.2f, 0.5f, 0.8f, 0.5f);
    canvas.update (snapshot);
    // On the bar's far end: over its body the canvas shows JUCE's dragging-hand cursor, which JUCE
    // 7 on Linux makes from a GIF that its decoder reads out of bounds (UBSan stops there).
    const auto video = canvas.getVideoBounds();
    const juce::Point<float> farEnd (video.getX() + video.getWidth() * 0.8f - 2.0f, video.getCentreY());
    const auto onTheBar = canvas.getPosition() + farEnd.roundToInt();
    ASSERT_EQ (canvas.hitTestBars ((onTheBar - canvas.getPosition()).toFloat()).bar, 0);

    click (onTheBar, juce::ModifierKeys::rightButtonModifier);
    expectAMenuInTheEditorsLookThatGoesWithTheEditor();
}

TEST_F (EditorInARealWindow, AClickOnThePresetsChipOpensItsMenuInTheEditorsLookAndGoesWithTheEditor)
{
    auto& chip = editor().getPresetChip();
    click (chip.getBounds().getCentre(), juce::ModifierKeys::leftButtonModifier);
    expectAMenuInTheEditorsLookThatGoesWithTheEditor();
}

TEST_F (EditorInARealWindow, AFailedLoadIsReportedInABoxInTheEditorsLook)
{
    const auto& m = editorMedia();
    ASSERT_TRUE (m.ok);
    editor().loadFile (m.brokenVideo, false);
    ASSERT_TRUE (crv::testing::runUntil ([] { return ! alertWindows().empty(); }, 10000)) << "no alert box opened";
    const auto alerts = alertWindows();
    ASSERT_EQ (alerts.size(), 1u);
    auto& alert = *alerts.front();
    EXPECT_EQ (&alert.getLookAndFeel(), &editor().getLookAndFeel());
    EXPECT_TRUE (crv::testing::near (colourInside (alert), Pal::panel)) << crv::testing::describe (colourInside (alert));
}
} // namespace
