// Every widget kind of the look at its real size on one editor-sized picture, for looking at it as
// a user would. The test always renders the picture and checks a few landmarks; with
// CORVALUNE_UI_RENDER_DIR set it also leaves gallery.png (and a 2x copy) in that folder.

#include "ChipButton.h"
#include "ChipIcon.h"
#include "CorvaluneProcessor.h"
#include "LookAndFeel.h"
#include "LookTestSupport.h"
#include "Palette.h"
#include "ParameterPage.h"
#include "TestSupport.h"
#include "ViewSwitch.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
using namespace crv::ui;
using namespace crv::ui::testing;

// The editor's frame around the widgets: the header's chips and switch, a stage with an
// inspector-style stacked panel and loose widgets, and the bottom tab panel with the Grains page.
class Gallery : public juce::Component
{
public:
    explicit Gallery (juce::AudioProcessorValueTreeState& tree)
        : inspector (tree, ParameterPanel::Orientation::vertical, true), grains (tree), modulation (tree), tabs (juce::TabbedButtonBar::TabsAtTop)
    {
        // Set before the children are added, so that they inherit this look from the gallery and
        // none needs it set separately.
        setLookAndFeel (&lookAndFeel);
        videoChip.setText ("Night Drive.mp4", "0:42 / 3:10");
        sampleChip.setText ("Pad Texture.wav", "");
        presetChip.setText ("Presets", "Init");
        for (auto* c : std::initializer_list<juce::Component*> { &viewSwitch, &videoChip, &removeChip, &sampleChip, &presetChip,
                                                               &inspector, &tabs, &toggleOn, &toggleOff, &toggleDisabled, &combo,
                                                               &comboDisabled, &knob, &knobDisabled, &bar, &textOn, &textOff })
            addAndMakeVisible (c);
        viewSwitch.setIndex (1, false);

        inspector.addSection ("Detection", { "bar1_on", "bar1_mode", "bar1_threshold", "bar1_segments" });
        inspector.addSection ("Motion", { "bar1_sweep", "bar1_rate", "bar1_x", "bar1_y", "bar1_angle", "bar1_length" });
        inspector.addSection ("MIDI", { "bar1_channel", "bar1_octave" });

        grains.panel.addSection ("Engine", { "gr_on", "gr_source", "gr_mode", "gr_follow", "gr_gain" });
        grains.panel.addSection ("Grains", { "gr_size", "gr_density", "gr_position", "gr_spray", "gr_pitch", "gr_pitch_rand", "gr_pan_spread", "gr_reverse" });
        grains.panel.addSection ("Envelope", { "gr_attack", "gr_release" });
        grains.panel.addSection ("Output", { "out_gain" });
        modulation.panel.addSection ("Source", { "mod_bar" });
        // The last argument of addTab is false: the tabs do not own their pages, which are members
        // of the gallery. The transparent tab colours let the panel painted behind them show
        // through.
        tabs.setTabBarDepth (34);
        tabs.setOutline (0);
        tabs.addTab ("Grains", juce::Colours::transparentBlack, &grains, false);
        tabs.addTab ("Modulation", juce::Colours::transparentBlack, &modulation, false);
        tabs.addTab ("Effects", juce::Colours::transparentBlack, &effects, false);

        toggleOn.setToggleState (true, juce::dontSendNotification);
        toggleDisabled.setEnabled (false);
        for (auto* box : { &combo, &comboDisabled })
        {
            // Item ids start at 1, since JUCE reserves 0 for no selection. Selected id 2 is
            // therefore "High-pass".
            box->addItemList ({ "Low-pass", "High-pass", "Band-pass" }, 1);
            box->setSelectedId (2, juce::dontSendNotification);
        }
        comboDisabled.setEnabled (false);
        for (auto* k : { &knob, &knobDisabled })
        {
            k->setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
            k->setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
            // Angles run clockwise from the top, so the knob turns from 225 to 495 degrees, a
            // sweep of 270 with the gap at the bottom. The value -9.5 lies 14.5 / 48, about 0.30,
            // of the way along, which puts the pointer near 307 degrees, left of the top.
            k->setRotaryParameters (1.25f * juce::MathConstants<float>::pi, 2.75f * juce::MathConstants<float>::pi, true);
            k->setRange (-24.0, 24.0);
            k->setValue (-9.5, juce::dontSendNotification);
            k->textFromValueFunction = [] (double v) { return juce::String (v, 2) + " st"; };
        }
        knobDisabled.setEnabled (false);
        bar.setSliderStyle (juce::Slider::LinearBar);
        bar.setRange (0, 127, 1);
        bar.setValue (74, juce::dontSendNotification);
        textOn.setToggleState (true, juce::dontSendNotification);
        // Comes last because it triggers resized(), which asks the switch and chips for their
        // preferred widths and so needs their texts in place.
        setSize (1200, 800);
    }

