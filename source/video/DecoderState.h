#pragma once

// The decoding thread's private state. While the thread runs only the thread touches it; open
// writes it before starting the thread and close after stopping it, so it needs no lock.

#include "FrameConversion.h"
#include "VideoFrame.h"

namespace crv
{

struct DecoderState
{
    juce::File file; // empty: nothing to decode
    double duration = 0.0;
    double frameDuration = 1.0 / 30.0; // stands in for a sample without a duration
    int rotation = 0;                  // 0, 90, 180 or 270, clockwise
    ComRef<IMFSourceReader> reader;
    VideoFormat format;
    double spanStart = -1e9, spanEnd = -1e9; // the video time the latest decoded sample covers
    bool needsReopen = true;
    std::vector<std::uint32_t> rotateScratch;
    std::vector<std::uint32_t> columnSums;
    std::vector<std::int32_t> columnBounds;
};

// Fills frame from a decoded sample with the state's format and rotation. Returns an empty string,
// or an error sentence and leaves the frame untouched.
juce::String convertSample(IMFSample* sample, DecoderState& state, VideoFrame& frame);

} // namespace crv
