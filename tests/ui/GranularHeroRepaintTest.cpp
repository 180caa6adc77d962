// What the granular view's 30 Hz update repaints: nothing while nothing it shows changes, and for
// a change only the part that shows it (status line, waveform panel, ruler, thumbnail), recorded
// through a cached image on the view that sees every repaint it asks for.

#include "GranularHeroRig.h"
#include "LookTestSupport.h"
#include "Palette.h"
#include "RepaintRecorder.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
using crv::testing::HeroRig;
using crv::testing::RepaintRecorder;
using crv::testing::setParameter;

// A view with a sample (ten seconds unless said) whose grains sound, shown and updated once.
struct RepaintRig : HeroRig
{
    explicit RepaintRig (double sampleSeconds = 10.0)
    {
        loadSample (sampleSeconds, sampleSeconds / 2.0);
        setParameter (processor, "gr_density", 40.0f);
        runBlocks (40);
        hero.setVisible (true); // JUCE passes on repaints of visible components only
        hero.update (snapshot);
        recorder.areas.clear();
    }

    bool repainted (juce::Rectangle<float> area) const
    {
        return recorder.countTouching (area.getSmallestIntegerContainer()) > 0;
    }

    crv::AnalysisSnapshot snapshot;
    RepaintRecorder& recorder = RepaintRecorder::attachTo (hero);
};

TEST (GranularHeroRepaint, NothingRepaintsWhileNothingItShowsChanges)
{
    RepaintRig rig;
    for (int i = 0; i < 3; ++i)
        rig.hero.update (rig.snapshot);
    EXPECT_TRUE (rig.recorder.areas.empty());
}

TEST (GranularHeroRepaint, AChangeRepaintsOnlyThePartsThatShowIt)
{
    enum Expect
    {
        no,
        yes,
        either // the grain count in the status line may or may not have changed
    };
    struct Case
    {
        const char* what;
        std::function<void (RepaintRig&)> change;
        Expect status, waveform, ruler, thumbnail;
    };
    const Case cases[] = {
        { "a block moves the grains", [] (RepaintRig& r) { r.runBlocks (1); }, either, yes, no, no },
        { "the position parameter moves, before any block plays it (the view shows it as it stands)",
          [] (RepaintRig& r) { setParameter (r.processor, "gr_position", 0.8f); }, yes, yes, no, no },
        { "a bar on the thumbnail opens a gate",
          [] (RepaintRig& r)
          {
              auto& bar = r.snapshot.bars[0];
              bar.active = bar.readoutValid = true;
              bar.segmentCount = 4;
              bar.segments[2].gate = true;
          },
          no, no, no, yes },
        { "the source switches to the live input", [] (RepaintRig& r) { setParameter (r.processor, "gr_source", 1.0f); },
          yes, yes, yes, no },
    };
    for (const auto& c : cases)
    {
        RepaintRig rig;
        c.change (rig);
        rig.hero.update (rig.snapshot);
        const auto layout = rig.hero.computeLayout();
        const auto check = [&] (Expect expected, juce::Rectangle<float> area, const char* part)
        {
            if (expected != either)
            {
                EXPECT_EQ (rig.repainted (area), expected == yes) << c.what << ": " << part;
            }
        };
        check (c.status, layout.statusArea, "status line");
        check (c.waveform, layout.waveformArea, "waveform panel");
        check (c.ruler, layout.rulerArea, "ruler");
        check (c.thumbnail, layout.thumbnailArea, "thumbnail");
        check (no, layout.modulationArea, "video-to-sound panel");
    }
}

// Any paint shows what the last update read, whatever has changed since: a window that paints
// part of the view (for the mouse, or uncovering it) never mixes two moments, and what the next
// update compares with is what the screen shows.
TEST (GranularHeroRepaint, APaintShowsWhatTheLastUpdateRead)
{
    RepaintRig rig;
    const auto behind = crv::ui::Palette::bg;
    const auto before = crv::ui::testing::paintOver (rig.hero, behind);
    setParameter (rig.processor, "gr_position", 0.8f);
    rig.runBlocks (2);
    EXPECT_TRUE (crv::ui::testing::samePicture (crv::ui::testing::paintOver (rig.hero, behind), before));

    rig.hero.update (rig.snapshot);
    EXPECT_TRUE (rig.repainted (rig.hero.computeLayout().waveformArea));
    EXPECT_FALSE (crv::ui::testing::samePicture (crv::ui::testing::paintOver (rig.hero, behind), before));
}

// Painting only what each update asked for keeps the picture a full paint would make, also where
// a part draws beyond its area: a short sample's grain window is wider than the panel.
TEST (GranularHeroRepaint, PaintingWhatWasAskedForGivesTheFullPicture)
{
    using crv::ui::testing::paintOver;
    using crv::ui::testing::samePicture;
    const auto behind = crv::ui::Palette::bg; // the editor's ground around the view
    for (const double seconds : { 10.0, 0.25 })
    {
        RepaintRig rig (seconds);
        const std::function<void()> changes[] = {
            [&] { rig.runBlocks (1); },
            [&] { rig.runBlocks (3); },
            [&] { setParameter (rig.processor, "gr_position", 0.7f); },
            [&] { rig.runBlocks (2); },
            [&] { setParameter (rig.processor, "gr_size", 600.0f); },
            [&] { rig.runBlocks (2); },
            [&] { setParameter (rig.processor, "gr_spray", 0.6f); },
            [&] { rig.runBlocks (2); },
            [&]
            {
                auto& bar = rig.snapshot.bars[1];
                bar.active = bar.readoutValid = true;
                bar.segmentCount = 8;
                bar.x2 = bar.y2 = 1.0f;
                bar.segments[5].gate = true;
            },
            [&] { setParameter (rig.processor, "gr_source", 1.0f); },
            [&] { rig.runBlocks (2, 0.3f); },
        };
        int step = 0;
        for (const auto& change : changes)
        {
            auto picture = paintOver (rig.hero, behind);
            change();
            rig.hero.update (rig.snapshot);
            const auto painted = rig.recorder.paintAskedFor (rig.hero, picture, behind);
            ASSERT_TRUE (samePicture (picture, paintOver (rig.hero, behind), painted)) << seconds << " s, step " << step;
            ++step;
        }
    }
}
} // namespace
