#include "EditorTestSupport.h"

#include <atomic>
#include <thread>

namespace
{
using crv::ui::testing::EditorRig;
using crv::ui::testing::editorMedia;

// Audio blocks on a thread of their own, as a host plays them whatever the editor does.
class AudioBlocks
{
public:
    explicit AudioBlocks (CorvaluneProcessor& p) : processor (p)
    {
        processor.setPlayConfigDetails (2, 2, 48000.0, 512);
        processor.prepareToPlay (48000.0, 512);
        worker = std::thread ([this] { run(); });
    }
    ~AudioBlocks()
    {
        running = false;
        worker.join();
        processor.releaseResources();
    }

    std::atomic<int> blocks { 0 };

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        while (running)
        {
            buffer.clear();
            midi.clear();
            processor.processBlock (buffer, midi);
            ++blocks;
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    }

    CorvaluneProcessor& processor;
    std::atomic<bool> running { true };
    std::thread worker;
};

// Counts the change gestures a host would see.
struct GestureCounter : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++begun; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++ended; }
    int begun = 0, ended = 0;
};

TEST (EditorLifecycle, TwoHundredEditorsComeAndGoWhileAudioAndVideoRun)
{
    const auto& m = editorMedia();
    ASSERT_TRUE (m.ok);
    CorvaluneProcessor processor;
    crv::testing::setParameter (processor, "video_sync", 1.0f);
    crv::testing::setParameter (processor, "video_loop", 1.0f);
    crv::testing::setParameter (processor, "bar1_on", 1.0f);
    juce::String error;
    ASSERT_TRUE (processor.loadVideo (m.video, error)) << error;
    ASSERT_TRUE (processor.loadSample (m.sample, error)) << error;
    AudioBlocks audio (processor);

    for (int i = 0; i < 200; ++i)
    {
        processor.viewIndex = i % 2; // both views, in turn
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        auto& e = *static_cast<CorvaluneEditor*> (editor.get());
        ASSERT_EQ (e.getView(), i % 2);
        e.tick();
        if (i % 25 == 0)
        {
            crv::testing::runMessageLoop (40);
            e.tick();
            const auto image = e.createComponentSnapshot (e.getLocalBounds());
            EXPECT_TRUE (image.isValid());
        }
        crv::testing::runMessageLoop (1);
    }
    EXPECT_GT (audio.blocks.load(), 0);
    EXPECT_TRUE (processor.getVideoDecoder().getVideoInfo().hasVideo);
}

TEST (EditorLifecycle, TwoProcessorsWithEditorsKeepToThemselves)
{
    const auto& m = editorMedia();
    ASSERT_TRUE (m.ok);
    auto first = std::make_unique<EditorRig>();
    auto second = std::make_unique<EditorRig>();
    first->editor->loadFile (m.video, false);
    second->editor->loadFile (m.sample, false);
    second->editor->setView (1);
    for (int i = 0; i < 5; ++i)
    {
        first->tick (10);
        second->tick (10);
    }
    EXPECT_EQ (first->editor->getVideoChip().getTitle(), "clip");
    EXPECT_EQ (first->editor->getSampleChip().getTitle(), "Load sample");
    EXPECT_EQ (second->editor->getVideoChip().getTitle(), "Load video");
    EXPECT_EQ (second->editor->getSampleChip().getTitle(), "loop.take2");
    EXPECT_EQ (first->processor.viewIndex, 0);
    EXPECT_EQ (second->processor.viewIndex, 1);

    // Closed in the other order than opened, the first editor goes while the second still ticks.
    first->editor.reset();
    second->tick (10);
    second.reset();
    first.reset();
}

TEST (EditorLifecycle, ClosingInTheMiddleOfACanvasDragEndsItsGestures)
{
    const auto& m = editorMedia();
    ASSERT_TRUE (m.ok);
    EditorRig rig;
    rig.placeBar (0, 0.5f, 0.5f, 0.0f, 0.8f);
    ASSERT_TRUE (rig.playAndShow (m.video));

    auto& canvas = rig.editor->getCanvas();
    const auto video = canvas.getVideoBounds();
    const juce::Point<float> onTheBar (video.getX() + video.getWidth() * 0.3f, video.getCentreY());
    ASSERT_EQ (canvas.hitTestBars (onTheBar).bar, 0);

    GestureCounter gestures;
    rig.processor.addListener (&gestures);
    canvas.mouseDown (crv::ui::testing::mouseAt (canvas, onTheBar, crv::ui::testing::leftButton()));
    canvas.mouseDrag (crv::ui::testing::mouseAt (canvas, onTheBar.translated (20.0f, 10.0f),
                                                 crv::ui::testing::leftButton(), 1, true, onTheBar));
    EXPECT_GT (gestures.begun, 0);
    EXPECT_EQ (gestures.ended, 0) << "the drag is still going";

    rig.editor.reset(); // the host closes the window under the mouse
    EXPECT_EQ (gestures.ended, gestures.begun) << "a gesture left open would hold the host's automation";
    rig.processor.removeListener (&gestures);
}

TEST (EditorLifecycle, ClosingWhileAChooserIsOpen)
{
    const auto& m = editorMedia();
    ASSERT_TRUE (m.ok);
    EditorRig rig;
    rig.editor->chooseVideo();
    rig.editor->chooseSample();
    ASSERT_EQ (rig.dialogs.size(), 2u);
    rig.editor.reset();
    rig.dialogs[0].deliver (m.video);
    rig.dialogs[1].deliver (m.sample);
    EXPECT_EQ (rig.processor.getVideoFile(), juce::File());
    EXPECT_TRUE (rig.processor.getSampleName().isEmpty());

    // A new editor on the same processor works as the first did.
    rig.open();
    rig.editor->chooseVideo();
    rig.dialogs.back().deliver (m.video);
    EXPECT_EQ (rig.processor.getVideoFile(), m.video);
}
} // namespace
