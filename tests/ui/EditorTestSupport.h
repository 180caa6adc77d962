#pragma once

// What the editor tests share: a processor with its editor whose alert boxes and file dialogs are
// caught instead of shown, media written at test time, and the editor's clock turned by hand.

#include "CorvaluneEditor.h"
#include "LookTestSupport.h"
#include "ProcessorTestSupport.h"
#include "RepaintRecorder.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace crv::ui::testing
{
// Media made once per test program: a 64x36 clip of 2 s at 25 fps with a soundtrack, with FFmpeg.
struct EditorMedia
{
    juce::File video;      // clip.mp4
    juce::File longNamed;  // the same clip under a long name
    juce::File sample;     // loop.take2.wav, 0.5 s stereo
    juce::File ogg;        // tone.ogg, Ogg Vorbis
    juce::File brokenVideo, brokenAudio, text, missing;
    juce::File noPicture; // no-picture.mp4: the clip's header whole, its coded data cut in the first frame
    bool ok = false;
};

// A copy of the clip with its index in front and its coded data cut 72 bytes in, inside the first
// frame: it opens, and no picture can be decoded from it.
inline bool cutInsideTheFirstFrame (const juce::File& clip, const juce::File& target)
{
    const auto whole = target.getSiblingFile ("faststart-" + target.getFileName());
    if (! crv::testing::runFfmpeg (
            { "-i", clip.getFullPathName(), "-c", "copy", "-movflags", "+faststart", whole.getFullPathName() }))
        return false;
    juce::MemoryBlock bytes;
    whole.loadFileAsData (bytes);
    const auto* data = static_cast<const char*> (bytes.getData());
    for (size_t i = 4; i + 4 <= bytes.getSize(); ++i)
        if (std::memcmp (data + i, "mdat", 4) == 0)
            return target.replaceWithData (data, i + 68);
    return false;
}

inline const EditorMedia& editorMedia()
{
    static const crv::testing::TempFolder folder ("corvalune-editor-media");
    static const EditorMedia media = []
    {
        EditorMedia m;
        m.video = folder["clip.mp4"];
        m.longNamed = folder["a harbour at dusk filmed from the old lighthouse steps.mp4"];
        m.sample = folder["loop.take2.wav"];
        m.ogg = folder["tone.ogg"];
        m.brokenVideo = folder["broken.mp4"];
        m.brokenAudio = folder["broken.wav"];
        m.text = folder["notes.txt"];
        m.missing = folder["gone.wav"];
        m.noPicture = folder["no-picture.mp4"];

        const auto tone = [] (int, juce::int64 frame) { return 0.3f * std::sin (0.05f * static_cast<float> (frame)); };
        juce::OggVorbisAudioFormat vorbis;
        m.ok = crv::testing::runFfmpeg ({ "-f", "lavfi", "-i", "testsrc2=s=64x36:r=25:d=2", "-f", "lavfi", "-i",
                                          "sine=f=440:d=2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                                          "yuv420p", "-c:a", "aac", "-shortest", m.video.getFullPathName() })
               && m.video.copyFileTo (m.longNamed) && crv::testing::writeWav (m.sample, 48000.0, 2, 24000, tone)
               && crv::testing::writeAudio (m.ogg, vorbis, 44100.0, 2, 22050, tone)
               && m.brokenVideo.replaceWithText ("this is no video at all")
               && m.brokenAudio.replaceWithText ("RIFF and then nothing that a WAV reader wants")
               && m.text.replaceWithText ("just words") && cutInsideTheFirstFrame (m.video, m.noPicture);
        return m;
    }();
    return media;
}

// A processor and its editor, as a host holds them; messages and dialogs are caught.
struct EditorRig
{
    struct Question
    {
        juce::String text;
        std::function<void (bool)> answer;
    };

    struct Dialog
    {
        CorvaluneEditor::ChooserRequest request;
        CorvaluneEditor::ChooserResult deliver;
    };

    EditorRig() { open(); }

    void open()
    {
        editor.reset (static_cast<CorvaluneEditor*> (processor.createEditor()));
        // The tests turn the editor's clock by hand, so that one tick() is one refresh however
        // slowly the machine runs; the editor's own timer would add ticks of its own.
        editor->stopTimer();
        editor->messageSink = [this] (const juce::String& m) { messages.add (m); };
        editor->questionSink = [this] (const juce::String& q, std::function<void (bool)> answer)
        { questions.push_back ({ q, std::move (answer) }); };
        editor->chooserLauncher = [this] (const CorvaluneEditor::ChooserRequest& r, CorvaluneEditor::ChooserResult d)
        { dialogs.push_back ({ r, std::move (d) }); };
    }

    // One tick of the editor's 30 Hz clock, after the analyser has had time for a pass or more.
    void tick (int waitMs = 35)
    {
        crv::testing::runMessageLoop (waitMs);
        editor->tick();
    }

    // Opens a video and waits until its frames are being analysed.
    bool loadVideo (const juce::File& file)
    {
        editor->loadFile (file, false);
        return crv::testing::runUntil (
            [this]
            {
                crv::AnalysisSnapshot s;
                processor.getVideoAnalyzer().copyLatestSnapshot (s);
                return s.hasFrame && s.frameTime > 0.0;
            },
            20000);
    }

    // Switches a bar on where it stands still (0-based bar), for the canvas to draw and hit.
    void placeBar (int bar, float x, float y, float angle, float length)
    {
        const auto id = [bar] (const char* name) { return crv::barParamId (bar, name); };
        for (auto [name, value] : { std::pair { "on", 1.0f }, { "x", x }, { "y", y }, { "angle", angle },
                                    { "length", length }, { "sweep", 0.0f } })
            crv::testing::setParameter (processor, id (name), value);
    }

    // Plays the clip freely and lets the editor show two analyses of it.
    bool playAndShow (const juce::File& video)
    {
        crv::testing::setParameter (processor, "video_sync", 1.0f);
        if (! loadVideo (video))
            return false;
        tick();
        tick();
        return true;
    }

    CorvaluneProcessor processor;
    std::unique_ptr<CorvaluneEditor> editor;
    juce::StringArray messages;
    std::vector<Question> questions;
    std::vector<Dialog> dialogs;
};

using crv::testing::RepaintRecorder;
} // namespace crv::ui::testing
