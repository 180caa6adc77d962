#pragma once

// The video decoder: one video file turned into a stream of small ARGB frames close to the video
// time the analyser asks for.
//
// Threads:
// - message thread: open, close, getVideoInfo, getLatestFrame, the static helpers;
// - decoding thread ("Corvalune Video Decoder"): run; about every 4 ms it compares the requested
//   time with the span the newest frame covers, seeks or reads on to the sample that covers it,
//   converts it into a pooled frame and publishes it;
// - analyser thread: setRequestedTime, getDurationSeconds, getLatestFrame.
// The three mutexes are never held together, nor across a Media Foundation call or a conversion:
// each guards a copy or a pointer exchange only.
//
// Stopping: the decoding thread is never killed. Each open starts a new run (DecodingRun, in
// DecoderState.h) that holds the thread's state and a stop signal. close raises the signal, which
// the thread checks between its steps, the conversion between its rows and the stand-in reader
// inside its long calls (ReaderStopSignal.h), and waits up to stopLimitMs for the thread to end.
// A thread still busy then (a starved machine, a step nothing can interrupt) is left behind: close
// cuts it off from the decoder, so it publishes nothing more, and returns; the thread keeps its run
// and frees it when it ends. Frames already handed out stay valid, being shared. The destructor
// waits stragglerLimitMs more for threads left behind, since they run this module's code, and keeps
// the module loaded if one outlasts that too.

#include "VideoFrame.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

struct IMFSample;

namespace crv
{

struct DecoderState;
struct DecodingRun;

// What the decoder reports about the open video; all zero and false when none is open.
struct VideoInfo
{
    bool hasVideo = false;
    double durationSeconds = 0.0;        // 0 when the file gives none
    double frameRate = 0.0;              // 30 when the file gives none
    int frameWidth = 0, frameHeight = 0; // published frames: fitted to 640, then rotated
    int videoWidth = 0, videoHeight = 0; // the picture area, rotated
};

class VideoDecoder
{
public:
    VideoDecoder();
    ~VideoDecoder();

    // Message thread. Probes the file first and replaces the open video only once it opens: on
    // false, error holds one sentence and the video that was open plays on (a decoding thread that
    // cannot start is the exception, and leaves the decoder closed).
    bool open(const juce::File& file, juce::String& error);
    // Message thread. Stops the decoding thread (waiting up to stopLimitMs, then leaving it behind)
    // and forgets the video.
    void close();
    // Any thread: whether the decoding thread of the open video runs.
    bool isThreadRunning() const;

    VideoInfo getVideoInfo() const;
    juce::File getVideoFile() const;
    std::shared_ptr<VideoFrame> getLatestFrame() const;
    juce::String getLastError() const;

    // The open video gave no picture: its stream ended, or noPictureAfterSeconds passed, before a
    // frame could be shown. Recorded once as the last error; false again once a frame is published
    // or the video is closed.
    bool hasNoPicture() const { return noPicture.load(); }
    // How many videos have opened since construction (message thread): which open a report of no
    // picture belongs to.
    std::uint64_t getOpenCount() const noexcept { return openCount; }
    static constexpr const char* noPictureSentence = "No picture could be decoded from this file.";
    static constexpr double noPictureAfterSeconds = 5.0;

    // Analyser thread: the video time wanted on screen; the decoding thread only reads it.
    void setRequestedTime(double seconds);
    // Analyser thread, in exports: the same, waking the decoding thread at once; returns a ticket
    // for waitForFrame.
    std::uint64_t requestFrame(double seconds);
    // Analyser thread: true once the decoder has settled on the request of that ticket or a later
    // one (its latest frame is the one for that time, or it has none to give), and at once when no
    // decoding thread runs; false after timeoutMs.
    bool waitForFrame(std::uint64_t ticket, int timeoutMs) const;
    // The open video's duration (0 when closed); read once per analyser pass.
    double getDurationSeconds() const;

    static bool isVideoFile(const juce::File& file);

    // Message thread, blocking: the first audio stream as 1 or 2 channels of float, at most
    // maxSeconds long. On false, error holds one sentence and out and sampleRate are untouched.
    static bool extractAudioTrack(const juce::File& file, juce::AudioBuffer<float>& out, double& sampleRate,
                                  double maxSeconds, juce::String& error);

    static constexpr int framePoolSize = 8;
    static constexpr const char* threadName = "Corvalune Video Decoder";
    // The name the system shows for the decoding thread (Linux keeps 15 bytes).
    static constexpr const char* systemThreadName = "Crvl Decoder";
    static constexpr int stopLimitMs = 3000;
    static constexpr int stragglerLimitMs = 10000;

private:
    // The decoding thread's body. It reaches this decoder only through the run's owner.
    static void run(DecodingRun& decoding);

    void setLastError(const juce::String& sentence);
    static juce::String openForDecodingAt(DecoderState& s, double seconds);
    std::shared_ptr<VideoFrame> acquireFrame();
    void publishFrame(std::shared_ptr<VideoFrame>&& frame);
    // Converts and publishes a sample as the frame of that time; on a failed conversion records its
    // sentence. True when a frame was published.
    static bool showSample(DecodingRun& decoding, IMFSample* sample, double time, bool& errorShown);
    void markServed(std::uint64_t ticket);
    // No decoding thread runs any more: wakes waitForFrame's waiters. close(), and a run that ends
    // while still attached.
    void runEnded();

    std::shared_ptr<DecodingRun> current;                 // message thread; the open video's run
    std::vector<std::shared_ptr<DecodingRun>> leftBehind; // message thread; runs close() stopped waiting for
    // Signalled by close (message thread) and requestFrame (analyser thread), waited on by the
    // decoding thread in its rests; each run holds it too, so it outlives a thread left behind.
    const std::shared_ptr<juce::WaitableEvent> wake = std::make_shared<juce::WaitableEvent>();
    // Message thread sets it on open and clears it on close, a run that ends by itself clears it
    // (through its owner); any thread reads it.
    std::atomic<bool> threadRuns{false};

    mutable std::mutex infoLock;
    VideoInfo info;       // infoLock; written on the message thread, read by any thread
    juce::File videoFile; // infoLock

    mutable std::mutex errorLock;
    juce::String lastError; // errorLock; written by the decoding thread

    mutable std::mutex frameLock;
    std::shared_ptr<VideoFrame> latestFrame;            // frameLock
    std::vector<std::shared_ptr<VideoFrame>> framePool; // frameLock; at most framePoolSize
    std::uint64_t nextSequence = 1;                     // frameLock; never reset

    std::atomic<double> requestedTime{0.0}; // analyser thread writes, decoding thread reads (through its run)
    std::atomic<double> currentDuration{0.0}; // message thread writes, analyser thread reads
    // The decoding thread sets and clears it (through its run's owner); open (before the thread
    // starts) and close (once the thread stopped or was cut off) clear it; any thread reads it.
    std::atomic<bool> noPicture{false};
    std::uint64_t openCount = 0; // message thread

    // Requests that a waiter follows (requestFrame, waitForFrame).
    std::atomic<std::uint64_t> frameTicket{0}; // analyser thread writes, decoding thread reads
    mutable std::mutex servedLock;
    mutable std::condition_variable servedChanged;
    std::uint64_t servedTicket = 0; // servedLock; decoding thread writes, analyser thread waits for it

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VideoDecoder)
};

} // namespace crv
