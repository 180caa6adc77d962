// Renders the Video view's components at their sizes in the 1200 x 800 editor into PNG files, for
// a person to look at: corvalune_ui_video_shots <folder>. Not a test; it checks nothing. The frame
// comes from a clip that FFmpeg generates, decoded as the editor would see it.

#include "BarInspector.h"
#include "CcMapPanel.h"
#include "LookAndFeel.h"
#include "Palette.h"
#include "TestSupport.h"
#include "VideoCanvas.h"
#include "VideoViewTestSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <iostream>

namespace
{
bool writePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat png;
    return stream.openedOk() && png.writeImageToStream (image, stream);
}

// The Video view laid out as the 1200 x 800 editor lays it out: the canvas and the inspector on
// the stage under the 56-pixel header, the controller map on the bottom panel below its tab bar.
class VideoViewMock : public juce::Component
{
public:
    VideoViewMock (juce::AudioProcessorValueTreeState& tree, crv::VideoDecoder& decoder)
        : canvas (tree, decoder), inspector (tree), ccMap (tree)
    {
        setLookAndFeel (&lookAndFeel);
        addAndMakeVisible (canvas);
        addAndMakeVisible (inspector);
        addAndMakeVisible (ccMap);
        setSize (1200, 800);
        canvas.setBounds (14, 56, 756, 426);
        inspector.setBounds (782, 56, 404, 426);
        ccMap.setBounds (30, 494 + 4 + 34, 1140, 292 - 14 - 34);
    }
    ~VideoViewMock() override { setLookAndFeel (nullptr); }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (crv::ui::Palette::bg);
        g.setColour (crv::ui::Palette::panel);
        g.fillRoundedRectangle (juce::Rectangle<float> (14.0f, 494.0f, 1172.0f, 292.0f), 10.0f);
    }

    crv::ui::LookAndFeel lookAndFeel;
    crv::ui::VideoCanvas canvas;
    crv::ui::BarInspector inspector;
    crv::ui::CcMapPanel ccMap;
};

// Four bars as a running analysis would leave them: bar 1 sweeping with its trail and some gates
// open, bar 2 upright, bar 3 a short diagonal, bar 4 without a readout.
crv::AnalysisSnapshot runAnalysis (crv::ui::VideoCanvas& canvas)
{
    crv::AnalysisSnapshot snapshot;
    for (int tick = 0; tick < 12; ++tick)
    {
        const float x = 0.32f + 0.006f * (float) tick;
        crv::testing::placeBar (snapshot, 0, x, 0.08f, x, 0.92f, 16);
        crv::testing::placeBar (snapshot, 1, 0.12f, 0.7f, 0.62f, 0.7f, 12);
        crv::testing::placeBar (snapshot, 2, 0.72f, 0.2f, 0.9f, 0.5f, 8);
        crv::testing::placeBar (snapshot, 3, 0.66f, 0.82f, 0.94f, 0.62f, 8);
        snapshot.bars[3].readoutValid = false;
        for (int b = 0; b < 3; ++b)
            for (int j = 0; j < snapshot.bars[b].segmentCount; ++j)
            {
                auto& segment = snapshot.bars[b].segments[j];
                segment.value = 0.5f + 0.5f * std::sin ((float) (j * 7 + b * 3));
                segment.gate = segment.value > 0.8f;
            }
        canvas.update (snapshot);
    }
    const float features[] = { 0.62f, 0.71f, 0.42f, 0.3f, 0.08f, 0.55f, 0.36f, 0.18f, 0.47f, 0.64f, 0.29f };
    for (int b = 0; b < crv::numBars; ++b)
        for (int f = 0; f < crv::NumFeatures; ++f)
            snapshot.bars[b].features[f] = features[f] * (1.0f - 0.15f * (float) b);
    for (int f = 0; f < crv::NumFeatures; ++f)
        snapshot.allBars[f] = features[f] * 0.8f;
    snapshot.hasFrame = true;
    return snapshot;
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    if (argc < 2)
    {
        std::cerr << "usage: corvalune_ui_video_shots <folder>\n";
        return 2;
    }
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    folder.createDirectory();

    crv::testing::ParameterHost host;
    crv::testing::TempFolder temp ("corvalune-shots");
    const auto clip = temp["clip.mp4"];
    if (! crv::testing::runFfmpeg ({ "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=10", "-vf", "eq=brightness=-0.2:saturation=0.45", "-t", "2", "-pix_fmt",
                                     "yuv420p", clip.getFullPathName() }))
    {
        std::cerr << "ffmpeg could not make the clip\n";
        return 1;
    }

    crv::VideoDecoder decoder;
    juce::String error;
    if (! decoder.open (clip, error))
    {
        std::cerr << error << "\n";
        return 1;
    }
    decoder.setRequestedTime (0.5);
    for (int i = 0; i < 5000 && decoder.getLatestFrame() == nullptr; ++i)
        juce::Thread::sleep (1);

    host.set ("bar2_on", 1.0f);
    host.set ("bar3_on", 1.0f);
    host.set ("cc3_on", 1.0f);
    host.set ("cc4_bar", 1.0f);
    VideoViewMock view (host.tree, decoder);
    auto& canvas = view.canvas;
    const auto snapshot = runAnalysis (canvas);
    view.inspector.updateReadout (snapshot);
    view.ccMap.updateValues (snapshot);
    canvas.mouseMove (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { 756.0f * 0.9f, 426.0f * 0.5f },
                                        {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &canvas, &canvas, juce::Time(),
                                        { 0.0f, 0.0f }, juce::Time(), 0, false));
    writePng (crv::testing::paintToImage (canvas), folder.getChildFile ("canvas.png"));
    writePng (crv::testing::paintToImage (view), folder.getChildFile ("view.png"));

    crv::ui::VideoCanvas empty (host.tree, decoder);
    empty.setBounds (0, 0, 756, 426);
    decoder.close();
    empty.update (crv::AnalysisSnapshot());
    writePng (crv::testing::paintToImage (empty), folder.getChildFile ("canvas-empty.png"));
    empty.fileDragEnter ({ clip.getFullPathName() }, 10, 10);
    writePng (crv::testing::paintToImage (empty), folder.getChildFile ("canvas-drag.png"));
    std::cout << "written to " << folder.getFullPathName() << "\n";
    return 0;
}
