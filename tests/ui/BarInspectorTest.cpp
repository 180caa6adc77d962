// The bar inspector and its feature readout: tab clicks through real mouse events, the parameter
// sections bound to the chosen bar, the readout's values and validity from a snapshot, the tabs'
// active dots, and the readout's drawing at chosen pixels.

#include "BarInspector.h"
#include "LookTestSupport.h"
#include "Palette.h"
#include "RepaintRecorder.h"
#include "VideoViewTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using crv::barParamId;
using crv::testing::Mouse;
using crv::testing::ParameterHost;
using crv::ui::BarInspector;
using crv::ui::FeatureReadout;
using crv::ui::ParameterPanel;
using crv::ui::testing::coloursMatch;
using crv::ui::testing::inkIn;
using crv::ui::testing::inkMatches;
namespace Palette = crv::ui::Palette;

namespace
{
const char* const scanNames[] = { "on", "mode", "sweep" };
const char* const motionNames[] = { "rate", "x", "y", "angle", "length" };
const char* const noteNames[] = { "segments", "threshold", "channel", "octave" };

// What a panel control shows, in the parameter's own units (a choice as its index).
float shownValue (const ParameterPanel::Control& control)
{
    switch (control.kind)
    {
        case ParameterPanel::ControlKind::knob: return (float) control.slider->getValue();
        case ParameterPanel::ControlKind::choice: return (float) control.comboBox->getSelectedItemIndex();
        case ParameterPanel::ControlKind::toggle: return control.toggleButton->getToggleState() ? 1.0f : 0.0f;
    }
    return -1.0f;
}

juce::String tooltipOf (const ParameterPanel::Control& control)
{
    auto* client = dynamic_cast<juce::TooltipClient*> (control.getWidget());
    return client != nullptr ? client->getTooltip() : juce::String();
}

class Inspector : public ::testing::Test
{
protected:
    void SetUp() override
    {
        inspector.setBounds (0, 0, 404, 426);
        inspector.onBarSelected = [this] (int bar) { reported.push_back (bar); };
    }

    void clickTab (int index)
    {
        auto& tab = inspector.getTab (index);
        Mouse mouse (tab);
        mouse.click (tab.getLocalBounds().getCentre().toFloat());
    }

    std::vector<juce::Component*> widgets() const
    {
        std::vector<juce::Component*> all;
        for (const auto& section : inspector.getParameterPanel().getSections())
            for (const auto& control : section->controls)
                all.push_back (control->getWidget());
        return all;
    }

    // Every bar's twelve parameters away from their defaults, each bar differently.
    void scatterBars()
    {
        for (int bar = 0; bar < crv::numBars; ++bar)
        {
            const float b = (float) bar;
            const std::map<const char*, float> values {
                { "on", bar % 2 == 0 ? 0.0f : 1.0f }, { "mode", 1.0f + b }, { "sweep", 5.0f - b },
                { "rate", 0.5f + b }, { "x", 0.1f + 0.2f * b }, { "y", 0.9f - 0.2f * b },
                { "angle", -170.0f + 100.0f * b }, { "length", 0.2f + 0.3f * b }, { "segments", 5.0f + 10.0f * b },
                { "threshold", 0.15f + 0.2f * b }, { "channel", 9.0f + b }, { "octave", -3.0f + 2.0f * b },
            };
            for (const auto& [name, value] : values)
                host.set (barParamId (bar, name), value);
        }
    }

