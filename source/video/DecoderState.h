#pragma once

// The decoding thread's private state, and the run of the thread that holds it. Only the thread
// touches the state (open fills it before starting the thread), so it needs no lock; the stop
// signal is its one member that other threads touch.

#include "FrameConversion.h"
#include "VideoFrame.h"

#include <mutex>

namespace crv
{

class VideoDecoder;

struct DecoderState
{
    // Raised by the message thread to stop the run; read by the decoding thread, the conversion
    // and the decoding reader, which receives it when it is made.
    ComRef<ReaderStopSignal> stop;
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

// One run of the decoding thread: its state and what it shares with the decoder that started it.
// The decoder and the thread both hold it. When close() stops waiting for the thread, it cuts the
// thread off from the decoder and lets go, so the thread is left the only holder and frees the run
// (and the state in it) when it ends; a later open() starts a new run of its own.
struct DecodingRun
{
    DecoderState state;                 // decoding thread; open fills it before the start
    std::shared_ptr<juce::WaitableEvent> wake; // the decoder's: cuts the thread's rests short
    juce::WaitableEvent finished{true}; // decoding thread signals once it holds no Media Foundation
                                        // object and will not reach the decoder again
    std::mutex ownerLock;               // taken before any of the decoder's own locks, held briefly
    VideoDecoder* owner = nullptr;      // ownerLock; set by open, cleared by close when it leaves
                                        // the thread behind; the thread reaches the decoder only
                                        // through it
};

// Fills frame from a decoded sample with the state's format and rotation. Returns an empty string,
// or an error sentence and leaves the frame untouched.
juce::String convertSample(IMFSample* sample, DecoderState& state, VideoFrame& frame);

} // namespace crv
