#include "HeaderTexts.h"

#include "GranularGeometry.h"

namespace crv::ui::HeaderTexts
{
juce::String separator() { return juce::String (juce::CharPointer_UTF8 ("  \xc2\xb7  ")); }

juce::String formatTime (double seconds)
{
    const double s = seconds > 0.0 ? seconds : 0.0; // NaN fails the comparison too
    int minutes = static_cast<int> (s / 60.0);
    auto rest = juce::String::formatted ("%05.2f", s - minutes * 60.0);
    // Just under a whole minute the seconds round up to 60.00: carry them into the minutes.
    if (rest.startsWith ("60"))
    {
        ++minutes;
        rest = "00.00";
    }
    return juce::String::formatted ("%02d:", minutes) + rest;
}

namespace
{
juce::String troubleText (Trouble trouble)
{
    switch (trouble)
    {
        case Trouble::couldNotOpen:
            return "Could not be opened";
        case Trouble::noPicture:
            return "No picture";
        case Trouble::none:
        case Trouble::notFound:
            break;
    }
    return "File not found";
}
} // namespace

ChipText videoChip (const VideoInfo& info, const juce::File& videoFile, Trouble trouble)
{
    if (info.hasVideo && trouble == Trouble::noPicture)
        return { videoFile.getFileNameWithoutExtension(), troubleText (trouble) };
    if (info.hasVideo)
        return { videoFile.getFileNameWithoutExtension(),
                 juce::String (info.videoWidth) + juce::String (juce::CharPointer_UTF8 ("\xc3\x97"))
                     + juce::String (info.videoHeight) + separator() + juce::String (info.frameRate, 2) + " fps"
                     + separator() + juce::String (info.durationSeconds, 1) + " s" };
    if (videoFile != juce::File())
        return { videoFile.getFileNameWithoutExtension(), troubleText (trouble) };
    return { "Load video", "MP4" + separator() + "MOV" + separator() + "M4V" };
}

ChipText sampleChip (const juce::String& sampleName, const juce::File& failedFile, Trouble trouble)
{
    if (trouble != Trouble::none && failedFile != juce::File())
        return { sampleDisplayName (failedFile.getFileName()), troubleText (trouble) };
    if (sampleName.isEmpty())
        return { "Load sample", "WAV" + separator() + "AIFF" + separator() + "FLAC" };
    return { sampleDisplayName (sampleName), "Granular source" };
}

juce::String clockLabel (bool hostSynced, int syncChoice)
{
    if (hostSynced)
        return "Host sync";
    return syncChoice == 0 ? "Free run  (no host)" : "Free run";
}
} // namespace crv::ui::HeaderTexts
