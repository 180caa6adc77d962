#include "CorvaluneProcessor.h"
#include "Fonts.h"
#include "LookAndFeel.h"
#include "LookTestSupport.h"
#include "Palette.h"
#include "ParameterPage.h"
#include "ParameterPanel.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace
{
using namespace crv::ui;
using namespace crv::ui::testing;
using Kind = ParameterPanel::ControlKind;
using Orientation = ParameterPanel::Orientation;

const juce::StringArray grainIds { "gr_size", "gr_density", "gr_position", "gr_spray",
                                   "gr_pitch", "gr_pitch_rand", "gr_pan_spread", "gr_reverse" };

struct Panel : ::testing::Test
{
    juce::AudioProcessorValueTreeState& tree() { return processor.getParameterTree(); }
    juce::RangedAudioParameter& parameter (const char* id) { return *tree().getParameter (id); }

    // Every section's rows, as the distinct tops of its cells.
    static std::set<int> rowTops (const ParameterPanel::Section& section)
    {
        std::set<int> tops;
        for (const auto& control : section.controls)
            tops.insert (control->cell.getY());
        return tops;
    }

    CorvaluneProcessor processor;
    crv::ui::LookAndFeel lookAndFeel;
};

TEST_F (Panel, ParameterTypesPickTheWidgets)
{
    ParameterPanel panel (tree(), Orientation::horizontal, false);
    panel.addSection ("Pitch", { "midi_on", "midi_root", "no_such_parameter", "midi_scale", "midi_pitch_src", "midi_low", "midi_high" });

    const auto& controls = panel.getSections().front()->controls;
    const std::vector<Kind> expected { Kind::toggle, Kind::choice, Kind::choice, Kind::choice, Kind::knob, Kind::knob };
    ASSERT_EQ (controls.size(), expected.size()); // the unknown ID is skipped
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (controls[i]->kind, expected[i]) << i;
        EXPECT_EQ (controls[i]->getWidget()->getParentComponent(), &panel);
        EXPECT_TRUE (controls[i]->getWidget()->isVisible());
    }

    EXPECT_EQ (controls[0]->toggleButton->getButtonText(), "MIDI Out");
    auto& scale = *controls[2]->comboBox;
    EXPECT_EQ (scale.getNumItems(), 19);
    EXPECT_EQ (scale.getItemText (11), "Minor Pentatonic");
    EXPECT_EQ (scale.getSelectedId(), 12); // item ID = choice index + 1, showing the default
    EXPECT_EQ (scale.getTooltip(), "Scale");
    EXPECT_EQ (controls[4]->slider->getTooltip(), "Lowest Note");
    EXPECT_EQ (controls[4]->slider->getTextFromValue (controls[4]->slider->getValue()), "C2");
}

TEST_F (Panel, WidgetsAreBoundBothWays)
{
    ParameterPanel panel (tree(), Orientation::horizontal, false);
    panel.addSection ("Filter", { "flt_on", "flt_type", "flt_cutoff" });
    const auto& controls = panel.getSections().front()->controls;

    controls[1]->comboBox->setSelectedId (3, juce::sendNotificationSync); // "Band-pass"
    EXPECT_EQ (tree().getRawParameterValue ("flt_type")->load(), 2.0f);
    controls[0]->toggleButton->setToggleState (false, juce::sendNotificationSync);
    EXPECT_EQ (tree().getRawParameterValue ("flt_on")->load(), 0.0f);

    auto& cutoff = parameter ("flt_cutoff");
    cutoff.setValueNotifyingHost (cutoff.convertTo0to1 (440.0f));
    EXPECT_NEAR (controls[2]->slider->getValue(), 440.0, 0.01);
    EXPECT_EQ (controls[2]->slider->getTextFromValue (controls[2]->slider->getValue()), "440 Hz");
}