    ParameterHost host;
    BarInspector inspector { host.tree };
    std::vector<int> reported;
};

TEST_F (Inspector, LaysOutTabsPanelAndReadoutInsideItsInsets)
{
    for (int i = 0; i < crv::numBars; ++i)
    {
        EXPECT_EQ (inspector.getTab (i).getBounds(), juce::Rectangle<int> (58 + 44 * i, 16, 40, 26)) << i;
        EXPECT_EQ (inspector.getTab (i).getName(), "Bar " + juce::String (i + 1));
    }
    EXPECT_EQ (inspector.getReadout().getBounds(), juce::Rectangle<int> (18, 338, 368, 72));
    EXPECT_EQ (inspector.getParameterPanel().getBounds(), juce::Rectangle<int> (18, 52, 368, 268));
    EXPECT_EQ (inspector.getParameterPanel().getOrientation(), ParameterPanel::Orientation::vertical);

    inspector.setBounds (0, 0, 20, 20); // smaller than its insets: nothing negative
    EXPECT_GE (inspector.getParameterPanel().getWidth(), 0);
    EXPECT_GE (inspector.getReadout().getHeight(), 0);
}

TEST_F (Inspector, ClickingATabShowsThatBarsParametersAndReportsIt)
{
    scatterBars();
    ASSERT_EQ (inspector.getSelectedBar(), 0);
    clickTab (2);
    EXPECT_EQ (inspector.getSelectedBar(), 2);
    EXPECT_EQ (reported, std::vector<int> { 2 });
    for (int i = 0; i < crv::numBars; ++i)
        EXPECT_EQ (inspector.getTab (i).getToggleState(), i == 2) << i;

    const auto& sections = inspector.getParameterPanel().getSections();
    ASSERT_EQ (sections.size(), 3u);
    const std::pair<const char*, std::vector<const char*>> expected[] = {
        { "Scan", { std::begin (scanNames), std::end (scanNames) } },
        { "Motion & shape", { std::begin (motionNames), std::end (motionNames) } },
        { "Notes", { std::begin (noteNames), std::end (noteNames) } },
    };
    for (size_t s = 0; s < 3; ++s)
    {
        SCOPED_TRACE (expected[s].first);
        EXPECT_EQ (sections[s]->title, expected[s].first);
        const auto& names = expected[s].second;
        ASSERT_EQ (sections[s]->controls.size(), names.size());
        for (size_t c = 0; c < names.size(); ++c)
        {
            const auto id = barParamId (2, names[c]);
            const auto& control = *sections[s]->controls[c];
            // The tooltip names the parameter; the widget shows the third bar's value, not another's.
            EXPECT_EQ (tooltipOf (control), host.tree.getParameter (id)->getName (64)) << id;
            EXPECT_NEAR (shownValue (control), host.raw (id), 1e-3f) << id;
            EXPECT_EQ (control.getWidget()->getParentComponent(), &inspector.getParameterPanel());
        }
    }

    // The widgets write back to the third bar.
    sections[2]->controls[1]->slider->setValue (0.8, juce::sendNotificationSync);
    EXPECT_NEAR (host.raw ("bar3_threshold"), 0.8f, 1e-5f);
    EXPECT_NEAR (host.raw ("bar1_threshold"), 0.15f, 1e-5f);

    // Clicking the shown tab again keeps the controls but still reports.
    const auto before = widgets();
    clickTab (2);
    EXPECT_EQ (widgets(), before);
    EXPECT_EQ (reported, (std::vector<int> { 2, 2 }));
}

TEST_F (Inspector, SelectBarClampsAndReportsNothing)
{
    const struct
    {
        int requested, shown;
    } cases[] = { { 7, 3 }, { -1, 0 }, { 1, 1 }, { 2, 2 } };
    for (const auto& c : cases)
    {
        inspector.selectBar (c.requested);
        EXPECT_EQ (inspector.getSelectedBar(), c.shown) << c.requested;
        for (int i = 0; i < crv::numBars; ++i)
            EXPECT_EQ (inspector.getTab (i).getToggleState(), i == c.shown);
        EXPECT_EQ (tooltipOf (*inspector.getParameterPanel().getSections()[0]->controls[0]),
                   "Bar " + juce::String (c.shown + 1) + " On");
    }
    EXPECT_TRUE (reported.empty());
}

TEST_F (Inspector, TheReadoutFollowsTheSelectedBarOfEachSnapshot)
{
    crv::AnalysisSnapshot snapshot;
    for (int bar = 0; bar < crv::numBars; ++bar)
        for (int f = 0; f < crv::NumFeatures; ++f)
            snapshot.bars[bar].features[f] = 0.01f * (float) (f + 1) + 0.1f * (float) bar;
    snapshot.bars[1].active = snapshot.bars[1].readoutValid = true;
    snapshot.bars[2].active = true; // on, but no usable frame

    inspector.selectBar (1);
    inspector.updateReadout (snapshot);
    const auto& readout = inspector.getReadout();
    EXPECT_TRUE (readout.isValid());
    for (int f = 0; f < crv::NumFeatures; ++f)
        EXPECT_FLOAT_EQ (readout.getValue (f), snapshot.bars[1].features[f]) << f;
    for (int i = 0; i < crv::numBars; ++i)
        EXPECT_EQ (inspector.getTab (i).barActive, i == 1 || i == 2) << i;

    // Another bar keeps the old values until the next snapshot arrives.
    inspector.selectBar (2);
    EXPECT_FLOAT_EQ (readout.getValue (0), snapshot.bars[1].features[0]);
    inspector.updateReadout (snapshot);
    EXPECT_FALSE (readout.isValid());
    EXPECT_FLOAT_EQ (readout.getValue (0), snapshot.bars[2].features[0]);

    snapshot.bars[1].active = false;
    inspector.updateReadout (snapshot);
    EXPECT_FALSE (inspector.getTab (1).barActive);
}

TEST_F (Inspector, TheReadoutRepaintsOnlyWhenWhatItShowsChanges)
{
    crv::AnalysisSnapshot snapshot;
    for (int bar = 0; bar < crv::numBars; ++bar)
    {
        snapshot.bars[bar].active = snapshot.bars[bar].readoutValid = true;
        for (int f = 0; f < crv::NumFeatures; ++f)
            snapshot.bars[bar].features[f] = 0.02f * (float) f + 0.1f * (float) bar;
    }
    inspector.updateReadout (snapshot);
    inspector.setVisible (true); // JUCE passes on repaints of visible components only
    auto& recorder = crv::testing::RepaintRecorder::attachTo (inspector);
    const auto readoutArea = inspector.getReadout().getBounds();
    const auto repaints = [&] { return recorder.countTouching (readoutArea); };

    inspector.updateReadout (snapshot);
    EXPECT_EQ (repaints(), 0) << "the same values";

    snapshot.bars[0].features[crv::Motion] += 0.001f;
    inspector.updateReadout (snapshot);
    EXPECT_EQ (repaints(), 1) << "one feature moved";

    // A smoothing filter's last bit moves no level, dot or colour.
    for (const int feature : { crv::Motion, crv::Hue, crv::Red })
        snapshot.bars[0].features[feature] = std::nextafter (snapshot.bars[0].features[feature], 1.0f);
    inspector.updateReadout (snapshot);
    EXPECT_EQ (repaints(), 1) << "the last bit of three features";
    EXPECT_EQ (inspector.getReadout().getValue (crv::Motion), snapshot.bars[0].features[crv::Motion]);

    snapshot.bars[0].readoutValid = false;
    inspector.updateReadout (snapshot);
    EXPECT_EQ (repaints(), 2) << "the readout became invalid";

    snapshot.bars[1].features[crv::Hue] = 0.9f; // another bar's change is not shown
    inspector.updateReadout (snapshot);
    EXPECT_EQ (repaints(), 2);

    inspector.selectBar (1); // repaints the whole inspector
    recorder.areas.clear();
    inspector.updateReadout (snapshot);
    EXPECT_EQ (repaints(), 1) << "the newly selected bar's values";
    EXPECT_FLOAT_EQ (inspector.getReadout().getValue (crv::Hue), 0.9f);
}

// Where the ink of a tab's number sits across the tab: the mean x of its pixels left of `limit`,
// over a transparent image.
float textCentreX (const juce::Image& image, int limit)
{
    double sum = 0, weight = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < limit; ++x)
        {
            const double a = image.getPixelAt (x, y).getFloatAlpha();
            sum += a * (x + 0.5);
            weight += a;
        }
    return weight > 0 ? (float) (sum / weight) : -1.0f;
}

