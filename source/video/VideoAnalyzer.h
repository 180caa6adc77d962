#pragma once

// The video analyser: on its own thread, about every 10 ms, it advances the video clock (host
// timeline or free run) and tells the decoder which time to decode, takes the newest frame,
// measures the four scan bars, averages them into the All-Bars features and publishes one
// AnalysisSnapshot.
//
// Hand-over:
// - to the audio thread through a lock-free three-slot exchange on one atomic word: the analyser
//   owns the slot writeIndex names, the audio thread the one audioReadIndex names, and the third
//   sits in sharedIndex (bit 4 marks it fresh). Each side swaps its slot with the shared one, so
//   neither waits and the large record is never copied;
// - to the editor through a whole-record copy under uiSnapshotLock, 30 times a second.

#include "AnalysisSnapshot.h"
#include "BarAnalysis.h"
#include "VideoDecoder.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace crv
{

class VideoAnalyzer : public juce::Thread
{
public:
    VideoAnalyzer(VideoDecoder& decoder, const ParameterRefs& parameters, const TransportInfo& transport);
    ~VideoAnalyzer() override;

    // Message thread.
    void start();
    void stop(); // waits up to 2 s
    void requestClockReset();
    void copyLatestSnapshot(AnalysisSnapshot& dest) const;

    // Audio thread only, once per block: the newest analysis (isNew) or the same record as before.
    // The record stays unchanged until the next call.
    const AnalysisSnapshot& acquireAudioSnapshot(bool& isNew);

    // One pass: the clock, the frame and the publication. The thread runs it about every 10 ms;
    // tests run it directly (with the thread not started) to inject time and pass intervals.
    void runPass(double nowMs, double dt);

    static constexpr double hostStaleMs = 250.0;
    // The name the system shows for the analyser thread (Linux keeps 15 bytes).
    static constexpr const char* systemThreadName = "Crvl Analyzer";
    static constexpr double motionReferenceMs = 150.0;

private:
    void run() override;
    void advanceVideoClock(double nowMs, double dt);
    void analyseLatestFrame(double nowMs, double dt);
    void publishSnapshot();

    VideoDecoder& decoder;
    const ParameterRefs& parameters;
    const TransportInfo& transport;

    AnalysisSnapshot snapshots[3];
    int writeIndex = 0;              // analyser thread only
    int audioReadIndex = 1;          // audio thread only
    std::atomic<int> sharedIndex{2}; // both: low two bits a slot, bit value 4 the fresh mark

    mutable std::mutex uiSnapshotLock;
    AnalysisSnapshot uiSnapshot; // uiSnapshotLock; analyser writes, message thread copies

    // Analyser thread only.
    std::uint64_t analysisCounter = 0;
    double freeRunPosition = 0;
    double clockPosition = 0, videoTime = 0;
    bool clockRunning = false, hostSynced = false;
    std::shared_ptr<VideoFrame> currentFrame, previousFrame;
    std::uint64_t lastFrameSequence = 0;
    double frameArrivalMs = 0;
    BarTracker barTrackers[numBars];

    std::atomic<bool> clockResetRequested{false}; // message thread sets, analyser thread takes

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VideoAnalyzer)
};

} // namespace crv