// Records what a host would see of one parameter: values and gesture starts and ends.
struct ParameterWatch : juce::AudioProcessorParameter::Listener
{
    explicit ParameterWatch (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~ParameterWatch() override { parameter.removeListener (this); }
    void parameterValueChanged (int, float value) override { values.push_back (value); }
    void parameterGestureChanged (int, bool starting) override { gestures.push_back (starting); }

    juce::AudioProcessorParameter& parameter;
    std::vector<float> values;
    std::vector<bool> gestures;
};

TEST_F (Panel, KnobDragsOverItsRangeIn220PixelsAndReturnsToItsDefault)
{
    ParameterPanel panel (tree(), Orientation::horizontal, false);
    panel.setLookAndFeel (&lookAndFeel);
    panel.setBounds (0, 0, 600, 150);
    panel.addSection ("Grains", { "gr_position" });
    auto& knob = *panel.getSections().front()->controls.front()->slider;
    auto& position = parameter ("gr_position");
    position.setValueNotifyingHost (0.0f);

    ParameterWatch watch (position);
    const juce::Point<float> start (24, 24);
    mouseDown (knob, start);
    knob.mouseDrag (mouseAt (knob, start.translated (0, -110), leftButton(), 1, true, start));
    EXPECT_NEAR (position.getValue(), 0.5f, 1.0e-4f);
    knob.mouseDrag (mouseAt (knob, start.translated (0, -220), leftButton(), 1, true, start));
    EXPECT_NEAR (position.getValue(), 1.0f, 1.0e-4f);
    knob.mouseUp (mouseAt (knob, start.translated (0, -220), {}, 1, true, start));
    EXPECT_EQ (watch.gestures, (std::vector<bool> { true, false }));

    // A double-click and an Alt-click each return the knob to 0.3, inside a gesture of its own.
    struct Case
    {
        int clicks;
        juce::ModifierKeys mods;
    };
    for (const auto& c : { Case { 2, {} }, Case { 1, juce::ModifierKeys::altModifier } })
    {
        position.setValueNotifyingHost (0.9f);
        watch.gestures.clear();
        if (c.clicks == 2)
            knob.mouseDoubleClick (mouseAt (knob, start, leftButton(), 2));
        else
            mouseDown (knob, start, c.mods);
        mouseUp (knob, start, c.mods);
        EXPECT_NEAR (tree().getRawParameterValue ("gr_position")->load(), 0.3f, 1.0e-6f) << c.clicks;
        EXPECT_EQ (watch.gestures, (std::vector<bool> { true, false })) << c.clicks;
    }
    panel.setLookAndFeel (nullptr);
}

TEST_F (Panel, CaptionsDropBarAndSlotNumbersAndShowArrows)
{
    const auto arrow = juce::String (juce::CharPointer_UTF8 ("\xe2\x86\x92"));
    const std::pair<const char*, juce::String> cases[] = {
        { "Bar 1 Threshold", "Threshold" },
        { "Bar 1 On", "On" },
        { "CC 3 Source", "Source" },
        { "CC 12", "" },               // a number and no blank after it: nothing left
        { "Bar Chart", "Bar Chart" },  // no digit after the prefix: kept
        { "Barn 1 Owl", "Barn 1 Owl" },
        { "Activity > Density", "Activity " + arrow + " Density" },
        { "Grain Size", "Grain Size" },
        { "A>B", "A>B" },              // only a blank-framed ">" is an arrow
    };
    for (const auto& [name, caption] : cases)
        EXPECT_EQ (ParameterPanel::captionFor (name), caption) << name;

    ParameterPanel panel (tree(), Orientation::horizontal, false);
    panel.addSection ("Motion", { "mod_density" });
    const auto& control = *panel.getSections().front()->controls.front();
    EXPECT_EQ (control.caption, "Activity " + arrow + " Density");
    EXPECT_EQ (control.slider->getTooltip(), "Activity > Density");
}

TEST_F (Panel, CellWidthsByKindAndCaption)
{
    const auto caps = [] (const juce::String& text, float height)
    { return textWidthInt (makeFont (height, juce::Font::plain, 0.14f), text.toUpperCase()); };

    struct Case
    {
        bool compact;
        const char* id;
        int expected;
    };
    const Case cases[] = {
        { false, "flt_type", 116 },
        { true, "flt_type", 98 },
        { false, "gr_spray", 62 },  // a short caption keeps the knob cell
        { true, "gr_spray", 54 },
        { false, "rev_on", juce::jmax (72, caps ("Reverb On", 8.75f) + 34) },
        { true, "dly_pingpong", juce::jmax (64, caps ("Ping-Pong", 8.75f) + 34) },
        { false, "mod_reverb", caps (ParameterPanel::captionFor ("Blue > Reverb Send"), 8.5f) + 6 },
    };
    for (const auto& c : cases)
    {
        ParameterPanel panel (tree(), Orientation::horizontal, c.compact);
        auto control = panel.makeControl (c.id);
        ASSERT_NE (control, nullptr) << c.id;
        EXPECT_EQ (panel.getCellWidth (*control), c.expected) << c.id << (c.compact ? " compact" : "");
    }
    EXPECT_GT (caps (ParameterPanel::captionFor ("Blue > Reverb Send"), 8.5f) + 6, 62); // the long caption widens
}

TEST_F (Panel, HorizontalSectionsWidenUntilTheirRowsFit)
{
    struct Case
    {
        int height;
        int rows; // rows per section: max (1, (height - 24) / 66)
    };
    for (const auto& c : { Case { 150, 1 }, Case { 156, 2 }, Case { 262, 3 }, Case { 10, 1 } })
    {
        ParameterPanel panel (tree(), Orientation::horizontal, false);
        panel.addSection ("Engine", { "gr_on", "gr_source", "gr_mode", "gr_follow", "gr_gain" });
        panel.addSection ("Grains", grainIds);
        panel.addSection ("Output", { "out_gain" });
        const auto total = panel.layoutSections (0, c.height, true);

        int expectedRight = 4;
        for (const auto& section : panel.getSections())
        {
            const auto& controls = section->controls;
            EXPECT_EQ ((int) rowTops (*section).size(), juce::jmin (c.rows, (int) controls.size())) << section->title << " at " << c.height;
            EXPECT_EQ (section->bounds.getX(), expectedRight) << section->title;
            EXPECT_EQ (section->bounds.getHeight(), c.height);

            int contentRight = section->bounds.getX();
            for (size_t i = 0; i < controls.size(); ++i)
            {
                const auto& cell = controls[i]->cell;
                EXPECT_EQ (cell.getWidth(), panel.getCellWidth (*controls[i]));
                EXPECT_EQ (cell.getHeight(), 66);
                EXPECT_EQ ((cell.getY() - 24) % 66, 0);
                if (i > 0 && cell.getY() == controls[i - 1]->cell.getY())
                    EXPECT_EQ (cell.getX(), controls[i - 1]->cell.getRight() + 8); // 8 px between cells
                else
                    EXPECT_EQ (cell.getX(), section->bounds.getX());
                contentRight = juce::jmax (contentRight, cell.getRight());
            }
            const auto titleWidth = textWidthInt (makeFont (9.0f, juce::Font::plain, 0.14f), section->title.toUpperCase());
            EXPECT_EQ (section->bounds.getWidth(), juce::jmax (contentRight - section->bounds.getX(), titleWidth));
            expectedRight = section->bounds.getRight() + 40;
        }
        EXPECT_EQ (total, expectedRight - 40 + 4); // 4 px margins at both ends
        EXPECT_EQ (panel.getPreferredLength (c.height), total);
    }

    // With one row a section is one long line; with two the widening stops at the narrowest wrap
    // that gives two rows, so the rows balance instead of one row taking nearly everything.
    ParameterPanel panel (tree(), Orientation::horizontal, false);
    panel.addSection ("Grains", grainIds);
    panel.layoutSections (0, 156, true);
    const auto& controls = panel.getSections().front()->controls;
    int firstRow = 0;
    for (const auto& control : controls)
        firstRow += control->cell.getY() == 24 ? 1 : 0;
    EXPECT_GE (firstRow, 4);
    EXPECT_LE (firstRow, 5);
}

TEST_F (Panel, ASectionThatCannotFitKeepsGrowingItsLastRow)
{
    // 48 bar parameters in two rows need more than the 400 widenings of 4 px give a row.
    juce::StringArray ids;
    for (int bar = 0; bar < 4; ++bar)
        for (const auto* suffix : { "mode", "x", "y", "angle", "length", "segments", "threshold", "sweep", "rate", "channel", "octave" })
            ids.add ("bar" + juce::String (bar + 1) + "_" + suffix);
    ParameterPanel panel (tree(), Orientation::horizontal, false);
    panel.addSection ("Bars", ids);
    panel.layoutSections (0, 156, true);

    const auto& section = *panel.getSections().front();
    EXPECT_EQ (rowTops (section).size(), 2u);
    const auto widestCell = 116;
    const auto lastWrap = widestCell + 400 * 4;
    int firstRowRight = 0, lastRowRight = 0;
    for (const auto& control : section.controls)
    {
        auto& right = control->cell.getY() == 24 ? firstRowRight : lastRowRight;
        right = juce::jmax (right, control->cell.getRight() - 4); // relative to the section's left
    }
    EXPECT_LE (firstRowRight, lastWrap);
    EXPECT_GT (lastRowRight, lastWrap);
    EXPECT_EQ (section.bounds.getWidth(), lastRowRight);
}

TEST_F (Panel, VerticalSectionsStackAndWrapAtThePanelWidth)
{
    ParameterPanel panel (tree(), Orientation::vertical, true);
    panel.addSection ("Detection", { "bar1_on", "bar1_mode", "bar1_threshold", "bar1_segments" });
    panel.addSection ("Empty", { "no_such_parameter" });
    panel.addSection ("Motion", { "bar1_sweep", "bar1_rate", "bar1_x", "bar1_y", "bar1_angle", "bar1_length" });
    const auto total = panel.layoutSections (300, 0, true);

    int y = 0;
    for (const auto& section : panel.getSections())
    {
        const auto rows = juce::jmax<int> (1, (int) rowTops (*section).size()); // an empty section takes a row
        EXPECT_EQ (section->bounds, juce::Rectangle<int> (0, y, 300, rows * 62 + 20)) << section->title;
        for (const auto& control : section->controls)
        {
            EXPECT_LE (control->cell.getRight(), 300) << section->title;
            EXPECT_EQ (control->cell.getHeight(), 62);
        }
        y = section->bounds.getBottom() + 6;
    }
    EXPECT_EQ (total, y - 6);
    EXPECT_EQ (panel.getPreferredLength (300), total);

    // Narrower than a cell, the wrap is still the knob cell: one control per row, past the edge.
    const auto narrow = panel.layoutSections (10, 0, true);
    EXPECT_GT (narrow, total);
    EXPECT_EQ (rowTops (*panel.getSections().back()).size(), 6u);
}

TEST_F (Panel, NoSectionsNeedNothingAndPaintNothing)
{
    for (const auto orientation : { Orientation::horizontal, Orientation::vertical })
    {
        ParameterPanel panel (tree(), orientation, false);
        EXPECT_EQ (panel.getPreferredLength (300), 0);
        EXPECT_EQ (panel.layoutSections (300, 300, true), 0);
        panel.setSize (200, 100);
        const auto image = paintToImage (panel);
        EXPECT_FALSE (hasInk (image, image.getBounds()));
    }
}

TEST_F (Panel, WidgetsSitInTheirCells)
{
    for (const bool compact : { false, true })
    {
        ParameterPanel panel (tree(), Orientation::horizontal, compact);
        panel.addSection ("Filter", { "flt_on", "flt_type", "flt_cutoff" });
        panel.setBounds (0, 0, 800, 200);
        const auto k = compact ? 44 : 48;
        for (const auto& control : panel.getSections().front()->controls)
        {
            const auto& cell = control->cell;
            const auto bounds = control->getWidget()->getBounds();
            if (control->kind == Kind::knob)
                EXPECT_EQ (bounds, juce::Rectangle<int> (cell.getX() + (cell.getWidth() - k) / 2, cell.getY(), k, k));
            else
                EXPECT_EQ (bounds, juce::Rectangle<int> (cell.getX(), cell.getY() + (compact ? 10 : 12), cell.getWidth(), 24));
        }
    }
}

TEST_F (Panel, CaptionsShrinkToFitTheirCell)
{
    const auto widthAt = [] (const juce::String& caption, float height)
    { return textWidth (makeFont (height, juce::Font::plain, 0.14f), caption.toUpperCase()); };

    struct Case
    {
        const char* caption;
        int cellWidth;
    };
    const Case cases[] = {
        { "Mix", 62 }, { "Grain Size", 62 }, { "Pitch Random", 62 }, { "Saturation \xe2\x86\x92 Reso", 62 },
        { "A caption far too long for any cell at all", 62 }, { "Density", 20 },
    };
    std::set<float> sizes;
    for (const auto& c : cases)
    {
        const auto caption = juce::String (juce::CharPointer_UTF8 (c.caption));
        const auto limit = (float) (c.cellWidth + 12);
        const auto size = ParameterPanel::captionHeightFor (caption, c.cellWidth);
        sizes.insert (size);
        EXPECT_GE (size, 7.0f) << c.caption;
        EXPECT_LE (size, 8.5f) << c.caption;
        EXPECT_FLOAT_EQ (std::fmod ((8.5f - size) / 0.25f, 1.0f), 0.0f) << c.caption; // steps of 0.25
        if (size > 7.0f)
        {
            EXPECT_LE (widthAt (caption, size), limit) << c.caption; // fits ...
        }
        if (size < 8.5f)
        {
            EXPECT_GT (widthAt (caption, size + 0.25f), limit) << c.caption; // ... and is the largest that does
        }
    }
    EXPECT_TRUE (sizes.count (8.5f) == 1 && sizes.count (7.0f) == 1);
}

TEST_F (Panel, PaintsTitlesDividersAndFaintCaptions)
{
    ParameterPanel panel (tree(), Orientation::horizontal, false);
    panel.setLookAndFeel (&lookAndFeel);
    panel.addSection ("Filter", { "flt_type", "flt_cutoff" });
    panel.addSection ("Delay", { "dly_mix" });
    panel.setBounds (0, 0, 500, 150);

    const auto image = paintToImage (panel);
    const auto& first = *panel.getSections()[0];
    const auto& last = *panel.getSections()[1];
    const auto divider = first.bounds.getRight() + 20;
    EXPECT_TRUE (coloursMatch (image.getPixelAt (divider, 75), Palette::outline, 0));
    EXPECT_FALSE (hasInk (image, { divider, first.bounds.getBottom() - 5, 1, 5 })); // 8 px shorter than the section
    EXPECT_FALSE (hasInk (image, { last.bounds.getRight() + 10, 0, 40, 150 }));    // none after the last

    EXPECT_TRUE (inkMatches (image, { first.bounds.getX(), 0, 60, 12 }, Palette::textDim));
    EXPECT_LT (inkIn (image, { first.bounds.getX(), 0, 60, 12 }).getAlpha(), 190); // at alpha 0.7
    for (const auto& control : first.controls)
    {
        const auto& cell = control->cell;
        EXPECT_TRUE (inkMatches (image, { cell.getX() - 6, cell.getY() + 48 + 2, cell.getWidth() + 12, 12 }, Palette::textFaint));
    }
    panel.setLookAndFeel (nullptr);
}

TEST_F (Panel, ClearSectionsRemovesEveryOldWidget)
{
    ParameterPanel panel (tree(), Orientation::vertical, true);
    panel.setBounds (0, 0, 380, 500);
    panel.addSection ("Bar", { "bar1_on", "bar1_mode", "bar1_x" });
    std::vector<juce::Component::SafePointer<juce::Component>> old;
    for (const auto& control : panel.getSections().front()->controls)
        old.emplace_back (control->getWidget());

    panel.clearSections();
    panel.addSection ("Bar", { "bar2_on", "bar2_mode" });
    for (const auto& widget : old)
        EXPECT_EQ (widget.getComponent(), nullptr);
    EXPECT_EQ (panel.getNumChildComponents(), 2);
    EXPECT_EQ (panel.getSections().size(), 1u);
    EXPECT_EQ (panel.getSections().front()->controls.front()->cell.getY(), 20); // laid out again at once
}

TEST_F (Panel, PageScrollsOnlyWhenItsSectionsAreWiderThanTheTab)
{
    ParameterPage page (tree());
    page.panel.addSection ("Filter", { "flt_on", "flt_type", "flt_cutoff", "flt_reso" });

    page.setBounds (0, 0, 1172, 262);
    EXPECT_EQ (page.viewport.getBounds(), juce::Rectangle<int> (0, 12, 1172, 250));
    EXPECT_EQ (page.panel.getBounds(), juce::Rectangle<int> (0, 0, 1172, 244)); // stretched, scrollbar room kept
    EXPECT_FALSE (page.viewport.getHorizontalScrollBar().isVisible());
    EXPECT_FALSE (page.viewport.getVerticalScrollBar().isVisible());
    EXPECT_EQ (page.panel.getSections().front()->bounds.getX(), 4);

    page.panel.addSection ("Grains", grainIds);
    page.setBounds (0, 0, 300, 262);
    const auto needed = page.panel.getPreferredLength (244);
    EXPECT_GT (needed, 300);
    EXPECT_EQ (page.panel.getWidth(), needed);
    auto& scrollBar = page.viewport.getHorizontalScrollBar();
    EXPECT_TRUE (scrollBar.isVisible());
    EXPECT_EQ (scrollBar.getBounds(), juce::Rectangle<int> (0, 244, 300, 6));
}
} // namespace
