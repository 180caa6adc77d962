#include "EditorTestSupport.h"

#include "EditorLayout.h"
#include "Palette.h"

namespace
{
using crv::ui::testing::EditorRig;
using crv::ui::testing::editorMedia;
namespace Layout = crv::ui::EditorLayout;
namespace Pal = crv::ui::Palette;

const juce::Point<int> sizesWithinLimits[] = { { 1200, 800 }, { 1100, 800 }, { 2000, 1400 }, { 1100, 1400 },
                                               { 2000, 800 }, { 1431, 977 } };

TEST (EditorWindow, OpensAt1200By800AndResizesWithinItsLimits)
{
    EditorRig rig;
    auto& e = *rig.editor;
    EXPECT_EQ (e.getWidth(), 1200);
    EXPECT_EQ (e.getHeight(), 800);
    EXPECT_TRUE (e.isResizable());
    auto* limits = e.getConstrainer();
    ASSERT_NE (limits, nullptr);
    EXPECT_EQ (limits->getMinimumWidth(), 1100);
    EXPECT_EQ (limits->getMinimumHeight(), 800);
    EXPECT_EQ (limits->getMaximumWidth(), 2000);
    EXPECT_EQ (limits->getMaximumHeight(), 1400);
}

TEST (EditorWindow, ChildrenTakeTheirZonesAtEverySizeInBothViews)
{
    EditorRig rig;
    auto& e = *rig.editor;
    for (const auto& size : sizesWithinLimits)
    {
        SCOPED_TRACE (size.toString());
        e.setSize (size.x, size.y);
        const auto zones = Layout::layoutZones (e.getLocalBounds());

        e.setView (0);
        EXPECT_EQ (e.getCanvas().getBounds(), zones.canvas);
        EXPECT_EQ (e.getInspector().getBounds(), zones.inspector);
        EXPECT_EQ (e.getVideoTabs().getBounds(), zones.tabs);
        EXPECT_EQ (e.getInspector().getWidth(), 404);
        EXPECT_EQ (e.getCanvas().getHeight(), size.y - 56 - 14 - 292 - 12);

        e.setView (1);
        EXPECT_EQ (e.getGranularHero()->getBounds(), zones.stage);
        EXPECT_EQ (e.getGranularTabs().getBounds(), zones.tabs);
    }
    e.setSize (1200, 800);
    e.setView (0);
    EXPECT_EQ (e.getCanvas().getBounds(), juce::Rectangle<int> (14, 56, 756, 426));
}

TEST (EditorWindow, PaintedPanelIsTheTabArea)
{
    EditorRig rig;
    auto& e = *rig.editor;
    using crv::ui::testing::coloursMatch;
    for (const auto& size : sizesWithinLimits)
    {
        SCOPED_TRACE (size.toString());
        e.setSize (size.x, size.y);
        const auto panel = e.getTabAreaBounds();
        EXPECT_EQ (panel, Layout::layoutZones (e.getLocalBounds()).panel);
        EXPECT_EQ (panel.getHeight(), 292);

        const auto image = e.createComponentSnapshot (e.getLocalBounds());
        const int midY = panel.getY() + 200; // below the tab bar, beside the page's content
        EXPECT_TRUE (coloursMatch (image.getPixelAt (panel.getX(), midY), Pal::panel));
        EXPECT_TRUE (coloursMatch (image.getPixelAt (panel.getX() - 1, midY), Pal::bg));
        EXPECT_TRUE (coloursMatch (image.getPixelAt (panel.getRight() - 1, midY), Pal::panel));
        EXPECT_TRUE (coloursMatch (image.getPixelAt (panel.getRight(), midY), Pal::bg));
        const int midX = panel.getCentreX();
        EXPECT_TRUE (coloursMatch (image.getPixelAt (midX, panel.getBottom() - 1), Pal::panel));
        EXPECT_TRUE (coloursMatch (image.getPixelAt (midX, panel.getBottom()), Pal::bg));
        EXPECT_TRUE (coloursMatch (image.getPixelAt (midX, panel.getY() - 1), Pal::bg));
        EXPECT_TRUE (coloursMatch (image.getPixelAt (panel.getX() + 1, panel.getY() + 1), Pal::bg)) << "rounded corner";
    }
}

// The editor tells JUCE it is opaque, so that the window behind it does not paint first: every
// pixel it paints over nothing must be opaque, the corners around the stage's components too.
TEST (EditorWindow, PaintsEveryPixelOpaquelyInBothViews)
{
    EditorRig rig;
    auto& e = *rig.editor;
    EXPECT_TRUE (e.isOpaque());
    for (const int view : { 0, 1 })
    {
        e.setView (view);
        juce::Image image (juce::Image::ARGB, e.getWidth(), e.getHeight(), true);
        {
            juce::Graphics g (image);
            e.paintEntireComponent (g, true);
        }
        int transparent = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                transparent += image.getPixelAt (x, y).getAlpha() < 255 ? 1 : 0;
        EXPECT_EQ (transparent, 0) << "view " << view;
        EXPECT_TRUE (crv::ui::testing::coloursMatch (image.getPixelAt (14, 56), Pal::bg)) << "the stage's corner, view " << view;
    }
}

TEST (EditorWindow, StoredViewAndClampedViews)
{
    EditorRig rig;
    EXPECT_EQ (rig.editor->getView(), 0);
    rig.editor.reset();
    rig.processor.viewIndex = 1;
    rig.open();
    EXPECT_EQ (rig.editor->getView(), 1);
    EXPECT_TRUE (rig.editor->getGranularHero()->isVisible());
    EXPECT_FALSE (rig.editor->getCanvas().isVisible());
    EXPECT_EQ (rig.editor->getViewSwitch().getIndex(), 1);

    const struct
    {
        int asked, shown;
    } cases[] = { { 5, 1 }, { -3, 0 }, { 1, 1 }, { 0, 0 } };
    for (const auto& c : cases)
    {
        rig.editor->setView (c.asked);
        EXPECT_EQ (rig.editor->getView(), c.shown) << c.asked;
        EXPECT_EQ (rig.processor.viewIndex, c.shown) << c.asked;
        EXPECT_EQ (rig.editor->getViewSwitch().getIndex(), c.shown) << c.asked;
    }
}

TEST (EditorWindow, TheViewSwitchShowsOneViewAndHidesTheOther)
{
    EditorRig rig;
    auto& e = *rig.editor;
    auto& viewSwitch = e.getViewSwitch();
    const auto granular = viewSwitch.getSegmentBounds (1).getCentre();
    crv::ui::testing::mouseDown (viewSwitch, granular);
    crv::ui::testing::mouseUp (viewSwitch, granular);

    EXPECT_EQ (e.getView(), 1);
    EXPECT_EQ (rig.processor.viewIndex, 1);
    EXPECT_FALSE (e.getCanvas().isVisible());
    EXPECT_FALSE (e.getInspector().isVisible());
    EXPECT_FALSE (e.getVideoTabs().isVisible());
    EXPECT_TRUE (e.getGranularHero()->isVisible());
    EXPECT_TRUE (e.getGranularTabs().isVisible());
    EXPECT_EQ (e.getGranularTabs().getNumTabs(), 3);
    EXPECT_EQ (e.getGranularTabs().getTabNames(), (juce::StringArray { "Grains", "Modulation", "Effects" }));
    EXPECT_EQ (e.getVideoTabs().getTabNames(), (juce::StringArray { "Scan & MIDI", "CC Map" }));

    // The thumbnail's request brings the Video view back.
    ASSERT_TRUE (e.getGranularHero()->onOpenVideoView != nullptr);
    e.getGranularHero()->onOpenVideoView();
    EXPECT_EQ (e.getView(), 0);
    EXPECT_TRUE (e.getCanvas().isVisible());
    EXPECT_FALSE (e.getGranularHero()->isVisible());
    EXPECT_EQ (viewSwitch.getIndex(), 0);
}

TEST (EditorWindow, OnlyTheVisibleViewIsUpdated)
{
    const auto& m = editorMedia();
    ASSERT_TRUE (m.ok);
    EditorRig rig;
    crv::testing::setParameter (rig.processor, "video_sync", 1.0f);
    crv::testing::setParameter (rig.processor, "video_loop", 1.0f);
    ASSERT_TRUE (rig.loadVideo (m.video));
    auto& hero = *rig.editor->getGranularHero();
    auto& canvas = rig.editor->getCanvas();

    // Ticks go on until the visible view has shown something new, however slow the machine.
    const auto tickUntil = [&] (const std::function<bool()>& shown)
    {
        for (int i = 0; i < 600; ++i)
        {
            rig.tick();
            if (shown())
                return true;
        }
        return false;
    };

    EXPECT_TRUE (tickUntil ([&] { return canvas.getAnalysis().serial > 0; }));
    EXPECT_EQ (hero.getThumbnailSequence(), 0u) << "the hidden granular view took a frame";

    rig.editor->setView (1);
    rig.tick();
    const auto canvasSerial = canvas.getAnalysis().serial;
    const auto shownSequence = hero.getThumbnailSequence();
    EXPECT_NE (shownSequence, 0u);
    EXPECT_TRUE (tickUntil ([&] { return hero.getThumbnailSequence() != shownSequence; }))
        << "the visible view follows the video";
    EXPECT_EQ (canvas.getAnalysis().serial, canvasSerial) << "the hidden canvas was updated";

    rig.editor->setView (0);
    const auto leftAt = hero.getThumbnailSequence();
    EXPECT_TRUE (tickUntil ([&] { return canvas.getAnalysis().serial > canvasSerial; }));
    EXPECT_EQ (hero.getThumbnailSequence(), leftAt) << "the hidden granular view was updated";
}

TEST (EditorWindow, TheControllerMapIsUpdatedOnlyWhileItsTabIsInFront)
{
    const auto& m = editorMedia();
    ASSERT_TRUE (m.ok);
    EditorRig rig;
    // Slot 1 sends bar 1's brightness; bar 1 lies across the test picture.
    for (auto [id, value] : { std::pair { "bar1_on", 1.0f }, { "bar1_y", 0.5f }, { "bar1_angle", 0.0f },
                              { "cc1_on", 1.0f }, { "cc1_bar", 0.0f }, { "cc1_src", 0.0f }, { "video_sync", 1.0f } })
        crv::testing::setParameter (rig.processor, id, value);
    ASSERT_TRUE (rig.loadVideo (m.video));
    auto& slot = rig.editor->getCcMapPanel()->getSlot (0);

    for (int i = 0; i < 5; ++i)
        rig.tick();
    EXPECT_FALSE (slot.shownLive) << "the map behind the Scan & MIDI tab was updated";

    rig.editor->getVideoTabs().setCurrentTabIndex (1);
    rig.tick();
    EXPECT_TRUE (slot.shownLive);
    EXPECT_GT (slot.shownValue, 0.0f);

    // Behind its tab again, it keeps what it showed.
    rig.editor->getVideoTabs().setCurrentTabIndex (0);
    crv::testing::setParameter (rig.processor, "cc1_on", 0.0f);
    rig.tick();
    EXPECT_TRUE (slot.shownLive);
}
} // namespace

