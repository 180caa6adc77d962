#include "EditorTestSupport.h"

#include <cstdlib>

namespace
{
using crv::ui::testing::EditorRig;
using crv::ui::testing::editorMedia;

// A home of its own for the preset tests: the preset folder lives in the user's music folder.
class TemporaryHome
{
public:
    TemporaryHome() : previous (std::getenv ("HOME") != nullptr ? std::getenv ("HOME") : "")
    {
        setenv ("HOME", folder.get().getFullPathName().toRawUTF8(), 1);
    }
    ~TemporaryHome() { setenv ("HOME", previous.toRawUTF8(), 1); }

private:
    crv::testing::TempFolder folder { "corvalune-editor-home" };
    juce::String previous;
};

// What the processor itself says about a file, to check that the editor shows it after its own.
juce::String videoError (const juce::File& f)
{
    CorvaluneProcessor p;
    juce::String error;
    EXPECT_FALSE (p.loadVideo (f, error));
    return error;
}

juce::String sampleError (const juce::File& f)
{
    CorvaluneProcessor p;
    juce::String error;
    EXPECT_FALSE (p.loadSample (f, error));
    return error;
}

TEST (EditorDialogs, LoadFileRoutesByRoleAndReportsEachFailure)
{
    const auto& m = editorMedia();
    ASSERT_TRUE (m.ok);
    enum class Becomes
    {
        video,
        sample,
        nothing
    };
    const struct
    {
        const juce::File& file;
        bool asGranularSource;
        Becomes becomes;
        juce::String message; // empty: no message
    } cases[] = {
        { m.video, false, Becomes::video, {} },
        { m.video, true, Becomes::sample, {} },
        { m.sample, false, Becomes::sample, {} },
        { m.sample, true, Becomes::sample, {} },
        { m.ogg, false, Becomes::sample, {} },
        { m.ogg, true, Becomes::sample, {} },
        { m.text, false, Becomes::nothing, {} },
        { m.text, true, Becomes::nothing, {} },
        { m.brokenVideo, false, Becomes::nothing, "Could not load the video.\n" + videoError (m.brokenVideo) },
        { m.brokenVideo, true, Becomes::nothing,
          "Could not use this file as granular source.\n" + sampleError (m.brokenVideo) },
        { m.brokenAudio, false, Becomes::nothing, "Could not load the sample.\n" + sampleError (m.brokenAudio) },
        { m.brokenAudio, true, Becomes::nothing,
          "Could not use this file as granular source.\n" + sampleError (m.brokenAudio) },
        { m.missing, false, Becomes::nothing, "Could not load the sample.\nFile not found: " + m.missing.getFullPathName() },
        { m.missing, true, Becomes::nothing,
          "Could not use this file as granular source.\nFile not found: " + m.missing.getFullPathName() },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFileName() + (c.asGranularSource ? " as grain source" : " dropped on the canvas"));
        EditorRig rig;
        rig.editor->loadFile (c.file, c.asGranularSource);

        if (c.message.isEmpty())
            EXPECT_TRUE (rig.messages.isEmpty()) << rig.messages.joinIntoString ("|");
        else
        {
            ASSERT_EQ (rig.messages.size(), 1);
            EXPECT_EQ (rig.messages[0], c.message);
            EXPECT_GT (c.message.fromFirstOccurrenceOf ("\n", false, false).length(), 0) << "the processor's sentence";
        }
        const bool videoOpen = rig.processor.getVideoDecoder().getVideoInfo().hasVideo;
        EXPECT_EQ (videoOpen, c.becomes == Becomes::video);
        EXPECT_EQ (rig.processor.getSampleName().isNotEmpty(), c.becomes == Becomes::sample);
        if (c.becomes == Becomes::sample)
        {
            EXPECT_EQ (rig.processor.getSampleName(), c.file.getFileName());
        }
        // The header follows at once: a video shows its name, a failed one too.
        if (c.becomes == Becomes::video || (c.file == m.brokenVideo && ! c.asGranularSource))
            EXPECT_EQ (rig.editor->getVideoChip().getTitle(), c.file.getFileNameWithoutExtension());
        else
            EXPECT_EQ (rig.editor->getVideoChip().getTitle(), "Load video");
    }
}

TEST (EditorDialogs, FilesDroppedInTurnReplaceWhatTheirRoleHeld)
{
    const auto& m = editorMedia();
    ASSERT_TRUE (m.ok);
    EditorRig rig;
    rig.editor->loadFile (m.sample, false);
    rig.editor->loadFile (m.ogg, false);
    rig.editor->loadFile (m.brokenAudio, false);
    EXPECT_EQ (rig.processor.getSampleName(), "tone.ogg");
    EXPECT_EQ (rig.editor->getSampleChip().getTitle(), "tone");
    EXPECT_EQ (rig.messages.size(), 1);

    // A video given to the granular side becomes the grain source and leaves the video alone.
    rig.editor->loadFile (m.video, false);
    rig.editor->loadFile (m.longNamed, true);
    EXPECT_EQ (rig.processor.getVideoFile(), m.video);
    EXPECT_EQ (rig.processor.getSampleName(), m.longNamed.getFileName());
}

