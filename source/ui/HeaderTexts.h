#pragma once

// The texts the editor's header shows, worked out from what the processor and the analysis
// report: the chips' two lines, the clock-state label and the transport times.

#include "VideoDecoder.h"

#include <juce_core/juce_core.h>

namespace crv::ui::HeaderTexts
{
struct ChipText
{
    juce::String title, subtitle;
};

// "mm:ss.ss"; a negative or NaN time reads as 0.
juce::String formatTime (double seconds);

// Why the file that a chip names is not in use.
enum class Trouble
{
    none,
    notFound,     // missing, or no file at all
    couldNotOpen, // there, but it did not open
    noPicture     // open, but no frame could be decoded
};

// The video chip: what the decoder reports first, then the file the processor holds and why it
// is not playing.
ChipText videoChip (const VideoInfo& info, const juce::File& videoFile, Trouble trouble = Trouble::none);

// The grain-source chip, from the processor's sample name (empty before the first load); a grain
// source that a restore named and could not load is shown in its place, with its trouble.
ChipText sampleChip (const juce::String& sampleName, const juce::File& failedFile = {},
                     Trouble trouble = Trouble::none);

// The label under the transport times. syncChoice is "video_sync" rounded (0 Host Timeline).
juce::String clockLabel (bool hostSynced, int syncChoice);

// The separator between chip subtitle items: two spaces, a middle dot, two spaces.
juce::String separator();
} // namespace crv::ui::HeaderTexts
