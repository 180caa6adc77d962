// Bringing files into the system: the choosers behind the chips, dropped files, the preset
// dialogs and the alert boxes that report failures. All on the message thread; loading runs
// synchronously inside loadFile.

#include "CorvaluneEditor.h"

namespace
{
constexpr int openFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;

// Where a dialog starts for the file the processor holds: its folder, or the platform's default.
juce::File folderOf (const juce::File& file) { return file == juce::File() ? juce::File() : file.getParentDirectory(); }
} // namespace

void CorvaluneEditor::loadFile (const juce::File& file, bool asGranularSource)
{
    juce::String error;
    const bool video = crv::VideoDecoder::isVideoFile (file);
    const bool audio = CorvaluneProcessor::isSupportedAudioFile (file);

    if (asGranularSource && (video || audio))
    {
        if (! processorRef.loadSample (file, error))
            showMessage ("Could not use this file as granular source.\n" + error);
    }
    else if (video)
    {
        if (processorRef.loadVideo (file, error))
            watchedVideoOpen = processorRef.getVideoDecoder().getOpenCount();
        else
            showMessage ("Could not load the video.\n" + error);
    }
    else if (audio)
    {
        if (! processorRef.loadSample (file, error))
            showMessage ("Could not load the sample.\n" + error);
    }
    refreshHeader();
}

void CorvaluneEditor::reportVideoWithoutPicture()
{
    if (watchedVideoOpen == 0)
        return;
    const auto& decoder = processorRef.getVideoDecoder();
    if (decoder.getOpenCount() != watchedVideoOpen || ! decoder.getVideoInfo().hasVideo
        || decoder.getLatestFrame() != nullptr)
    {
        watchedVideoOpen = 0; // replaced, removed, or a picture came: nothing more to tell
        return;
    }
    if (decoder.hasNoPicture())
    {
        watchedVideoOpen = 0;
        showMessage ("Could not load the video.\n" + juce::String (crv::VideoDecoder::noPictureSentence));
    }
}

void CorvaluneEditor::showMessage (const juce::String& message)
{
    if (messageSink)
    {
        messageSink (message);
        return;
    }
    // With the editor as its component the box is made, and drawn, by the editor's look and feel.
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::NoIcon, "Corvalune", message, {}, this, nullptr);
}

void CorvaluneEditor::launchChooser (const ChooserRequest& request,
                                     std::function<void (CorvaluneEditor&, const juce::File&)> onResult)
{
    // Replacing the pointer deletes the previous dialog's chooser before the new one starts.
    chooser.reset();
    chooser = std::make_unique<juce::FileChooser> (request.title, request.start, request.patterns, true, false,
                                                   nullptr);

    // The answer may come after the editor is gone; then it is dropped.
    ChooserResult deliver = [safe = juce::Component::SafePointer<CorvaluneEditor> (this),
                             onResult = std::move (onResult)] (const juce::File& result)
    {
        if (auto* editor = safe.getComponent())
            onResult (*editor, result);
    };

    if (chooserLauncher)
        chooserLauncher (request, std::move (deliver));
    else
        chooser->launchAsync (request.flags, [deliver] (const juce::FileChooser& c) { deliver (c.getResult()); });
}

void CorvaluneEditor::chooseVideo()
{
    launchChooser ({ "Load a video", folderOf (processorRef.getVideoFile()), "*.mp4;*.mov;*.m4v", openFlags },
                   [] (CorvaluneEditor& editor, const juce::File& result)
                   {
                       if (result.existsAsFile())
                           editor.loadFile (result, false);
                   });
}

void CorvaluneEditor::chooseSample()
{
    launchChooser ({ "Load an audio sample", folderOf (processorRef.getSampleFile()),
                     "*.wav;*.aif;*.aiff;*.flac;*.caf;*.mp3;*.m4a;*.mp4;*.mov;*.m4v", openFlags },
                   [] (CorvaluneEditor& editor, const juce::File& result)
                   {
                       if (result.existsAsFile())
                           editor.loadFile (result, true);
                   });
}

void CorvaluneEditor::savePresetAs()
{
    const auto folder = CorvaluneProcessor::getPresetFolder();
    folder.createDirectory(); // a failure shows in the dialog itself

    const auto name = processorRef.presetName.isNotEmpty() ? processorRef.presetName : juce::String ("My preset");
    const auto extension = juce::String (CorvaluneProcessor::presetExtension);
    launchChooser ({ "Save preset", folder.getChildFile (name + extension), "*" + extension,
                     juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                         | juce::FileBrowserComponent::warnAboutOverwriting },
                   [extension] (CorvaluneEditor& editor, const juce::File& result)
                   {
                       if (result == juce::File())
                           return;
                       // The dialog asked before replacing the name typed; the extension may make
                       // it another file.
                       const auto file = result.withFileExtension (extension);
                       if (file != result && file.exists())
                           editor.confirmReplacing (file, [file] (CorvaluneEditor& e) { e.writePreset (file); });
                       else
                           editor.writePreset (file);
                   });
}

void CorvaluneEditor::writePreset (const juce::File& file)
{
    juce::String error;
    if (! processorRef.writePresetFile (file, error))
        showMessage ("Could not save the preset.\n" + error);
    refreshHeader();
}

void CorvaluneEditor::confirmReplacing (const juce::File& file, std::function<void (CorvaluneEditor&)> replace)
{
    const auto question = "\"" + file.getFileName() + "\" already exists.\nDo you want to replace it?";
    auto answer = [safe = juce::Component::SafePointer<CorvaluneEditor> (this), replace = std::move (replace)] (bool yes)
    {
        if (auto* editor = safe.getComponent(); editor != nullptr && yes)
            replace (*editor);
    };
    if (questionSink)
    {
        questionSink (question, std::move (answer));
        return;
    }
    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::NoIcon)
                                      .withTitle ("Corvalune")
                                      .withMessage (question)
                                      .withButton ("Replace")
                                      .withButton ("Cancel")
                                      .withAssociatedComponent (this),
                                  [answer = std::move (answer)] (int button) { answer (button == 1); });
}

void CorvaluneEditor::loadPreset (const juce::File& file)
{
    juce::String error;
    if (! processorRef.readPresetFile (file, error))
        showMessage ("Could not load the preset.\n" + error);
    refreshHeader();
}

void CorvaluneEditor::choosePresetToLoad()
{
    const auto folder = CorvaluneProcessor::getPresetFolder();
    launchChooser ({ "Load preset", folder.isDirectory() ? folder : juce::File(),
                     "*" + juce::String (CorvaluneProcessor::presetExtension), openFlags },
                   [] (CorvaluneEditor& editor, const juce::File& result)
                   {
                       if (result.existsAsFile())
                           editor.loadPreset (result);
                   });
}

void CorvaluneEditor::showPresetMenu()
{
    juce::PopupMenu menu;
    menu.addItem (savePresetItem, juce::String (juce::CharPointer_UTF8 ("Save preset\xe2\x80\xa6")));
    menu.addItem (loadPresetItem, juce::String (juce::CharPointer_UTF8 ("Load preset\xe2\x80\xa6")));
    presetMenu.show (std::move (menu), juce::PopupMenu::Options().withTargetComponent (&presetChip),
                     [safe = juce::Component::SafePointer<CorvaluneEditor> (this)] (int result)
                     {
                         if (auto* editor = safe.getComponent())
                             editor->applyPresetMenuResult (result);
                     });
}

void CorvaluneEditor::applyPresetMenuResult (int result)
{
    if (result == savePresetItem)
        savePresetAs();
    else if (result == loadPresetItem)
        choosePresetToLoad();
}
