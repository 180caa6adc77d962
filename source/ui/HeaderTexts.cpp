#include "HeaderTexts.h"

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

ChipText videoChip (const VideoInfo& info, const juce::File& videoFile)
{
    if (info.hasVideo)
        return { videoFile.getFileNameWithoutExtension(),
                 juce::String (info.videoWidth) + juce::String (juce::CharPointer_UTF8 ("\xc3\x97"))
                     + juce::String (info.videoHeight) + separator() + juce::String (info.frameRate, 2) + " fps"
                     + separator() + juce::String (info.durationSeconds, 1) + " s" };
    if (videoFile != juce::File())
        return { videoFile.getFileNameWithoutExtension(), "File not found" };
    return { "Load video", "MP4" + separator() + "MOV" + separator() + "M4V" };
}

ChipText sampleChip (const juce::String& sampleName)
{
    if (sampleName.isEmpty())
        return { "Load sample", "WAV" + separator() + "AIFF" + separator() + "FLAC" };
    const auto title = sampleName.containsChar ('.') ? sampleName.upToLastOccurrenceOf (".", false, false) : sampleName;
    return { title, "Granular source" };
}

juce::String clockLabel (bool hostSynced, int syncChoice)
{
    if (hostSynced)
        return "Host sync";
    return syncChoice == 0 ? "Free run  (no host)" : "Free run";
}
} // namespace crv::ui::HeaderTexts
