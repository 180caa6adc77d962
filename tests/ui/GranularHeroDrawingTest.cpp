// What the granular view draws, read back at chosen pixels of an image it paints into: grains where
// the published display puts them, the waveform panel's fill, the waveform of sample and live input,
// the empty states, and the thumbnail of the newest frame with its bars.

#include "GranularHeroRig.h"
#include "LookTestSupport.h"
#include "Palette.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
using crv::testing::HeroRig;
using crv::testing::setParameter;

// Writes the image beside the test's results when CORVALUNE_UI_SNAPSHOTS names a folder, for a
// person to look at.
void keepSnapshot (const juce::Image& image, const juce::String& name)
{
    if (const char* folder = std::getenv ("CORVALUNE_UI_SNAPSHOTS"))
    {
        const auto file = juce::File (folder).getChildFile (name + ".png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (image, out);
    }
}

int redOverBlue (juce::Colour c)
{
    return static_cast<int> (c.getRed()) - static_cast<int> (c.getBlue());
}

int brightness (juce::Colour c)
{
    return (c.getRed() + c.getGreen() + c.getBlue()) / 3;
}

juce::Colour pixel (const juce::Image& image, juce::Point<float> p)
{
    return image.getPixelAt (static_cast<int> (p.x), static_cast<int> (p.y));
}

TEST (GranularHeroDrawing, GrainsSitWhereTheDisplayPutsThemOnThePanelsFill)
{
    HeroRig rig;
    rig.loadSample (10.0, 5.0); // loud for the first half, then silent
    setParameter (rig.processor, "gr_position", 0.5f);
    setParameter (rig.processor, "gr_spray", 0.3f);
    setParameter (rig.processor, "gr_density", 40.0f);
    setParameter (rig.processor, "gr_size", 400.0f);
    rig.runBlocks (60);

    crv::GrainDisplay display;
    rig.processor.copyGrainDisplay (display);
    ASSERT_GE (display.count, 3);
    const auto image = rig.paint();
    keepSnapshot (image, "granular-grains");

    const auto layout = rig.hero.computeLayout();
    const auto plot = layout.plotArea;
    const float playX = plot.getX() + plot.getWidth() * 0.5f;
    int checked = 0;
    for (int i = 0; i < display.count; ++i)
    {
        const juce::Point<float> at (plot.getX() + plot.getWidth() * display.positions[i],
                                     plot.getY() + plot.getHeight() * (display.heights[i] * 0.88f + 0.06f));
        if (display.intensities[i] < 0.4f || std::abs (at.x - playX) < 4.0f)
            continue;
        EXPECT_GE (redOverBlue (pixel (image, at)), 40) << "grain " << i << " at " << at.toString();
        ++checked;
    }
    EXPECT_GT (checked, 0);

    // Far from every grain, outside the spray band: the panel's own fill in its margin, and above
    // the silent half of the waveform; the loud half shows the waveform there.
    const auto margin = juce::Point<float> (layout.waveformArea.getX() + 9.0f, layout.waveformArea.getCentreY() + 40.0f);
    const auto aboveSilence = juce::Point<float> (plot.getX() + plot.getWidth() * 0.85f, plot.getCentreY() - 40.0f);
    const auto aboveSound = juce::Point<float> (plot.getX() + plot.getWidth() * 0.15f, plot.getCentreY() - 40.0f);
    EXPECT_EQ (pixel (image, margin), crv::ui::waveformPanelFill);
    EXPECT_EQ (pixel (image, aboveSilence), crv::ui::waveformPanelFill);
    EXPECT_GE (brightness (pixel (image, aboveSound)), brightness (crv::ui::waveformPanelFill) + 15);

    // The 1-px playhead at the displayed position, in the accent colour, shared by the two pixel
    // columns it straddles.
    const float y = layout.waveformArea.getY() + 40.0f;
    EXPECT_GE (redOverBlue (pixel (image, { playX - 1.0f, y })) + redOverBlue (pixel (image, { playX, y })), 90);
}

// A waveform that stands is drawn once and then copied: the copy is the panel drawn directly.
TEST (GranularHeroDrawing, AStandingWaveformCopiedIsTheWaveformDrawn)
{
    HeroRig rig;
    rig.loadSample (10.0, 5.0);
    rig.runBlocks (20);
    const auto behind = crv::ui::Palette::bg;
    const auto drawnDirectly = crv::ui::testing::paintOver (rig.hero, behind);
    const auto whenKept = crv::ui::testing::paintOver (rig.hero, behind); // the second paint keeps it
    const auto copied = crv::ui::testing::paintOver (rig.hero, behind);
    EXPECT_TRUE (crv::ui::testing::samePicture (whenKept, drawnDirectly));
    EXPECT_TRUE (crv::ui::testing::samePicture (copied, drawnDirectly));
}

TEST (GranularHeroDrawing, LiveInputIsScaledAgainstAQuarterOfFullScale)
{
    // A side-chain at 0.1 reaches 40 % of the half height, not all of it.
    HeroRig rig (2);
    setParameter (rig.processor, "gr_source", 1.0f);
    setParameter (rig.processor, "gr_on", 0.0f); // no grains over the waveform
    rig.runBlocks (200, 0.1f);
    ASSERT_GT (rig.processor.getGranularEngine().getInputPeakCount(), 100);

    const auto image = rig.paint();
    keepSnapshot (image, "granular-live");
    const auto plot = rig.hero.computeLayout().plotArea;
    const float half = plot.getHeight() * 0.5f;
    const float x = plot.getX() + plot.getWidth() * 0.8f;
    EXPECT_GE (brightness (pixel (image, { x, plot.getCentreY() - half * 0.3f })),
               brightness (crv::ui::waveformPanelFill) + 15);
    EXPECT_EQ (pixel (image, { x, plot.getCentreY() - half * 0.5f }), crv::ui::waveformPanelFill);
}

TEST (GranularHeroDrawing, WithoutContentThePanelShowsItsInvitationAndNoControls)
{
    struct Case
    {
        const char* what;
        int inputs;
        float source;
    };
    for (const auto& c : { Case { "no sample", 0, 0.0f }, Case { "live input with nothing recorded", 2, 1.0f } })
    {
        HeroRig rig (c.inputs);
        setParameter (rig.processor, "gr_source", c.source);
        rig.runBlocks (1);
        const auto image = rig.paint();
        keepSnapshot (image, juce::String ("granular-empty-") + (c.inputs > 0 ? "live" : "sample"));

        const auto panel = rig.hero.computeLayout().waveformArea;
        bool titleDrawn = false, accentSeen = false;
        for (int y = static_cast<int> (panel.getY()); y < static_cast<int> (panel.getBottom()); ++y)
            for (int x = static_cast<int> (panel.getX()) + 8; x < static_cast<int> (panel.getRight()) - 8; ++x)
            {
                const auto colour = image.getPixelAt (x, y);
                accentSeen = accentSeen || redOverBlue (colour) > 30;
                titleDrawn = titleDrawn
                             || (std::abs (y - panel.getCentreY()) < 10.0f && brightness (colour) > 0x60);
            }
        EXPECT_TRUE (titleDrawn) << c.what;

        // The waveform icon above the title.
        const auto centre = panel.getCentre();
        int brightest = 0;
        for (int y = static_cast<int> (centre.y - 40.0f); y < static_cast<int> (centre.y - 20.0f); ++y)
            for (int x = static_cast<int> (centre.x - 10.0f); x < static_cast<int> (centre.x + 10.0f); ++x)
                brightest = std::max (brightest, brightness (image.getPixelAt (x, y)));
        EXPECT_GE (brightest, brightness (crv::ui::waveformPanelFill) + 30) << c.what;
        EXPECT_FALSE (accentSeen) << c.what << ": no playhead, spray or grains";
        EXPECT_EQ (pixel (image, { panel.getX() + 9.0f, panel.getY() + 20.0f }), crv::ui::waveformPanelFill) << c.what;
    }
}

TEST (GranularHeroDrawing, AFileDragOverTheViewOutlinesIt)
{
    HeroRig rig;
    const juce::Point<float> edge (1.0f, 213.0f);
    rig.hero.fileDragEnter ({ "/tmp/a.wav" }, 5, 5);
    EXPECT_GE (redOverBlue (pixel (rig.paint(), edge)), 40);
    rig.hero.fileDragExit ({ "/tmp/a.wav" });
    EXPECT_LT (redOverBlue (pixel (rig.paint(), edge)), 10);
}

TEST (GranularHeroDrawing, TheVideoToSoundPanelShowsARailPerRouteThatFits)
{
    // Rows start 36 px below the panel's top (a 12-px header and gaps of 6, 10 and 8), each 32 high
    // with its 2-px rail 17 px down; a row needs 26 px left to be drawn.
    struct Case
    {
        int viewHeight;
        int rails;
    };
    for (const auto& c : { Case { 426, 4 }, Case { 280, 2 }, Case { 240, 1 }, Case { 230, 0 } })
    {
        HeroRig rig;
        rig.hero.setSize (1172, c.viewHeight);
        const auto area = rig.hero.computeLayout().modulationArea;
        const auto image = rig.paint();
        for (int row = 0; row < 5; ++row)
        {
            const juce::Point<float> onRail (area.getCentreX(), area.getY() + 36.0f + 32.0f * static_cast<float> (row) + 17.0f);
            const bool drawn = onRail.y < area.getBottom() && pixel (image, onRail) == crv::ui::Palette::track;
            EXPECT_EQ (drawn, row < c.rails) << "height " << c.viewHeight << ", row " << row;
        }
    }
}

//==============================================================================
std::shared_ptr<crv::VideoFrame> makeFrame (int width, int height, std::uint32_t argb, std::uint64_t sequence)
{
    auto frame = std::make_shared<crv::VideoFrame>();
    frame->width = width;
    frame->height = height;
    frame->sequence = sequence;
    frame->pixels.assign (static_cast<size_t> (width * height), argb);
    return frame;
}

const void* pixelsOf (const juce::Image& image)
{
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    return data.data;
}

TEST (GranularThumbnail, CopiesOnlyNewFramesAndKeepsItsImageWhileTheSizeStays)
{
    juce::Image image;
    std::uint64_t sequence = 0;

    auto first = makeFrame (64, 36, 0xFF102030, 5);
    first->pixels[static_cast<size_t> (64 * 35 + 63)] = 0xFFFF0000; // bottom-right corner
    crv::ui::refreshThumbnail (image, sequence, first.get());
    ASSERT_FALSE (image.isNull());
    EXPECT_EQ (sequence, 5u);
    EXPECT_EQ (image.getPixelAt (0, 0), juce::Colour (0xFF102030));
    EXPECT_EQ (image.getPixelAt (63, 35), juce::Colour (0xFFFF0000));
    const auto* storage = pixelsOf (image);

    // The same frame again is not copied again.
    first->pixels[0] = 0xFF00FF00;
    crv::ui::refreshThumbnail (image, sequence, first.get());
    EXPECT_EQ (image.getPixelAt (0, 0), juce::Colour (0xFF102030));

    // A new frame of the same size lands in the same image.
    crv::ui::refreshThumbnail (image, sequence, makeFrame (64, 36, 0xFF405060, 6).get());
    EXPECT_EQ (sequence, 6u);
    EXPECT_EQ (image.getPixelAt (10, 10), juce::Colour (0xFF405060));
    EXPECT_EQ (pixelsOf (image), storage);

    // A new size gets a new image.
    crv::ui::refreshThumbnail (image, sequence, makeFrame (32, 48, 0xFF708090, 7).get());
    EXPECT_EQ (image.getWidth(), 32);
    EXPECT_EQ (image.getHeight(), 48);
    EXPECT_EQ (image.getPixelAt (31, 47), juce::Colour (0xFF708090));
}

TEST (GranularThumbnail, FramesThatCannotBeShownClearIt)
{
    auto mismatched = makeFrame (8, 8, 0xFF000000, 3);
    mismatched->pixels.resize (63);
    const std::shared_ptr<crv::VideoFrame> unusable[] = { nullptr, makeFrame (0, 8, 0xFF000000, 2), mismatched };
    for (const auto& frame : unusable)
    {
        juce::Image image;
        std::uint64_t sequence = 0;
        crv::ui::refreshThumbnail (image, sequence, makeFrame (8, 8, 0xFFFFFFFF, 1).get());
        ASSERT_FALSE (image.isNull());
        crv::ui::refreshThumbnail (image, sequence, frame.get());
        EXPECT_TRUE (image.isNull());
        EXPECT_EQ (sequence, 0u);
    }
}

TEST (GranularThumbnail, TheNewestFrameFillsTheThumbnailWithItsBarsAndDarkensUnderTheMouse)
{
    crv::testing::TempFolder folder;
    const auto clip = folder["red.mp4"];
    ASSERT_TRUE (crv::testing::runFfmpeg ({ "-f", "lavfi", "-i", "color=c=0xC03020:s=640x360:r=10:d=2", "-c:v",
                                            "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
                                            clip.getFullPathName() }));
    HeroRig rig;
    juce::String error;
    ASSERT_TRUE (rig.processor.loadVideo (clip, error)) << error;
    ASSERT_TRUE (crv::testing::runUntil ([&] { return rig.processor.getVideoDecoder().getLatestFrame() != nullptr; }));

    // Bar 1 reads out with its second of four segments gated; bar 2 has gates but no valid readout;
    // bar 3 is inactive. Each lies along the middle of one pixel row of the 108-px thumbnail.
    crv::AnalysisSnapshot snapshot;
    const auto placeBar = [&] (int index, bool active, bool readout, float row) {
        auto& bar = snapshot.bars[index];
        bar.active = active;
        bar.readoutValid = readout;
        bar.segmentCount = 4;
        bar.segments[1].gate = true;
        bar.x1 = 0.0f;
        bar.x2 = 1.0f;
        bar.y1 = bar.y2 = (row + 0.5f) / 108.0f;
    };
    placeBar (0, true, true, 27.0f);
    placeBar (1, true, false, 81.0f);
    placeBar (2, false, true, 54.0f);
    rig.hero.update (snapshot);
    ASSERT_FALSE (rig.hero.getThumbnail().isNull());
    EXPECT_NE (rig.hero.getThumbnailSequence(), 0u);

    const auto area = rig.hero.computeLayout().thumbnailArea;
    auto image = rig.paint();
    keepSnapshot (image, "granular-thumbnail");
    // 640 x 360 fills 192 x 108 exactly: the frame, darkened by 18 % black, reaches the corners
    // (inside the rounding).
    const auto darkened = juce::Colour (0xFFC03020).interpolatedWith (juce::Colours::black, 0.18f);
    for (const auto& p : { area.getTopLeft().translated (8.0f, 60.0f), area.getTopLeft().translated (8.0f, 8.0f),
                           area.getBottomRight().translated (-8.0f, -8.0f) })
    {
        const auto c = pixel (image, p);
        EXPECT_NEAR (c.getRed(), darkened.getRed(), 12) << p.toString();
        EXPECT_NEAR (c.getGreen(), darkened.getGreen(), 12) << p.toString();
    }

    // Accent shows as blue, which the red frame hardly has.
    const auto blueAt = [&] (float fraction, float row) {
        return static_cast<int> (pixel (image, { area.getX() + area.getWidth() * fraction, area.getY() + row }).getBlue());
    };
    const float gated = 1.5f / 4.0f, ungated = 0.5f / 4.0f;
    EXPECT_GT (blueAt (ungated, 27.0f), 0x48) << "bar 1's line";
    EXPECT_GT (blueAt (gated, 28.0f), 0x48) << "bar 1's gated segment dot reaches beyond the line";
    EXPECT_LT (blueAt (ungated, 28.0f), 0x30) << "no dot on an open segment";
    EXPECT_GT (blueAt (ungated, 81.0f), 0x48) << "bar 2's line";
    EXPECT_LT (blueAt (gated, 82.0f), 0x30) << "no dots without a valid readout";
    EXPECT_LT (blueAt (ungated, 54.0f), 0x30) << "an inactive bar draws nothing";

    rig.hero.mouseMove (rig.mouse (area.getCentre(), area.getCentre()));
    image = rig.paint();
    keepSnapshot (image, "granular-thumbnail-hover");
    EXPECT_LT (brightness (pixel (image, area.getTopLeft().translated (8.0f, 8.0f))), brightness (darkened) - 20);
}
} // namespace
