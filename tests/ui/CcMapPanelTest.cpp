// The controller map: its two columns of slots laid out by width and height, each slot's widgets
// bound to its four parameters, the values shown for snapshots with and without a readout (the
// same values the controller output sends), and the value column's drawing.

#include "CcMapPanel.h"
#include "LookAndFeel.h"
#include "LookTestSupport.h"
#include "MidiGenerator.h"
#include "Palette.h"
#include "TestSupport.h"
#include "VideoViewTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <stdexcept>

using crv::ccParamId;
using crv::testing::ParameterHost;
using crv::ui::CcMapPanel;
using crv::ui::testing::coloursMatch;
using crv::ui::testing::inkIn;
using crv::ui::testing::inkMatches;
namespace Palette = crv::ui::Palette;

namespace
{
class CcMap : public ::testing::Test
{
protected:
    ParameterHost host;
    CcMapPanel panel { host.tree };
};

TEST_F (CcMap, SlotsStandInTwoColumnsSizedByThePanel)
{
    struct Case
    {
        int width, height;
        int columnWidth;
        int pitch, offset;
        int valueWidth;
    };
    // Column (w - 8 - 48) / 2; controls and gaps take 382 pixels, the rest is the value column.
    const Case cases[] = {
        { 1164, 244, 554, 40, 8, 172 }, // the editor's bottom panel: heading 24, 206 / 4 rows
        { 1140, 244, 542, 40, 8, 160 },
        { 800, 600, 372, 40, 8, 0 },    // the slider gets its 64, the gap after it only 6
        { 820, 150, 382, 28, 2, 0 },
        { 900, 100, 422, 15, -4, 40 },  // rows lower than the controls
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        panel.setSize (c.width, c.height);
        const int rowsTop = 14 + 24;
        for (int a = 0; a < CcMapPanel::numSlots; ++a)
        {
            const auto& slot = panel.getSlot (a);
            const int x = 4 + (c.columnWidth + 48) * (a / 4);
            const int y = rowsTop + c.pitch * (a % 4) + c.offset;
            EXPECT_EQ (slot.enableButton.getBounds(), juce::Rectangle<int> (x, y, 70, 24)) << a;
            EXPECT_EQ (slot.barBox.getBounds(), juce::Rectangle<int> (x + 78, y, 96, 24)) << a;
            EXPECT_EQ (slot.featureBox.getBounds(), juce::Rectangle<int> (x + 182, y, 112, 24)) << a;
            EXPECT_EQ (slot.numberSlider.getBounds(), juce::Rectangle<int> (x + 302, y, 64, 24)) << a;
            EXPECT_EQ (slot.valueArea, juce::Rectangle<int> (x + c.columnWidth - c.valueWidth, y, c.valueWidth, 24)) << a;
        }
    }

    // Too narrow for a column: every width shrinks to nothing, none goes negative.
    panel.setSize (40, 30);
    EXPECT_EQ (panel.getSlot (0).enableButton.getWidth(), 0);
    EXPECT_EQ (panel.getSlot (7).valueArea.getWidth(), 0);
}

TEST_F (CcMap, EachSlotIsBoundToItsOwnFourParameters)
{
    for (int a = 0; a < CcMapPanel::numSlots; ++a)
    {
        host.set (ccParamId (a, "on"), a % 2 == 0 ? 1.0f : 0.0f);
        host.set (ccParamId (a, "bar"), (float) (a % 5));
        host.set (ccParamId (a, "src"), (float) (10 - a));
        host.set (ccParamId (a, "num"), (float) (100 + a));
    }
    for (int a = 0; a < CcMapPanel::numSlots; ++a)
    {
        SCOPED_TRACE (a);
        auto& slot = panel.getSlot (a);
        EXPECT_EQ (slot.enableButton.getButtonText(), "CC " + juce::String (a + 1));
        EXPECT_EQ (slot.enableButton.getToggleState(), a % 2 == 0);
        EXPECT_EQ (slot.barBox.getSelectedId(), a % 5 + 1);
        EXPECT_EQ (slot.featureBox.getSelectedId(), 10 - a + 1);
        EXPECT_EQ (slot.numberSlider.getValue(), 100.0 + a);
        EXPECT_EQ (slot.numberSlider.getTextFromValue (slot.numberSlider.getValue()), "CC " + juce::String (100 + a));
        EXPECT_EQ (slot.numberSlider.getSliderStyle(), juce::Slider::LinearBar);
        EXPECT_EQ (slot.numberSlider.getTooltip(), "MIDI controller number (drag or double-click to type)");
    }
    EXPECT_EQ (panel.getSlot (0).barBox.getItemText (4), "All Bars");
    EXPECT_EQ (panel.getSlot (0).featureBox.getNumItems(), crv::NumFeatures);
    EXPECT_EQ (panel.getSlot (0).featureBox.getItemText (9), "Centroid");

    // And the widgets write back to their own slot only.
    auto& third = panel.getSlot (2);
    third.numberSlider.setValue (7.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (host.raw ("cc3_num"), 7.0f);
    EXPECT_EQ (third.numberSlider.getTextFromValue (7.0), "CC 7");
    third.featureBox.setSelectedId (crv::Hue + 1, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (host.raw ("cc3_src"), (float) crv::Hue);
    third.enableButton.setToggleState (false, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (host.raw ("cc3_on"), 0.0f);
    EXPECT_FLOAT_EQ (host.raw ("cc4_num"), 103.0f);
    EXPECT_FLOAT_EQ (host.raw ("cc1_on"), 1.0f);
}

TEST_F (CcMap, NumberBoxesTakeTheLookOfTheWindowTheyJoin)
{
    // As in the editor: the look and feel is set on the parent before the panel is added to it.
    crv::ui::LookAndFeel look;
    juce::Component editor;
    editor.setLookAndFeel (&look);
    editor.addAndMakeVisible (panel);
    for (int a = 0; a < CcMapPanel::numSlots; ++a)
    {
        const juce::Label* box = nullptr;
        for (auto* child : panel.getSlot (a).numberSlider.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                box = label;
        ASSERT_NE (box, nullptr) << a;
        EXPECT_TRUE (box->findColour (juce::Label::outlineColourId).isTransparent()) << a;
        EXPECT_EQ (box->getFont().getTypefaceName(), "Outfit") << a;
        EXPECT_FLOAT_EQ (box->getFont().getHeight(), 11.5f) << a;
        EXPECT_EQ (box->getText(), "CC " + juce::String (panel.getSlot (a).numberSlider.getValue())) << a;
    }
    editor.removeChildComponent (&panel);
    editor.setLookAndFeel (nullptr);
}

const juce::Label& numberBox (const CcMapPanel::Slot& slot)
{
    for (auto* child : slot.numberSlider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return *label;
    throw std::runtime_error ("the number slider has no text box");
}

TEST_F (CcMap, TheNumberBoxReadsWhatItShowsAndDrawsTheTypingInThePalette)
{
    crv::ui::LookAndFeel look;
    juce::Component editor;
    editor.setLookAndFeel (&look);
    editor.setSize (1164, 244);
    panel.setSize (1164, 244);
    editor.addAndMakeVisible (panel);
    auto& slider = panel.getSlot (0).numberSlider;
    auto& box = const_cast<juce::Label&> (numberBox (panel.getSlot (0)));

    struct Case
    {
        const char* typed;
        float controller;
    };
    const Case cases[] = { { "CC 20", 20.0f },  { "cc20", 20.0f },  { "  Cc 7 ", 7.0f },  { "33", 33.0f },
                           { "CC CC 9", 9.0f }, { "CC 200", 127.0f }, { "CC", 127.0f },    { "volume", 127.0f },
                           { "", 127.0f } };
    for (const auto& c : cases)
    {
        box.showEditor();
        auto* typing = box.getCurrentTextEditor();
        ASSERT_NE (typing, nullptr) << c.typed;
        typing->setText (c.typed);
        box.hideEditor (false);
        EXPECT_FLOAT_EQ (host.raw ("cc1_num"), c.controller) << '"' << c.typed << '"';
        EXPECT_EQ (box.getText(), "CC " + juce::String ((int) c.controller)) << '"' << c.typed << '"';
    }

    // Opened for typing, the box shows its text selected: light on the selection's tint, centred
    // like the value it replaces.
    host.set ("cc1_num", 74.0f);
    box.showEditor();
    ASSERT_NE (box.getCurrentTextEditor(), nullptr);
    const auto image = crv::ui::testing::paintToImage (slider);
    juce::Rectangle<int> lit;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getBrightness() > Palette::textDim.getBrightness())
                lit = lit.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : lit.getUnion ({ x, y, 1, 1 });
    ASSERT_FALSE (lit.isEmpty()) << "no light text while typing";
    EXPECT_NEAR (lit.getCentreX(), slider.getWidth() / 2, 4) << lit.toString();
    EXPECT_NEAR (lit.getCentreY(), slider.getHeight() / 2, 3) << lit.toString();
    EXPECT_TRUE (coloursMatch (image.getPixelAt (6, slider.getHeight() / 2), Palette::surface, 2))
        << "the box keeps its surface while typing";
    box.hideEditor (true);

    editor.removeChildComponent (&panel);
    editor.setLookAndFeel (nullptr);
}

// What a MIDI generator bound to the same parameters sends for one snapshot, controller number to
// value.
std::map<int, int> sentControllers (ParameterHost& host, const crv::AnalysisSnapshot& snapshot)
{
    crv::ParameterRefs refs {};
    crv::bindParameterRefs (refs, host.tree);
    crv::MidiGenerator generator;
    generator.prepare (48000.0);
    crv::MidiBlockContext context;
    context.snapshot = &snapshot;
    context.isNewSnapshot = true;
    context.numSamples = 512;
    juce::MidiBuffer out;
    generator.process (context, refs, out);
    std::map<int, int> sent;
    for (const auto metadata : out)
        if (const auto message = metadata.getMessage(); message.isController())
            sent[message.getControllerNumber()] = message.getControllerValue();
    return sent;
}

TEST_F (CcMap, SlotsShowWhatTheControllerOutputSends)
{
    crv::AnalysisSnapshot snapshot;
    snapshot.hasFrame = true;
    snapshot.bars[0].active = snapshot.bars[0].readoutValid = true;
    snapshot.bars[0].features[crv::Hue] = 0.5f;      // 63.5 rounds to 64
    snapshot.bars[0].features[crv::Motion] = 1.3f;   // clamped to 127
    snapshot.bars[1].active = true;                  // no readout: nothing sent
    snapshot.bars[1].features[crv::Red] = 0.9f;
    snapshot.allBars[crv::Hue] = 0.25f;              // 31.75 rounds to 32
    snapshot.allBars[crv::Brightness] = 0.0f;

    struct Slot
    {
        bool on;
        int bar, src, number;
        float shown;
        bool live;
    };
    const Slot slots[] = {
        { true, 4, crv::Hue, 74, 32.0f / 127.0f, true },      // All Bars
        { true, 4, crv::Brightness, 11, 0.0f, true },         // All Bars at 0 is still sent
        { true, 0, crv::Hue, 71, 64.0f / 127.0f, true },
        { true, 0, crv::Motion, 1, 1.0f, true },
        { true, 1, crv::Red, 20, 0.0f, false },               // the bar has no readout
        { false, 0, crv::Hue, 21, 64.0f / 127.0f, false },    // off: what it would send, dim
        { true, 7, crv::Hue, 22, 32.0f / 127.0f, true },      // beyond the items: the choice holds All Bars
        { false, 2, crv::Blue, 23, 0.0f, false },
    };
    for (int a = 0; a < CcMapPanel::numSlots; ++a)
    {
        host.set (ccParamId (a, "on"), slots[a].on ? 1.0f : 0.0f);
        host.set (ccParamId (a, "bar"), (float) slots[a].bar);
        host.set (ccParamId (a, "src"), (float) slots[a].src);
        host.set (ccParamId (a, "num"), (float) slots[a].number);
    }

    panel.updateValues (snapshot);
    const auto sent = sentControllers (host, snapshot);
    for (int a = 0; a < CcMapPanel::numSlots; ++a)
    {
        SCOPED_TRACE (a);
        const auto& slot = panel.getSlot (a);
        const bool sends = sent.count (slots[a].number) > 0;
        EXPECT_EQ (slot.shownLive, sends) << "live exactly when the output sends";
        if (sends)
        {
            EXPECT_EQ (juce::roundToInt (slot.shownValue * 127.0f), sent.at (slots[a].number));
        }
    }
    EXPECT_FLOAT_EQ (host.raw ("cc7_bar"), 4.0f);
    for (int a = 0; a < CcMapPanel::numSlots; ++a)
    {
        EXPECT_NEAR (panel.getSlot (a).shownValue, slots[a].shown, 1e-6f) << a;
        EXPECT_EQ (panel.getSlot (a).shownLive, slots[a].live) << a;
    }

    // The next snapshot without any readout: bar slots go dark and empty, All-Bars slots stay live.
    crv::AnalysisSnapshot dark;
    dark.hasFrame = true;
    panel.updateValues (dark);
    EXPECT_FALSE (panel.getSlot (2).shownLive);
    EXPECT_EQ (panel.getSlot (2).shownValue, 0.0f);
    EXPECT_TRUE (panel.getSlot (0).shownLive);
    EXPECT_EQ (panel.getSlot (0).shownValue, 0.0f);
}

TEST_F (CcMap, TheValueColumnDrawsTrackLevelAndNumber)
{
    panel.setSize (1164, 244);
    auto& live = panel.getSlot (0);
    live.shownValue = 0.5f;
    live.shownLive = true;
    auto& idle = panel.getSlot (1);
    idle.shownValue = 0.0f;
    idle.shownLive = false;
    auto& clamped = panel.getSlot (2);
    clamped.shownValue = 1.7f;
    clamped.shownLive = true;

    const auto image = crv::ui::testing::paintToImage (panel);
    // valueArea 172 wide: the track spans its first 136 pixels, the number its last 30.
    const auto trackPixel = [&] (const CcMapPanel::Slot& slot, float fraction)
    {
        const auto area = slot.valueArea;
        return image.getPixelAt (area.getX() + (int) (136.0f * fraction), area.getCentreY() - 1 + 1);
    };
    const auto numberArea = [] (const CcMapPanel::Slot& slot) { return slot.valueArea.withTrimmedLeft (142); };

    EXPECT_TRUE (coloursMatch (trackPixel (live, 0.3f), Palette::highlight));
    EXPECT_TRUE (coloursMatch (trackPixel (live, 0.7f), Palette::track));
    EXPECT_TRUE (inkMatches (image, numberArea (live), Palette::textDim));
    EXPECT_TRUE (coloursMatch (trackPixel (idle, 0.1f), Palette::track));
    EXPECT_TRUE (inkMatches (image, numberArea (idle), Palette::textFaint));
    EXPECT_TRUE (coloursMatch (trackPixel (clamped, 0.97f), Palette::highlight));
    EXPECT_EQ (inkIn (image, clamped.valueArea.withTrimmedLeft (137).withWidth (4)).getAlpha(), 0)
        << "a clamped level stays on its track";

    // "64" is two digits wide, "0" one.
    const auto inkWidth = [&] (juce::Rectangle<int> area)
    {
        int first = -1, last = -1;
        for (int x = area.getX(); x < area.getRight(); ++x)
            for (int y = area.getY(); y < area.getBottom(); ++y)
                if (image.getPixelAt (x, y).getAlpha() > 80)
                {
                    first = first < 0 ? x : first;
                    last = x;
                }
        return last - first + 1;
    };
    EXPECT_GT (inkWidth (numberArea (live)), inkWidth (numberArea (idle)) + 3);

    // The headings: five captions over each column.
    EXPECT_GT (inkIn (image, { 4, 14, 30, 12 }).getAlpha(), 0) << "SLOT";
    EXPECT_GT (inkIn (image, { 4 + 554 + 48 + 382, 14, 40, 12 }).getAlpha(), 0) << "the second column's VALUE";
}
} // namespace

namespace
{
// Typing into a number box as a user does: a double-click opens it (and, in the editor it opens,
// selects the number under the mouse), then keys. Needs JUCE's own dispatch in a real window;
// skipped without a display (tests/ui/with-display.sh runs the program under a virtual one).
TEST (CcMapInARealWindow, ANumberTypedOverTheSelectedOneSetsTheController)
{
    const auto* display = std::getenv ("DISPLAY");
    if (display == nullptr || *display == 0)
        GTEST_SKIP() << "needs a display for a real window";

    ParameterHost host;
    crv::ui::LookAndFeel look;
    juce::Component window;
    window.setLookAndFeel (&look);
    window.setSize (1164, 244);
    CcMapPanel panel (host.tree);
    panel.setSize (1164, 244);
    window.addAndMakeVisible (panel);
    window.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    window.setVisible (true);
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);
    ASSERT_TRUE (crv::testing::runUntil ([&] { return window.isShowing(); }, 10000));
    host.set ("cc1_num", 74.0f);

    auto& slider = panel.getSlot (0).numberSlider;
    const auto at = slider.getBounds().getCentre().toFloat().translated (8.0f, 0.0f); // over the "74"
    auto time = juce::Time::currentTimeMillis();
    const auto send = [&] (juce::ModifierKeys mods)
    {
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, mods,
                                juce::MouseInputSource::defaultPressure, 0.0f, time += 60);
    };
    juce::Desktop::setMousePosition (window.localPointToGlobal (at.roundToInt()));
    send ({});
    for (int click = 0; click < 2; ++click)
    {
        send (juce::ModifierKeys::leftButtonModifier);
        send ({});
    }
    auto& box = const_cast<juce::Label&> (numberBox (panel.getSlot (0)));
    auto* typing = box.getCurrentTextEditor();
    ASSERT_NE (typing, nullptr) << "the double-click opened no editor";

    for (const auto c : juce::String ("CC 20"))
        peer->handleKeyPress (juce::KeyPress (c, c >= 'A' && c <= 'Z' ? juce::ModifierKeys::shiftModifier : juce::ModifierKeys(), c));
    EXPECT_EQ (typing->getText(), "CC CC 20") << "the double-click selected the number, the keys replaced it";
    peer->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey)); // handled by a message of its own
    EXPECT_TRUE (crv::testing::runUntil ([&] { return box.getCurrentTextEditor() == nullptr; }, 10000));
    EXPECT_FLOAT_EQ (host.raw ("cc1_num"), 20.0f);
    EXPECT_EQ (box.getText(), "CC 20");

    window.removeFromDesktop();
    window.setLookAndFeel (nullptr);
}
} // namespace
