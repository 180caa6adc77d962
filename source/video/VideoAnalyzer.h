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
//
// Exports. A host that renders offline runs the blocks as fast as it can, so passes on the wall
// clock would fall behind the audio. While the processor renders non-realtime, the analyser
// thread stops its own passes and runs, on the audio clock, the passes playback would have run:
// - before each block the audio thread posts the block's start and host position
//   (followOfflineBlock) and waits, bounded, until the analyser thread has run the passes due
//   since the block before: one every pass interval of audio, half an interval off the first
//   block's start (where playback's passes fall on average), each with the host position of the
//   block before and the audio time since it, as playback's passes have it;
// - in playback a pass analyses the frame the decoder delivered for the pass before, which is
//   about how long decoding takes; so a pass here waits, bounded, until the decoder has settled on
//   the previous pass's request, analyses that frame and then requests its own time. The first
//   block of a render runs one pass at its own time, which requests and waits for its own frame;
// - the passes see audio time only, so a render gives the same analyses however fast the machine
//   is. A decoder that misses the bound is not waited for again until it has caught up: the
//   passes go on with the newest frame, as in real time.
// The analyser's state stays the analyser thread's alone, and real-time passes run as before.

#include "AnalysisSnapshot.h"
#include "BarAnalysis.h"
#include "VideoDecoder.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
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

    // One block of an offline render, as the audio thread posts it before the block.
    struct OfflineBlock
    {
        std::uint64_t render = 0; // a new number starts a new render: its clock starts at this block
        double startMs = 0.0;     // audio time of the block's start since the render began
        HostPosition host;        // the transport the block read; its stamp is not used
    };

    // Audio thread, non-realtime processing only: runs the passes due before the block and waits
    // for them, at most offlineBlockWaitMs. False when it gave up; the block then goes on with the
    // newest analysis.
    bool followOfflineBlock(const OfflineBlock& block);
    // Audio thread: processing is real-time again; the analyser resumes its own passes.
    void endOffline();

    // One pass: the clock, the frame and the publication. The thread runs it about every 10 ms;
    // tests run it directly (with the thread not started) to inject time and pass intervals.
    void runPass(double nowMs, double dt);

    static constexpr double passIntervalMs = 10.0;
    static constexpr double hostStaleMs = 250.0;
    // Exports: how long a pass waits for its frame (a seek in a 4K file through a second or two
    // without key frames takes about that long, more on a loaded machine), and how long a block
    // waits for its passes (those of a block wait for one frame each when the decoder keeps up).
    static constexpr int frameWaitMs = 5000;
    static constexpr int offlineBlockWaitMs = frameWaitMs + 1000;
    // The name the system shows for the analyser thread (Linux keeps 15 bytes).
    static constexpr const char* systemThreadName = "Crvl Analyzer";
    static constexpr double motionReferenceMs = 150.0;

private:
    void run() override;
    void advanceVideoClock(double nowMs, double dt, const HostPosition& host);
    void analyseLatestFrame(double nowMs, double dt);
    void publishSnapshot();
    void serveOfflineBlocks();
    void runOfflinePasses(const OfflineBlock& block);
    void runOfflinePass(double nowMs);
    void awaitRequestedFrame();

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

    // Exports. offlineMode: the audio thread writes, the analyser thread reads. The audio thread
    // posts a block under offlineLock and waits on offlineChanged until the analyser thread has
    // served it.
    std::atomic<bool> offlineMode{false};
    std::mutex offlineLock;
    std::condition_variable offlineChanged;
    OfflineBlock postedBlock;                         // offlineLock
    std::uint64_t blocksPosted = 0, blocksServed = 0; // offlineLock
    // Analyser thread only: the render's clock and its requests to the decoder.
    std::uint64_t offlineRender = 0;
    double offlineFirstPassMs = 0.0; // audio time, as all the render's times
    std::int64_t offlinePasses = 0;  // run since offlineFirstPassMs
    double lastOfflinePassMs = 0.0;
    HostPosition offlineHost;        // of the last block served, stamped at its start
    std::uint64_t frameTicket = 0;   // the decoder request the next pass analyses; 0 for none
    std::uint64_t stalledTicket = 0; // the request the decoder missed the bound for; 0 for none

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VideoAnalyzer)
};

} // namespace crv