// The brightest pixel of an area: the ink of light text over a dark ground.
juce::Colour brightestIn (const juce::Image& image, juce::Rectangle<int> area)
{
    juce::Colour best;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (crv::testing::brightness (image.getPixelAt (x, y)) > crv::testing::brightness (best))
                best = image.getPixelAt (x, y);
    return best;
}

TEST_F (Inspector, AnActiveBarsTabShowsAnAccentDotAndShiftsItsNumber)
{
    auto& tab = inspector.getTab (2); // 40 x 26; r = (0.5, 0.5, 39, 25): the dot at x 28.5, y 11
    const juce::Rectangle<int> dot (29, 11, 3, 3);
    const auto idle = crv::ui::testing::paintToImage (tab);
    EXPECT_EQ (inkIn (idle, dot).getAlpha(), 0);

    crv::AnalysisSnapshot snapshot;
    snapshot.bars[2].active = true;
    inspector.updateReadout (snapshot);
    const auto active = crv::ui::testing::paintToImage (tab);
    EXPECT_TRUE (coloursMatch (active.getPixelAt (30, 12), Palette::accent.withAlpha (0.6f), 4));
    EXPECT_NEAR (textCentreX (active, 28) - textCentreX (idle, idle.getWidth()), -3.5f, 0.3f);
    EXPECT_TRUE (inkMatches (active, { 8, 4, 18, 18 }, Palette::textFaint)) << "an idle tab's number";

    inspector.selectBar (2);
    const auto selected = crv::ui::testing::paintToImage (tab);
    EXPECT_TRUE (coloursMatch (selected.getPixelAt (30, 12), Palette::accent, 4));
    EXPECT_TRUE (coloursMatch (selected.getPixelAt (3, 3), Palette::surface, 2)) << "the selected tab's ground";
    EXPECT_TRUE (coloursMatch (brightestIn (selected, { 8, 4, 18, 18 }), Palette::text));
}

