// Hover looks need JUCE's own mouse dispatch, which only a window on a display has: the panel's
// captions follow the mouse because the panel listens to its widgets. Skipped without a display
// (tests/ui/with-display.sh runs the program under a virtual display to include it).

#include "CorvaluneProcessor.h"
#include "LookAndFeel.h"
#include "LookTestSupport.h"
#include "Palette.h"
#include "ParameterPanel.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
using namespace crv::ui;
using namespace crv::ui::testing;

struct HoveredPanel : ::testing::Test
{
    void SetUp() override
    {
        const auto* display = std::getenv ("DISPLAY");
        if (display == nullptr || *display == 0)
            GTEST_SKIP() << "needs a display for a real window";

        panel.setLookAndFeel (&lookAndFeel);
        panel.addSection ("Filter", { "flt_type", "flt_cutoff" });
        panel.setBounds (0, 0, 400, 150);
        panel.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        panel.setVisible (true);
        peer = panel.getPeer();
        ASSERT_NE (peer, nullptr);
        ASSERT_TRUE (crv::testing::runUntil ([this] { return panel.isShowing(); }, 10000));
    }

    void TearDown() override
    {
        if (peer != nullptr)
            moveTo ({ -100, -100 });
        panel.removeFromDesktop();
        panel.setLookAndFeel (nullptr);
    }

    // The mouse moved over the window: the pointer itself (JUCE asks the window system where it is)
    // and the event the window system would send, through JUCE's own dispatch.
    void moveTo (juce::Point<float> position)
    {
        juce::Desktop::setMousePosition (panel.localPointToGlobal (position.roundToInt()));
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, {},
                                juce::MouseInputSource::defaultPressure, 0.0f, juce::Time::currentTimeMillis());
    }

    int captionPeak (const ParameterPanel::Control& control)
    {
        const auto& cell = control.cell;
        return peakRedOverBlack (paintToImage (panel), { cell.getX() - 6, cell.getY() + 50, cell.getWidth() + 12, 12 });
    }

    CorvaluneProcessor processor;
    crv::ui::LookAndFeel lookAndFeel;
    ParameterPanel panel { processor.getParameterTree(), ParameterPanel::Orientation::horizontal, false };
    juce::ComponentPeer* peer = nullptr;
};

TEST_F (HoveredPanel, CaptionsBrightenUnderTheMouse)
{
    const auto& controls = panel.getSections().front()->controls;
    const auto& type = *controls[0];
    const auto& cutoff = *controls[1];
    const auto faint = Palette::textFaint.getRed() + 2;

    EXPECT_LE (captionPeak (type), faint);
    EXPECT_LE (captionPeak (cutoff), faint);

    moveTo (cutoff.slider->getBounds().getCentre().toFloat());
    EXPECT_TRUE (cutoff.slider->isMouseOverOrDragging());
    EXPECT_GT (captionPeak (cutoff), faint + 20); // textDim
    EXPECT_LE (captionPeak (cutoff), Palette::textDim.getRed() + 2);
    EXPECT_LE (captionPeak (type), faint);

    // Over the combo box's own label (a child) the box still counts as under the mouse.
    moveTo (type.comboBox->getBounds().getCentre().toFloat().translated (-30, 0));
    EXPECT_TRUE (type.comboBox->isMouseOver (true));
    EXPECT_GT (captionPeak (type), faint + 20);
    EXPECT_LE (captionPeak (cutoff), faint);
    const auto box = paintToImage (panel).getPixelAt (type.comboBox->getRight() - 4, type.comboBox->getBounds().getCentreY());
    EXPECT_TRUE (coloursMatch (box, Palette::surfaceHover, 0));

    moveTo ({ 390, 140 });
    EXPECT_LE (captionPeak (type), faint);
}

TEST_F (HoveredPanel, HoveredKnobShowsItsHaloAndBrighterTrack)
{
    const auto& knob = *panel.getSections().front()->controls[1]->slider;
    const auto before = paintToImage (panel);
    moveTo (knob.getBounds().getCentre().toFloat());
    const auto after = paintToImage (panel);

    // The ring brightens (the track by 0.25, the value arc to full alpha) and a faint halo
    // surrounds the dot. (2, 28) of the knob lies on the ring at about nine o'clock.
    const auto trackPixel = juce::Point<int> (knob.getX() + 2, knob.getY() + 28);
    EXPECT_GT (after.getPixelAt (trackPixel.x, trackPixel.y).getBrightness(), before.getPixelAt (trackPixel.x, trackPixel.y).getBrightness());
    int haloPixels = 0, beforePixels = 0;
    for (int y = knob.getY(); y < knob.getBottom(); ++y)
        for (int x = knob.getX(); x < knob.getRight(); ++x)
        {
            haloPixels += after.getPixelAt (x, y).getAlpha() > 0 ? 1 : 0;
            beforePixels += before.getPixelAt (x, y).getAlpha() > 0 ? 1 : 0;
        }
    EXPECT_GT (haloPixels, beforePixels);
}
} // namespace
