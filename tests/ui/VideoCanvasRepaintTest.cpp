// What the canvas's 30 Hz update repaints, recorded through a cached image on the canvas that sees
// every repaint it asks for: everything for a new frame; otherwise only a bar that draws
// differently, where it was and where it is; nothing for a still picture with still bars once
// their trails have faded.

#include "LookTestSupport.h"
#include "Palette.h"
#include "RepaintRecorder.h"
#include "ScriptedVideo.h"
#include "VideoCanvas.h"
#include "VideoViewTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using crv::testing::ParameterHost;
using crv::testing::RepaintRecorder;
using crv::ui::VideoCanvas;

namespace
{
// A 1000 x 450 canvas showing a 64 x 36 frame (picture at 100, 0, 800, 450) with two bars of four
// segments: bar 1 across the top, its second segment gated, and bar 2 across the bottom.
class CanvasRepaint : public ::testing::Test
{
protected:
    void SetUp() override
    {
        canvas.setBounds (0, 0, 1000, 450);
        canvas.setVisible (true); // JUCE passes on repaints of visible components only
        ASSERT_TRUE (video.open());
        ASSERT_TRUE (video.showFrame (1));
        crv::testing::placeBar (snapshot, 0, 0.2f, 0.15f, 0.8f, 0.15f, 4);
        crv::testing::placeBar (snapshot, 1, 0.2f, 0.85f, 0.8f, 0.85f, 4);
        for (auto& bar : snapshot.bars)
            for (int j = 0; j < 4; ++j)
                bar.segments[j].value = 0.25f * (float) j;
        snapshot.bars[0].segments[1].gate = true;
        settle();
    }

    // Updates until the trails hold nothing but the present places, then forgets the repaints.
    void settle()
    {
        for (int i = 0; i < VideoCanvas::BarTrail::capacity; ++i)
            canvas.update (snapshot);
        recorder.areas.clear();
    }

    static juce::Rectangle<int> top() { return { 0, 0, 1000, 150 }; }
    static juce::Rectangle<int> bottom() { return { 0, 300, 1000, 150 }; }

    crv::testing::ScriptedVideo video { 64, 36, [] (int n) { return 0xFF204060u + (std::uint32_t) n; } };
    ParameterHost host;
    VideoCanvas canvas { host.tree, video.decoder };
    RepaintRecorder& recorder = RepaintRecorder::attachTo (canvas);
    crv::AnalysisSnapshot snapshot;
};

TEST_F (CanvasRepaint, AStillPictureWithStillBarsRepaintsNothing)
{
    for (int i = 0; i < 5; ++i)
        canvas.update (snapshot);
    EXPECT_TRUE (recorder.areas.empty());
}

TEST_F (CanvasRepaint, ABarThatDrawsDifferentlyRepaintsItselfOnly)
{
    struct Case
    {
        const char* what;
        std::function<void (crv::BarSnapshot&)> change;
        bool repaints;
    };
    const Case cases[] = {
        { "a gate opens", [] (crv::BarSnapshot& b) { b.segments[2].gate = true; }, true },
        { "a gate closes", [] (crv::BarSnapshot& b) { b.segments[1].gate = false; }, true },
        { "an unlit dot's value moves", [] (crv::BarSnapshot& b) { b.segments[3].value = 0.9f; }, true },
        { "the bar moves", [] (crv::BarSnapshot& b) { b.y1 = b.y2 = 0.17f; }, true },
        { "the readout goes", [] (crv::BarSnapshot& b) { b.readoutValid = false; }, true },
        { "the bar switches off", [] (crv::BarSnapshot& b) { b.active = false; }, true },
        { "a lit dot's value moves", [] (crv::BarSnapshot& b) { b.segments[1].value = 0.9f; }, false },
        { "an unlit dot's value moves by its last bit",
          [] (crv::BarSnapshot& b) { b.segments[3].value = std::nextafter (b.segments[3].value, 1.0f); }, false },
        { "a segment past the count changes", [] (crv::BarSnapshot& b) { b.segments[5].gate = true; }, false },
        { "the features move", [] (crv::BarSnapshot& b) { b.features[crv::Motion] = 0.7f; }, false },
    };
    for (const auto& c : cases)
    {
        const auto saved = snapshot;
        c.change (snapshot.bars[0]);
        canvas.update (snapshot);
        EXPECT_EQ (recorder.countTouching (top()) > 0, c.repaints) << c.what;
        EXPECT_EQ (recorder.countTouching (bottom()), 0) << c.what << ": the other bar stays";
        snapshot = saved;
        settle();
    }
}

TEST_F (CanvasRepaint, ANewFrameRepaintsTheWholeCanvas)
{
    ASSERT_TRUE (video.showFrame (2));
    canvas.update (snapshot);
    const auto region = recorder.region (canvas.getLocalBounds());
    EXPECT_TRUE (region.containsRectangle (canvas.getLocalBounds()));
}

TEST_F (CanvasRepaint, ASlidingBarRepaintsUntilItsTrailHasFaded)
{
    // Six ticks of sliding down 4.5 pixels a tick, then standing.
    for (int tick = 1; tick <= 6; ++tick)
    {
        snapshot.bars[0].y1 = snapshot.bars[0].y2 = 0.15f + 0.01f * (float) tick;
        canvas.update (snapshot);
    }
    int fading = 0;
    for (int tick = 0; tick < VideoCanvas::BarTrail::capacity; ++tick)
    {
        recorder.areas.clear();
        canvas.update (snapshot);
        fading += recorder.countTouching (top()) > 0 ? 1 : 0;
        EXPECT_EQ (recorder.countTouching (bottom()), 0);
    }
    EXPECT_GT (fading, 0) << "the trail fades over the ticks after the bar stopped";
    recorder.areas.clear();
    canvas.update (snapshot);
    EXPECT_TRUE (recorder.areas.empty()) << "faded out";
}

// Painting only what each update asked for keeps the picture a full paint would make.
TEST_F (CanvasRepaint, PaintingWhatWasAskedForGivesTheFullPicture)
{
    using crv::ui::testing::paintOver;
    using crv::ui::testing::samePicture;
    const auto behind = crv::ui::Palette::bg; // the editor's ground around the canvas
    const std::function<void()> ticks[] = {
        [&] { snapshot.bars[0].segments[3].gate = true; },
        [&] { snapshot.bars[1].segments[0].value = 0.8f; },
        [&] { snapshot.bars[0].y1 = snapshot.bars[0].y2 = 0.2f; },
        [&] { snapshot.bars[0].y1 = snapshot.bars[0].y2 = 0.25f; },
        [&] { snapshot.bars[0].x2 = 0.5f; },
        [&] { snapshot.bars[1].active = false; },
    };
    int tick = 0;
    for (const auto& change : ticks)
    {
        change();
        // The change, then the ticks over which its trail fades.
        for (int i = 0; i < VideoCanvas::BarTrail::capacity; ++i)
        {
            auto picture = paintOver (canvas, behind);
            canvas.update (snapshot);
            const auto painted = recorder.paintAskedFor (canvas, picture, behind);
            ASSERT_TRUE (samePicture (picture, paintOver (canvas, behind), painted)) << "tick " << tick;
            ++tick;
        }
    }
}
} // namespace
