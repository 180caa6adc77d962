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

// The video chip: what the decoder reports first, then the file the processor holds.
ChipText videoChip (const VideoInfo& info, const juce::File& videoFile);

// The grain-source chip, from the processor's sample name (empty before the first load).
ChipText sampleChip (const juce::String& sampleName);

// The label under the transport times. syncChoice is "video_sync" rounded (0 Host Timeline).
juce::String clockLabel (bool hostSynced, int syncChoice);

// The separator between chip subtitle items: two spaces, a middle dot, two spaces.
juce::String separator();
} // namespace crv::ui::HeaderTexts
