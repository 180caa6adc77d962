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
    // Where reading on continues: the end of the last sample read since the last seek, carried
    // across passes so that a long way to the target is never started again from its key frame.
    double readPosition = -1e9;
    // The last seek: the time it asked for, and the time of the first sample it gave (-1e9 until
    // one came). No key frame lies between the two, which tells when seeking further on is useless.
    double seekTarget = -1e9, seekLanding = -1e9;
    // The last sample read and passed over since the last seek: shown when the stream ends before a
    // sample covers the target, so a request past the last frame shows the last frame.
    ComRef<IMFSample> lastPassedOver;
    double lastPassedOverTime = 0.0;
    std::vector<std::uint32_t> rotateScratch;
    std::vector<std::uint32_t> columnSums;
    std::vector<std::int32_t> columnBounds;
};

// Fills frame from a decoded sample with the state's format and rotation. Returns an empty string,
// or an error sentence and leaves the frame untouched.
juce::String convertSample(IMFSample* sample, DecoderState& state, VideoFrame& frame);

} // namespace crv