// A video that opens but gives no picture: the load seemed to succeed, so the alert comes once the
// decoder finds out, and only once; a video that plays brings none.
TEST (EditorDialogs, AVideoLoadedHereThatGivesNoPictureIsReportedOnce)
{
    const auto& m = editorMedia();
    ASSERT_TRUE (m.ok);
    EditorRig rig;
    rig.editor->loadFile (m.noPicture, false);
    EXPECT_TRUE (rig.messages.isEmpty()) << "the file did open";
    EXPECT_TRUE (crv::testing::runUntil (
        [&]
        {
            rig.editor->tick();
            return ! rig.messages.isEmpty();
        }));
    for (int i = 0; i < 10; ++i)
        rig.tick();
    ASSERT_EQ (rig.messages.size(), 1);
    EXPECT_EQ (rig.messages[0], "Could not load the video.\nNo picture could be decoded from this file.");
    EXPECT_EQ (rig.editor->getVideoChip().getTitle(), "no-picture");
    EXPECT_EQ (rig.editor->getVideoChip().getSubtitle(), "No picture");

    rig.messages.clear();
    ASSERT_TRUE (rig.playAndShow (m.video));
    for (int i = 0; i < 10; ++i)
        rig.tick();
    EXPECT_TRUE (rig.messages.isEmpty()) << rig.messages.joinIntoString ("|");
}

TEST (EditorDialogs, ChoosersAskWithTheirTitlesFoldersAndPatterns)
{
    const auto& m = editorMedia();
    ASSERT_TRUE (m.ok);
    EditorRig rig;
    constexpr int open = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;

    rig.editor->chooseVideo();
    rig.editor->chooseSample();
    ASSERT_EQ (rig.dialogs.size(), 2u);
    EXPECT_EQ (rig.dialogs[0].request.title, "Load a video");
    EXPECT_EQ (rig.dialogs[0].request.start, juce::File()) << "no video yet: the platform's folder";
    EXPECT_EQ (rig.dialogs[0].request.patterns, "*.mp4;*.mov;*.m4v");
    EXPECT_EQ (rig.dialogs[0].request.flags, open);
    EXPECT_EQ (rig.dialogs[1].request.title, "Load an audio sample");
    EXPECT_EQ (rig.dialogs[1].request.start, juce::File());
    EXPECT_EQ (rig.dialogs[1].request.patterns, "*.wav;*.aif;*.aiff;*.flac;*.caf;*.mp3;*.m4a;*.mp4;*.mov;*.m4v");
    EXPECT_EQ (rig.dialogs[1].request.flags, open);

    // Answers arrive later, each through its own dialog.
    rig.dialogs[0].deliver (m.video);
    rig.dialogs[1].deliver (m.sample);
    EXPECT_EQ (rig.processor.getVideoFile(), m.video);
    EXPECT_EQ (rig.processor.getSampleName(), "loop.take2.wav");

    rig.editor->chooseVideo();
    rig.editor->chooseSample();
    EXPECT_EQ (rig.dialogs[2].request.start, m.video.getParentDirectory());
    EXPECT_EQ (rig.dialogs[3].request.start, m.sample.getParentDirectory());

    // The sample chooser's answer is a grain source even when it is a video.
    rig.dialogs[3].deliver (m.longNamed);
    EXPECT_EQ (rig.processor.getVideoFile(), m.video);
    EXPECT_EQ (rig.processor.getSampleName(), m.longNamed.getFileName());
}

TEST (EditorDialogs, ClickingTheChipsOpensTheirDialogs)
{
    EditorRig rig;
    auto& videoChip = rig.editor->getVideoChip();
    auto& sampleChip = rig.editor->getSampleChip();
    crv::ui::testing::click (videoChip, videoChip.getLocalBounds().getCentre().toFloat());
    crv::ui::testing::click (sampleChip, sampleChip.getLocalBounds().getCentre().toFloat());
    ASSERT_EQ (rig.dialogs.size(), 2u);
    EXPECT_EQ (rig.dialogs[0].request.title, "Load a video");
    EXPECT_EQ (rig.dialogs[1].request.title, "Load an audio sample");
}