//==============================================================================
TEST (Readout, LaysOutThreeColumnsOfFourRows)
{
    FeatureReadout readout;
    readout.setSize (368, 72);
    const auto layout = readout.getLayout();
    EXPECT_FLOAT_EQ (layout.cellWidth, 112.0f);
    EXPECT_FLOAT_EQ (layout.labelWidth, 62.72f);
    EXPECT_FLOAT_EQ (layout.trackWidth, 49.28f);
    EXPECT_FLOAT_EQ (layout.headerHeight, 12.0f);
    EXPECT_FLOAT_EQ (layout.gridTop, 22.0f);
    EXPECT_FLOAT_EQ (layout.rowHeight, 12.5f);
    EXPECT_EQ (layout.track (1, 2), juce::Rectangle<float> (128.0f + 62.72f, 22.0f + 25.0f + 6.25f - 1.0f, 49.28f, 2.0f));

    readout.setSize (368, 8); // lower than its caption
    EXPECT_FLOAT_EQ (readout.getLayout().headerHeight, 8.0f);
    EXPECT_FLOAT_EQ (readout.getLayout().rowHeight, 0.0f);
}

TEST (Readout, DrawsLevelsPositionsAndTheMeanColour)
{
    FeatureReadout readout;
    readout.setSize (368, 72);
    const auto layout = readout.getLayout();
    // A pixel fully inside a track (its row is the one under the track's centre line), a fraction
    // along it.
    const auto along = [&] (int feature, float fraction)
    {
        const auto t = layout.track (feature / 4, feature % 4);
        return juce::Point<int> ((int) (t.getX() + t.getWidth() * fraction), (int) t.getY() + 1);
    };

    float values[crv::NumFeatures] = {};
    values[crv::Brightness] = 1.4f; // a full track
    values[crv::Red] = -0.2f;       // nothing
    values[crv::Green] = 0.8f;
    values[crv::Blue] = 0.3f;
    values[crv::Hue] = 0.0f;        // a dot at the track's start, in hue 0
    values[crv::Centroid] = 0.75f;
    values[crv::Motion] = 0.5f;
    readout.setValues (values, true);
    const auto image = crv::ui::testing::paintToImage (readout);

    const auto level = Palette::track.overlaidWith (Palette::highlight.withAlpha (0.85f));
    const auto at = [&] (juce::Point<int> p) { return image.getPixelAt (p.x, p.y); };
    EXPECT_TRUE (coloursMatch (at (along (crv::Brightness, 0.97f)), level));
    EXPECT_TRUE (coloursMatch (at (along (crv::Red, 0.05f)), Palette::track));
    EXPECT_TRUE (coloursMatch (at (along (crv::Motion, 0.4f)), level));
    EXPECT_TRUE (coloursMatch (at (along (crv::Motion, 0.6f)), Palette::track));
    const auto hueStart = layout.track (1, 0);
    EXPECT_TRUE (coloursMatch (image.getPixelAt ((int) hueStart.getX(), (int) hueStart.getY() + 1),
                               juce::Colour::fromHSV (0.0f, 0.45f, 0.88f, 1.0f)));
    EXPECT_TRUE (coloursMatch (at (along (crv::Centroid, 0.75f)), Palette::highlight));
    EXPECT_TRUE (coloursMatch (at (along (crv::Centroid, 0.3f)), Palette::track));
    const auto swatch = juce::Point<int> ((int) (layout.track (2, 3).getCentreX()), (int) layout.track (2, 3).getCentreY() + 2);
    EXPECT_TRUE (coloursMatch (at (swatch), juce::Colour::fromFloatRGBA (0.0f, 0.8f, 0.3f, 1.0f)));
    EXPECT_GT (inkIn (image, { 0, 0, 60, 12 }).getAlpha(), 0) << "the caption";

    // Without a readout: empty tracks, no dots, a track-coloured swatch.
    readout.setValues (values, false);
    const auto empty = crv::ui::testing::paintToImage (readout);
    const auto emptyAt = [&] (juce::Point<int> p) { return empty.getPixelAt (p.x, p.y); };
    EXPECT_TRUE (coloursMatch (emptyAt (along (crv::Brightness, 0.5f)), Palette::track));
    EXPECT_TRUE (coloursMatch (emptyAt (along (crv::Centroid, 0.75f)), Palette::track));
    EXPECT_TRUE (coloursMatch (emptyAt (swatch), Palette::track));
    EXPECT_TRUE (coloursMatch (empty.getPixelAt ((int) hueStart.getX(), (int) hueStart.getY() - 2),
                               juce::Colours::transparentBlack))
        << "no hue dot above the track";
}
} // namespace