    // The look and feel is a member of this component, so the component must let go of it before
    // the members are destroyed.
    ~Gallery() override { setLookAndFeel (nullptr); }

    void resized() override
    {
        viewSwitch.setBounds (170, 14, viewSwitch.getPreferredWidth(), 28);
        int x = 360;
        // The chips form a row from x = 360 with gaps of 6, each starting where the one before
        // ended. A chip at the cap of 220 would end at 580 and put the next at 586, so a long text
        // moves its neighbours but cannot push them far.
        for (auto* chip : { &videoChip, &removeChip, &sampleChip, &presetChip })
        {
            chip->setBounds (x, 10, juce::jmin (chip->getPreferredWidth(), 220), 36);
            x = chip->getRight() + 6;
        }
        // Inset by 16 on both sides of the panel that paint() fills from 782 to 1186: this spans
        // 798 to 1170.
        inspector.setBounds (782 + 16, 56 + 40, 404 - 32, 330);
        toggleOn.setBounds (40, 110, 90, 24);
        toggleOff.setBounds (140, 110, 90, 24);
        toggleDisabled.setBounds (240, 110, 90, 24);
        combo.setBounds (40, 150, 116, 24);
        comboDisabled.setBounds (170, 150, 116, 24);
        knob.setBounds (40, 190, 48, 48);
        knobDisabled.setBounds (110, 190, 48, 48);
        bar.setBounds (180, 200, 60, 24);
        textOn.setBounds (260, 200, 80, 26);
        textOff.setBounds (350, 200, 80, 26);
        tabs.setBounds (30, 508 + 4, 1140, 292 - 14);
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (Palette::bg);
        g.setColour (Palette::panel);
        // These rectangles repeat the places of the editor's panels in fixed numbers. They have to
        // be kept in step with the bounds in resized(), as nothing else links the two.
        g.fillRoundedRectangle (782.0f, 56.0f, 404.0f, 426.0f, 10.0f); // inspector panel
        g.fillRoundedRectangle (14.0f, 508.0f, 1172.0f, 278.0f, 10.0f); // bottom tab panel
        g.setColour (Palette::well);
        g.fillRect (14, 56, 756, 426);

        // Drawn by the look and feel directly: a popup menu, a tooltip and scrollbars.
        {
            // The saved state undoes the shift of the origin at the end of the block, so the
            // tooltip and scrollbars below are again placed in the gallery's own coordinates.
            juce::Graphics::ScopedSaveState state (g);
            g.setOrigin (480, 100);
            lookAndFeel.drawPopupMenuBackground (g, 220, 190);
            lookAndFeel.drawPopupMenuSectionHeader (g, { 0, 4, 220, 22 }, "Scales");
            // The five flags are separator, active, highlighted, ticked and submenu, so the rows
            // show different states. Each row starts where the last one ends: 26, 50, 74 and 98,
            // then 107 after the 9 px separator, then 131.
            lookAndFeel.drawPopupMenuItem (g, { 0, 26, 220, 24 }, false, true, false, true, false, "Minor Pentatonic", {}, nullptr, nullptr);
            lookAndFeel.drawPopupMenuItem (g, { 0, 50, 220, 24 }, false, true, true, false, false, "Dorian", {}, nullptr, nullptr);
            lookAndFeel.drawPopupMenuItem (g, { 0, 74, 220, 24 }, false, false, true, false, false, "Inactive item", {}, nullptr, nullptr);
            lookAndFeel.drawPopupMenuItem (g, { 0, 98, 220, 9 }, true, true, false, false, false, {}, {}, nullptr, nullptr);
            lookAndFeel.drawPopupMenuItem (g, { 0, 107, 220, 24 }, false, true, false, false, true, "More scales", {}, nullptr, nullptr);
            lookAndFeel.drawPopupMenuItem (g, { 0, 131, 220, 24 }, false, true, false, false, false, "Plain item", {}, nullptr, nullptr);
        }
        {
            juce::Graphics::ScopedSaveState state (g);
            // The bounds are worked out in the gallery's coordinates, whereas drawTooltip draws
            // from 0, 0. The origin therefore moves to the tip's position first.
            const auto tip = lookAndFeel.getTooltipBounds ("Load the granular source sample", { 60, 280 }, { 0, 0, 1200, 800 });
            g.setOrigin (tip.getPosition());
            lookAndFeel.drawTooltip (g, "Load the granular source sample", tip.getWidth(), tip.getHeight());
        }
        juce::ScrollBar scrollBar (false);
        lookAndFeel.drawScrollbar (g, scrollBar, 40, 340, 300, 6, false, 80, 120, false, false);
        lookAndFeel.drawScrollbar (g, scrollBar, 40, 352, 300, 6, false, 80, 120, true, false);
        // Four icons side by side in cells of 30 px, at x = 40, 70, 100 and 130.
        for (int kind = 0; kind < 4; ++kind)
            drawChipIcon (g, kind, juce::Rectangle<float> (40.0f + 30.0f * (float) kind, 380.0f, 30.0f, 30.0f), Palette::textDim);
    }