TEST (EditorDialogs, CancelledOrPointlessAnswersChangeNothing)
{
    const auto& m = editorMedia();
    ASSERT_TRUE (m.ok);
    EditorRig rig;
    rig.editor->loadFile (m.video, false);
    rig.editor->loadFile (m.sample, true);
    const auto videoTitle = rig.editor->getVideoChip().getTitle();
    const auto sampleTitle = rig.editor->getSampleChip().getTitle();

    rig.editor->chooseVideo();
    rig.editor->chooseSample();
    rig.dialogs[0].deliver (juce::File());
    rig.dialogs[1].deliver (juce::File());
    // A name typed for a file that is not there is no answer either.
    rig.editor->chooseVideo();
    rig.dialogs[2].deliver (m.missing);

    EXPECT_EQ (rig.processor.getVideoFile(), m.video);
    EXPECT_EQ (rig.processor.getSampleName(), "loop.take2.wav");
    EXPECT_EQ (rig.editor->getVideoChip().getTitle(), videoTitle);
    EXPECT_EQ (rig.editor->getSampleChip().getTitle(), sampleTitle);
    EXPECT_TRUE (rig.messages.isEmpty());
}

TEST (EditorDialogs, AnAnswerAfterTheEditorClosedIsDropped)
{
    const auto& m = editorMedia();
    ASSERT_TRUE (m.ok);
    EditorRig rig;
    rig.editor->chooseVideo();
    rig.editor->chooseSample();
    rig.editor.reset(); // the host closes the window while both dialogs are open

    rig.dialogs[0].deliver (m.video);
    rig.dialogs[1].deliver (m.sample);
    EXPECT_EQ (rig.processor.getVideoFile(), juce::File());
    EXPECT_TRUE (rig.processor.getSampleName().isEmpty());
    EXPECT_TRUE (rig.messages.isEmpty());
}

TEST (EditorDialogs, RemoveChipClearsTheVideo)
{
    const auto& m = editorMedia();
    ASSERT_TRUE (m.ok);
    EditorRig rig;
    rig.editor->loadFile (m.video, false);
    auto& remove = rig.editor->getRemoveVideoChip();
    ASSERT_TRUE (remove.isVisible());
    crv::ui::testing::click (remove, remove.getLocalBounds().getCentre().toFloat());
    EXPECT_FALSE (rig.processor.getVideoDecoder().getVideoInfo().hasVideo);
    EXPECT_EQ (rig.processor.getVideoFile(), juce::File());
    EXPECT_EQ (rig.editor->getVideoChip().getTitle(), "Load video");
    EXPECT_FALSE (remove.isVisible());
}

TEST (EditorDialogs, SavingAPresetProposesItsNameAndForcesTheExtension)
{
    const TemporaryHome home;
    const auto folder = CorvaluneProcessor::getPresetFolder();
    ASSERT_FALSE (folder.exists());
    EditorRig rig;

    rig.editor->applyPresetMenuResult (CorvaluneEditor::savePresetItem);
    ASSERT_EQ (rig.dialogs.size(), 1u);
    EXPECT_TRUE (folder.isDirectory()) << "the dialog opens in the preset folder, made when missing";
    EXPECT_EQ (rig.dialogs[0].request.title, "Save preset");
    EXPECT_EQ (rig.dialogs[0].request.start, folder.getChildFile ("My preset.crvpreset"));
    EXPECT_EQ (rig.dialogs[0].request.patterns, "*.crvpreset");
    EXPECT_EQ (rig.dialogs[0].request.flags, juce::FileBrowserComponent::saveMode
                                                 | juce::FileBrowserComponent::canSelectFiles
                                                 | juce::FileBrowserComponent::warnAboutOverwriting);

    crv::testing::setParameter (rig.processor, "gr_size", 333.0f);
    rig.dialogs[0].deliver (folder.getChildFile ("Bright.txt"));
    EXPECT_TRUE (folder.getChildFile ("Bright.crvpreset").existsAsFile());
    EXPECT_FALSE (folder.getChildFile ("Bright.txt").exists());
    EXPECT_EQ (rig.processor.presetName, "Bright");
    EXPECT_TRUE (rig.messages.isEmpty());

    rig.editor->savePresetAs();
    EXPECT_EQ (rig.dialogs[1].request.start, folder.getChildFile ("Bright.crvpreset"));
    rig.dialogs[1].deliver (juce::File()); // cancelled
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false).size(), 1);

    // A folder that cannot be written: the editor's sentence, then the processor's.
    rig.editor->savePresetAs();
    const auto unwritable = juce::File ("/proc/corvalune-no-such-folder/x.crvpreset");
    rig.dialogs[2].deliver (unwritable);
    ASSERT_EQ (rig.messages.size(), 1);
    EXPECT_EQ (rig.messages[0], "Could not save the preset.\nCould not save the preset to "
                                    + unwritable.getFullPathName() + ".");
}

