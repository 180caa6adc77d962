// The built Corvalune.vst3's editor in a real window, opened the way a VST3 host opens it: the host
// asks the plug-in for its view and embeds it in a window of its own. Needs an X display with a
// window manager (run_with_window_manager.sh); audio blocks run on a thread of their own meanwhile.
// Its menus are opened with xdotool, as a user opens them, and their colours read off the screen.
//
// With CORVALUNE_EDITOR_PICTURE set, the capture of the editor is also written to that PNG file;
// CORVALUNE_PICTURE_VIDEO and CORVALUNE_PICTURE_SAMPLE then replace the test clip and sample.

#include "HostAudioThread.h"
#include "HostSession.h"
#include "HostWindow.h"
#include "TestSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace
{
using crv::hosttest::HostSession;
using crv::hosttest::HostWindow;

// The interface's palette, as the window shows it.
const juce::Colour bg { 0xFF111214 };
const juce::Colour panel { 0xFF17181B };
const juce::Colour menuBackground { 0xFF1C1D21 };

juce::String environment (const char* name)
{
    const char* value = std::getenv (name);
    return value != nullptr ? juce::String (value) : juce::String();
}

// The whole screen as ImageMagick's import sees it; none when import did not finish its file (a
// half-written PNG is no picture to read).
juce::Image captureScreen (const juce::File& file)
{
    file.deleteFile();
    juce::ChildProcess import;
    if (! import.start (juce::StringArray { "import", "-window", "root", file.getFullPathName() }))
        return {};
    if (! import.waitForProcessToFinish (120000))
    {
        import.kill();
        return {};
    }
    return import.getExitCode() == 0 ? juce::ImageFileFormat::loadFrom (file) : juce::Image();
}

// The screen taken again and again while the message loop runs, until it shows what is wanted or
// five minutes have passed (a starved machine); the last picture taken.
juce::Image captureScreenUntil (const juce::File& file, const std::function<bool (const juce::Image&)>& shows)
{
    const auto deadline = juce::Time::getMillisecondCounter() + 300000;
    juce::Image screen;
    do
    {
        crv::testing::runMessageLoop (200);
        screen = captureScreen (file);
    } while (! (screen.isValid() && shows (screen)) && juce::Time::getMillisecondCounter() < deadline);
    return screen;
}

::testing::AssertionResult near (juce::Colour actual, juce::Colour expected, int tolerance = 2)
{
    const bool ok = std::abs (actual.getRed() - expected.getRed()) <= tolerance
                    && std::abs (actual.getGreen() - expected.getGreen()) <= tolerance
                    && std::abs (actual.getBlue() - expected.getBlue()) <= tolerance;
    if (ok)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual.toDisplayString (false) << " is not "
                                         << expected.toDisplayString (false);
}

// The share of an area's pixels within a few steps of a colour.
double shareOf (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    int matching = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            matching += near (image.getPixelAt (x, y), colour) ? 1 : 0;
    return area.isEmpty() ? 0.0 : (double) matching / (double) (area.getWidth() * area.getHeight());
}

// Mouse and keys as the X server delivers them, from xdotool.
bool xdotool (juce::StringArray arguments)
{
    arguments.insert (0, "xdotool");
    juce::ChildProcess process;
    return process.start (arguments) && process.waitForProcessToFinish (120000) && process.getExitCode() == 0;
}

bool resizeAndSettle (juce::AudioProcessorEditor& editor, int w, int h, int expectedW, int expectedH)
{
    editor.setSize (w, h);
    return crv::testing::runUntil ([&] { return editor.getWidth() == expectedW && editor.getHeight() == expectedH; },
                                   30000);
}

TEST (Vst3EditorWindow, OpensResizesShowsThePictureAndClosesWhileBlocksRun)
{
    ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "no display";
    HostSession session (48000.0, 480);
    ASSERT_TRUE (session.loaded());
    ASSERT_TRUE (crv::hosttest::media().ok);

    const auto pictureVideo = environment ("CORVALUNE_PICTURE_VIDEO");
    const auto pictureSample = environment ("CORVALUNE_PICTURE_SAMPLE");
    const juce::File video = pictureVideo.isNotEmpty() ? juce::File (pictureVideo) : crv::hosttest::media().video;
    const juce::File sample = pictureSample.isNotEmpty() ? juce::File (pictureSample) : crv::hosttest::media().sample;
    // Free run, so that the clip plays without a host transport; two bars across the picture.
    ASSERT_TRUE (session.restoreWith (video, sample,
                                      { { "video_sync", 1.0f }, { "video_loop", 1.0f }, { "bar1_on", 1.0f },
                                        { "bar1_y", 0.25f }, { "bar2_on", 1.0f }, { "bar2_y", 0.75f } }));

    crv::hosttest::HostAudioThread audio (*session.plugin, 48000.0, 480);

    std::unique_ptr<juce::AudioProcessorEditor> editor (session.plugin->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    HostWindow window;
    window.setContentNonOwned (editor.get(), true);
    window.setTopLeftPosition (60, 60);
    window.setVisible (true);
    ASSERT_TRUE (crv::testing::runUntil ([&] { return editor->isShowing() && window.getPeer() != nullptr; }, 60000));

    // The view opens at its own size and the host may resize it, within its limits only.
    EXPECT_TRUE (crv::testing::runUntil ([&] { return editor->getWidth() == 1200 && editor->getHeight() == 800; }, 30000))
        << editor->getWidth() << "x" << editor->getHeight();
    EXPECT_TRUE (resizeAndSettle (*editor, 1500, 1000, 1500, 1000)) << editor->getWidth() << "x" << editor->getHeight();
    EXPECT_TRUE (resizeAndSettle (*editor, 2600, 1900, 2000, 1400)) << editor->getWidth() << "x" << editor->getHeight();
    EXPECT_TRUE (resizeAndSettle (*editor, 700, 500, 1100, 800)) << editor->getWidth() << "x" << editor->getHeight();
    EXPECT_TRUE (resizeAndSettle (*editor, 1200, 800, 1200, 800)) << editor->getWidth() << "x" << editor->getHeight();
    ASSERT_EQ (window.getContentComponent(), editor.get());
    EXPECT_GE (window.getWidth(), 1200) << "the host window follows its view";

    // Let the editor's clock draw the playing clip, then look at the screen: until the stage shows
    // the clip, however slowly the machine runs.
    const crv::testing::TempFolder folder ("corvalune-editor-window");
    const auto origin = editor->getScreenPosition();
    const auto stageShowsTheClip = [&] (const juce::Image& screen)
    {
        const auto c = screen.getPixelAt (origin.x + 14 + 378, origin.y + 56 + 320);
        return c.getGreen() < 40 && c.getRed() + c.getBlue() > 150;
    };
    const auto shot = captureScreenUntil (folder["screen.png"], stageShowsTheClip);
    ASSERT_TRUE (shot.isValid()) << "ImageMagick's import gave no picture";
    const auto pixel = [&] (int x, int y) { return shot.getPixelAt (origin.x + x, origin.y + y); };

    EXPECT_TRUE (near (pixel (600, 3), bg)) << "header band";
    EXPECT_TRUE (near (pixel (600, 795), bg)) << "bottom margin";
    EXPECT_TRUE (near (pixel (600, 781), panel)) << "bottom panel below its tabs";
    EXPECT_TRUE (near (pixel (20, 700), panel)) << "bottom panel at its left end";
    // The stage shows the clip: its lower half is a red-to-blue ramp, dimmed a little.
    const auto stage = pixel (14 + 378, 56 + 320);
    EXPECT_LT (stage.getGreen(), 40) << stage.toDisplayString (false);
    EXPECT_GT (stage.getRed() + stage.getBlue(), 150) << stage.toDisplayString (false);

    if (const auto picture = environment ("CORVALUNE_EDITOR_PICTURE"); picture.isNotEmpty())
    {
        const auto cut = shot.getClippedImage ({ origin.x, origin.y, 1200, 800 });
        juce::File (picture).deleteFile();
        juce::FileOutputStream out ((juce::File (picture)));
        juce::PNGImageFormat png;
        EXPECT_TRUE (out.openedOk() && png.writeImageToStream (cut, out)) << picture;
    }

    // Menus open in windows of their own, which must draw in the editor's look: a right-click on
    // the second bar and a click on the Presets chip, given as a user gives them, and the colour of
    // what opens, the menus' own 0xFF1C1D21 (JUCE's default look would be 0xFF323E44).
    const auto atEditor = [&] (juce::Point<int> p) { return origin + p; };
    const auto menuShowsAt = [&] (juce::Rectangle<int> area)
    {
        const auto isMenu = [&] (const juce::Image& screen)
        { return shareOf (screen, area.translated (origin.x, origin.y), menuBackground) > 0.6; };
        const auto screen = captureScreenUntil (folder["menu.png"], isMenu);
        return screen.isValid() && isMenu (screen);
    };
    const juce::Point<int> onBar2 (14 + 227, 56 + 319); // 0.3 across the picture, 0.75 down
    ASSERT_TRUE (xdotool ({ "mousemove", "--sync", juce::String (atEditor (onBar2).x), juce::String (atEditor (onBar2).y),
                            "click", "3" }));
    EXPECT_TRUE (menuShowsAt ({ onBar2.x + 6, onBar2.y + 6, 40, 14 })) << "the bar menu";
    ASSERT_TRUE (xdotool ({ "mousemove", "--sync", juce::String (atEditor ({ 600, 3 }).x), juce::String (atEditor ({ 600, 3 }).y),
                            "click", "1" }));
    // The preset chip ends where the transport block's 192 pixels begin: at 1200 - 14 - 192.
    const juce::Point<int> onPresets (994 - 20, 28);
    ASSERT_TRUE (xdotool ({ "mousemove", "--sync", juce::String (atEditor (onPresets).x), juce::String (atEditor (onPresets).y),
                            "click", "1" }));
    EXPECT_TRUE (menuShowsAt ({ onPresets.x - 10, 56, 30, 14 })) << "the preset menu";
    ASSERT_TRUE (xdotool ({ "mousemove", "--sync", juce::String (atEditor ({ 600, 3 }).x), juce::String (atEditor ({ 600, 3 }).y),
                            "click", "1" }));
    crv::testing::runMessageLoop (300);

    // Closing the window while blocks keep coming: the host takes the view away, then deletes it.
    const int blocksBeforeClose = audio.blocks.load();
    window.clearContentComponent();
    window.setVisible (false);
    editor.reset();
    crv::testing::runMessageLoop (300);

    // Open and close a few more times as a user toggling the window would.
    for (int i = 0; i < 5; ++i)
    {
        std::unique_ptr<juce::AudioProcessorEditor> again (session.plugin->createEditorIfNeeded());
        ASSERT_NE (again, nullptr);
        window.setContentNonOwned (again.get(), true);
        window.setVisible (true);
        crv::testing::runMessageLoop (150);
        window.clearContentComponent();
        window.setVisible (false);
        again.reset();
    }
    EXPECT_TRUE (crv::testing::runUntil ([&] { return audio.blocks.load() > blocksBeforeClose + 10; }, 60000))
        << "the audio thread stalled";
    audio.stop();
}
} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