    // Declared first and so destroyed last, after the widgets that draw with it.
    crv::ui::LookAndFeel lookAndFeel;
    ViewSwitch viewSwitch { { "Video", "Granular" } };
    ChipButton videoChip { ChipIcon::video }, removeChip { ChipIcon::cross }, sampleChip { ChipIcon::waveform }, presetChip { ChipIcon::list };
    ParameterPanel inspector;
    ParameterPage grains, modulation;
    juce::Component effects;
    // Declared after the pages it shows, so it is taken down while they still exist.
    juce::TabbedComponent tabs;
    juce::ToggleButton toggleOn { "Ping-Pong" }, toggleOff { "Filter On" }, toggleDisabled { "Disabled" };
    juce::ComboBox combo, comboDisabled;
    juce::Slider knob, knobDisabled, bar;
    juce::TextButton textOn { "Save" }, textOff { "Load" };
};

TEST (Gallery, RendersEveryWidgetKindAtItsRealSize)
{
    CorvaluneProcessor processor;
    // The panels work on the processor's parameter tree by reference, so the processor is declared
    // first and outlives the gallery.
    Gallery gallery (processor.getParameterTree());
    // Sent before the snapshot, because the hovered surface checked below depends on it. No window
    // or real pointer is involved.
    mouseEnter (gallery.sampleChip, { 10, 10 }); // one chip under the mouse

    const auto image = gallery.createComponentSnapshot (gallery.getLocalBounds(), true, 1.0f);
    ASSERT_EQ (image.getWidth(), 1200);
    ASSERT_EQ (image.getHeight(), 800);

    // Landmarks a user would see: the hovered chip's surface, the bottom panel under the page, the
    // inspector's panel, the front tab's underline in the highlight colour.
    const auto chip = gallery.sampleChip.getBounds();
    // Six pixels in from the right edge at mid-height, with a tolerance of 0, so the colour has to
    // match exactly.
    EXPECT_TRUE (coloursMatch (image.getPixelAt (chip.getRight() - 6, chip.getCentreY()), Palette::surface, 0));
    EXPECT_TRUE (coloursMatch (image.getPixelAt (600, 780), Palette::panel, 0));
    // Left of the inspector widget, which starts at 798, and below its end at 426, so this pixel
    // shows the painted panel with no child over it.
    EXPECT_TRUE (coloursMatch (image.getPixelAt (790, 470), Palette::panel, 0));
    auto* front = gallery.tabs.getTabbedButtonBar().getTabButton (0);
    // The button's bounds are relative to the tab bar. With the tabs at the top, that bar starts
    // at the corner of the tabbed component, so adding the component's position gives gallery
    // coordinates.
    const auto underline = front->getBounds().translated (gallery.tabs.getX(), gallery.tabs.getY());
    // The 1.5 px underline, 4.25 px above the tab's bottom, covers two pixel rows by three quarters.
    EXPECT_NEAR (peakRedOverBlack (image, { underline.getCentreX() - 4, underline.getBottom() - 7, 8, 4 }),
                 Palette::panel.overlaidWith (Palette::highlight.withAlpha (0.75f)).getRed(), 4);

    // Without the variable nothing is written, and an ordinary run leaves no files behind.
    if (const auto* folder = std::getenv ("CORVALUNE_UI_RENDER_DIR"))
    {
        const juce::File dir (folder);
        dir.createDirectory();
        const auto write = [] (const juce::Image& picture, const juce::File& file)
        {
            // A JUCE file stream adds to the end of an existing file, so a picture from an earlier
            // run has to go first or the new one would land behind it.
            file.deleteFile();
            juce::FileOutputStream out (file);
            // The stream is tested before the writer uses it. A folder that cannot be written to
            // thus gives false and fails the expectation.
            return out.openedOk() && juce::PNGImageFormat().writeImageToStream (picture, out);
        };
        EXPECT_TRUE (write (image, dir.getChildFile ("gallery.png")));
        // Painted anew at scale 2, giving 2400 x 1600 pixels with sharp text and edges, not an
        // enlargement of the first picture.
        EXPECT_TRUE (write (gallery.createComponentSnapshot (gallery.getLocalBounds(), true, 2.0f), dir.getChildFile ("gallery@2x.png")));
    }
}
} // namespace