namespace
{
juce::Component* childNamed (juce::Component& parent, const juce::String& name)
{
    for (auto* child : parent.getChildren())
        if (child->getName() == name)
            return child;
    return nullptr;
}

TEST (EditorWindow, ASelectionOnEitherSideReachesTheOtherOnce)
{
    const auto& m = editorMedia();
    ASSERT_TRUE (m.ok);
    EditorRig rig;
    // Bar 3 stands upright at the right of the picture, away from bar 1.
    rig.placeBar (2, 0.8f, 0.5f, 90.0f, 0.6f);
    ASSERT_TRUE (rig.playAndShow (m.video));

    auto& canvas = rig.editor->getCanvas();
    auto& inspector = rig.editor->getInspector();
    int fromCanvas = 0, fromInspector = 0;
    const auto canvasReport = canvas.onBarSelected;
    const auto inspectorReport = inspector.onBarSelected;
    canvas.onBarSelected = [&] (int bar) { ++fromCanvas; canvasReport (bar); };
    inspector.onBarSelected = [&] (int bar) { ++fromInspector; inspectorReport (bar); };

    const auto video = canvas.getVideoBounds();
    const juce::Point<float> onBar3 (video.getX() + video.getWidth() * 0.8f, video.getY() + video.getHeight() * 0.6f);
    ASSERT_EQ (canvas.hitTestBars (onBar3).bar, 2);
    canvas.mouseDown (crv::ui::testing::mouseAt (canvas, onBar3, crv::ui::testing::leftButton()));
    canvas.mouseUp (crv::ui::testing::mouseAt (canvas, onBar3));
    EXPECT_EQ (canvas.getSelectedBar(), 2);
    EXPECT_EQ (inspector.getSelectedBar(), 2);
    EXPECT_EQ (fromCanvas, 1);
    EXPECT_EQ (fromInspector, 0) << "the inspector must not report back";

    auto* tab = childNamed (inspector, "Bar 2");
    ASSERT_NE (tab, nullptr);
    crv::ui::testing::click (*tab, tab->getLocalBounds().getCentre().toFloat());
    EXPECT_EQ (inspector.getSelectedBar(), 1);
    EXPECT_EQ (canvas.getSelectedBar(), 1);
    EXPECT_EQ (fromInspector, 1);
    EXPECT_EQ (fromCanvas, 1) << "the canvas must not report back";
}
} // namespace