TEST (EditorDialogs, SavingUnderAnotherExtensionAsksBeforeReplacingAPreset)
{
    // The dialog asks about the name typed; the file written is that name with ".crvpreset".
    const TemporaryHome home;
    const auto folder = CorvaluneProcessor::getPresetFolder();
    ASSERT_TRUE (folder.createDirectory());
    const auto bright = folder.getChildFile ("Bright.crvpreset");
    const juce::String before ("the preset as it was");

    struct Case
    {
        const char* typed;
        bool asked;
        bool answer;
        bool replaced;
    };
    const Case cases[] = {
        { "Bright", true, false, false },           { "Bright.txt", true, false, false },
        { "Bright.txt", true, true, true },         { "Bright.crvpreset", false, false, true }, // the dialog asked
        { "Bright.CRVPRESET", true, false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.typed) + (c.answer ? ", replace" : ", cancel"));
        ASSERT_TRUE (bright.replaceWithText (before));
        EditorRig rig;
        rig.editor->savePresetAs();
        ASSERT_EQ (rig.dialogs.size(), 1u);
        rig.dialogs[0].deliver (folder.getChildFile (c.typed));

        ASSERT_EQ (rig.questions.size(), c.asked ? 1u : 0u);
        if (c.asked)
        {
            EXPECT_EQ (rig.questions[0].text, "\"Bright.crvpreset\" already exists.\nDo you want to replace it?");
            EXPECT_EQ (bright.loadFileAsString(), before) << "replaced before the answer";
            rig.questions[0].answer (c.answer);
        }
        EXPECT_EQ (bright.loadFileAsString() != before, c.replaced);
        EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false).size(), 1);
        EXPECT_TRUE (rig.messages.isEmpty());
    }

    // A name that is free is written at once; an answer that comes after the editor closed is dropped.
    EditorRig rig;
    rig.editor->savePresetAs();
    rig.dialogs[0].deliver (folder.getChildFile ("Dark"));
    EXPECT_TRUE (rig.questions.empty());
    EXPECT_TRUE (folder.getChildFile ("Dark.crvpreset").existsAsFile());
    ASSERT_TRUE (bright.replaceWithText (before));
    rig.editor->savePresetAs();
    rig.dialogs[1].deliver (folder.getChildFile ("Bright"));
    ASSERT_EQ (rig.questions.size(), 1u);
    rig.editor.reset();
    rig.questions[0].answer (true);
    EXPECT_EQ (bright.loadFileAsString(), before);
}

TEST (EditorDialogs, LoadingAPresetGoesThroughItsChooser)
{
    const TemporaryHome home;
    const auto folder = CorvaluneProcessor::getPresetFolder();
    ASSERT_TRUE (folder.createDirectory());
    EditorRig rig;
    crv::testing::setParameter (rig.processor, "gr_size", 333.0f);
    juce::String error;
    ASSERT_TRUE (rig.processor.writePresetFile (folder.getChildFile ("Dark.crvpreset"), error)) << error;
    crv::testing::setParameter (rig.processor, "gr_size", 50.0f);
    rig.processor.presetName = {};

    rig.editor->applyPresetMenuResult (CorvaluneEditor::loadPresetItem);
    ASSERT_EQ (rig.dialogs.size(), 1u);
    EXPECT_EQ (rig.dialogs[0].request.title, "Load preset");
    EXPECT_EQ (rig.dialogs[0].request.start, folder);
    EXPECT_EQ (rig.dialogs[0].request.patterns, "*.crvpreset");
    rig.dialogs[0].deliver (folder.getChildFile ("Dark.crvpreset"));
    EXPECT_NEAR (crv::testing::rawValue (rig.processor, "gr_size"), 333.0f, 0.5f);
    EXPECT_EQ (rig.processor.presetName, "Dark");

    // A file that is no preset: one alert box with both sentences; the parameters stay.
    const auto bogus = folder.getChildFile ("Bogus.crvpreset");
    ASSERT_TRUE (bogus.replaceWithText ("<NotAPreset/>"));
    juce::String expected;
    {
        CorvaluneProcessor other;
        EXPECT_FALSE (other.readPresetFile (bogus, expected));
    }
    rig.editor->loadPreset (bogus);
    ASSERT_EQ (rig.messages.size(), 1);
    EXPECT_EQ (rig.messages[0], "Could not load the preset.\n" + expected);
    EXPECT_NEAR (crv::testing::rawValue (rig.processor, "gr_size"), 333.0f, 0.5f);

    rig.editor->applyPresetMenuResult (0); // the menu dismissed
    EXPECT_EQ (rig.dialogs.size(), 1u);
}
} // namespace
