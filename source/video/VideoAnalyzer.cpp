#include "VideoAnalyzer.h"

#include <chrono>
#include <cmath>

namespace crv
{

VideoAnalyzer::VideoAnalyzer(VideoDecoder& videoDecoder, const ParameterRefs& parameterRefs,
                             const TransportInfo& transportInfo)
    : juce::Thread("Corvalune Video Analyzer"), decoder(videoDecoder), parameters(parameterRefs),
      transport(transportInfo)
{
}

VideoAnalyzer::~VideoAnalyzer()
{
    stopThread(2000);
    currentFrame.reset();
    previousFrame.reset();
}

void VideoAnalyzer::start() { startThread(juce::Thread::Priority::normal); }

void VideoAnalyzer::stop() { stopThread(2000); }

void VideoAnalyzer::requestClockReset() { clockResetRequested.store(true); }

void VideoAnalyzer::copyLatestSnapshot(AnalysisSnapshot& dest) const
{
    const std::lock_guard<std::mutex> lock(uiSnapshotLock);
    dest = uiSnapshot;
}

const AnalysisSnapshot& VideoAnalyzer::acquireAudioSnapshot(bool& isNew)
{
    isNew = (sharedIndex.load() & 4) != 0;
    if (isNew)
        audioReadIndex = sharedIndex.exchange(audioReadIndex) & 3;
    return snapshots[audioReadIndex];
}

void VideoAnalyzer::run()
{
#if JUCE_LINUX || JUCE_BSD
    // The system ignores a thread name longer than 15 bytes.
    juce::Thread::setCurrentThreadName(systemThreadName);
#endif
    double last = juce::Time::getMillisecondCounterHiRes();
    if (threadShouldExit())
        return;
    for (;;)
    {
        if (offlineMode.load())
        {
            serveOfflineBlocks();
            last = juce::Time::getMillisecondCounterHiRes();
        }
        else
        {
            const double now = juce::Time::getMillisecondCounterHiRes();
            const double dt = juce::jlimit(0.0, 0.1, (now - last) * 0.001);
            last = now;
            runPass(now, dt);
            const double elapsed = juce::Time::getMillisecondCounterHiRes() - now;
            wait(std::max(1, static_cast<int>(passIntervalMs - elapsed)));
        }
        if (threadShouldExit())
            return;
    }
}

void VideoAnalyzer::runPass(double nowMs, double dt)
{
    advanceVideoClock(nowMs, dt, readHostPosition(transport));
    decoder.setRequestedTime(videoTime);
    analyseLatestFrame(nowMs, dt);
}

void VideoAnalyzer::advanceVideoClock(double nowMs, double dt, const HostPosition& host)
{
    if (clockResetRequested.exchange(false))
        freeRunPosition = 0.0;

    double position = 0.0;
    if (readIndex(parameters.videoSync) == 0 && host.valid)
    {
        hostSynced = true;
        const double age = nowMs - host.stampMs;
        clockRunning = host.playing && age < hostStaleMs;
        position = host.timeSeconds;
        // Catch up for the time since the audio thread stored the transport, at most 100 ms.
        if (clockRunning)
            position += juce::jlimit(0.0, 100.0, age) * 0.001;
    }
    else
    {
        // The free position stands still while the host is followed, so Free Run resumes there.
        hostSynced = false;
        clockRunning = readSwitch(parameters.videoPlay);
        if (clockRunning)
            freeRunPosition += dt;
        position = freeRunPosition;
    }
    clockPosition = position;

    double t = static_cast<double>(readFloat(parameters.videoSpeed)) * clockPosition +
               static_cast<double>(readFloat(parameters.videoOffset));
    const double d = decoder.getDurationSeconds();
    if (d > 0.0)
    {
        if (readSwitch(parameters.videoLoop))
        {
            t = std::fmod(t, d);
            if (t < 0.0)
                t += d;
        }
        else
            t = juce::jlimit(0.0, d, t);
    }
    videoTime = t;
}

void VideoAnalyzer::analyseLatestFrame(double nowMs, double dt)
{
    auto latest = decoder.getLatestFrame();
    if (latest == nullptr)
    {
        currentFrame.reset();
        previousFrame.reset();
        lastFrameSequence = 0;
    }
    else if (latest->sequence != lastFrameSequence)
    {
        // A changed frame size gives no motion reference.
        if (currentFrame != nullptr && currentFrame->width == latest->width &&
            currentFrame->height == latest->height)
            previousFrame = std::move(currentFrame);
        else
            previousFrame.reset();
        currentFrame = std::move(latest);
        lastFrameSequence = currentFrame->sequence;
        frameArrivalMs = nowMs;
    }
    const VideoFrame* motionReference = previousFrame != nullptr && nowMs - frameArrivalMs < motionReferenceMs
                                            ? previousFrame.get()
                                            : nullptr;

    AnalysisSnapshot& s = snapshots[writeIndex];
    s.serial = ++analysisCounter;
    s.hasFrame = currentFrame != nullptr;
    s.clockRunning = clockRunning;
    s.hostSynced = hostSynced;
    s.clockPosition = clockPosition;
    s.videoTime = videoTime;
    s.frameTime = currentFrame != nullptr ? currentFrame->time : 0.0;

    for (int bar = 0; bar < numBars; ++bar)
        analyseBar(parameters, bar, barTrackers[bar], clockPosition, currentFrame.get(), motionReference, dt,
                   s.bars[bar]);

    float sums[NumFeatures] = {};
    float hueCos = 0.0f, hueSin = 0.0f;
    int k = 0;
    for (const auto& bar : s.bars)
    {
        if (!bar.readoutValid)
            continue;
        ++k;
        for (int f = 0; f < NumFeatures; ++f)
            sums[f] += bar.features[f];
        const float w = bar.features[Saturation] + 0.001f;
        hueCos += std::cos(6.2831853f * bar.features[Hue]) * w;
        hueSin += std::sin(6.2831853f * bar.features[Hue]) * w;
    }
    for (int f = 0; f < NumFeatures; ++f)
        s.allBars[f] = k > 0 ? sums[f] / static_cast<float>(k) : 0.0f;
    if (k > 0)
    {
        s.allBars[Hue] = wrapHue(std::atan2(hueSin, hueCos) / 6.2831853f);
    }

    publishSnapshot();
}

// --- Exports ------------------------------------------------------------------------------------

bool VideoAnalyzer::followOfflineBlock(const OfflineBlock& block)
{
    if (!isThreadRunning())
        return false;
    if (!offlineMode.exchange(true))
        notify(); // out of a real-time pass's rest at once
    std::unique_lock<std::mutex> lock(offlineLock);
    postedBlock = block;
    const auto number = ++blocksPosted;
    offlineChanged.notify_all();
    return offlineChanged.wait_for(lock, std::chrono::milliseconds(offlineBlockWaitMs),
                                   [this, number] { return blocksServed >= number; });
}

void VideoAnalyzer::endOffline() { offlineMode.store(false); }

void VideoAnalyzer::serveOfflineBlocks()
{
    std::unique_lock<std::mutex> lock(offlineLock);
    while (!threadShouldExit())
    {
        if (blocksServed == blocksPosted)
        {
            // The audio thread leaves offline processing without a word (it takes no lock then).
            if (!offlineMode.load())
                return;
            offlineChanged.wait_for(lock, std::chrono::milliseconds(10));
            continue;
        }
        // A block posted while the one before was still being served replaces it.
        const OfflineBlock block = postedBlock;
        const auto number = blocksPosted;
        lock.unlock();
        runOfflinePasses(block);
        lock.lock();
        blocksServed = number;
        offlineChanged.notify_all();
    }
}

void VideoAnalyzer::runOfflinePasses(const OfflineBlock& block)
{
    if (block.render != offlineRender)
    {
        // The render's clock starts here, with a pass at this block's own time. It counts audio
        // time alone, so that a render's passes see the same times however fast it runs; the
        // frame on show arrived before it began, too long ago to be a motion reference. The
        // passes that follow fall half an interval off the blocks' starts, in the middle of where
        // playback's passes fall.
        offlineRender = block.render;
        frameArrivalMs = block.startMs - motionReferenceMs;
        offlineFirstPassMs = block.startMs + passIntervalMs * 0.5;
        offlinePasses = 0;
        frameTicket = 0;
        stalledTicket = 0;
        offlineHost = block.host;
        offlineHost.stampMs = block.startMs;
        lastOfflinePassMs = block.startMs - passIntervalMs;
        runOfflinePass(block.startMs);
        return;
    }
    // The passes playback runs while the previous block plays, with that block's host position.
    for (;;)
    {
        const double passMs = offlineFirstPassMs + static_cast<double>(offlinePasses) * passIntervalMs;
        if (passMs >= block.startMs || threadShouldExit())
            break;
        runOfflinePass(passMs);
        ++offlinePasses;
    }
    offlineHost = block.host;
    offlineHost.stampMs = block.startMs;
}

void VideoAnalyzer::runOfflinePass(double nowMs)
{
    const double dt = (nowMs - lastOfflinePassMs) * 0.001;
    lastOfflinePassMs = nowMs;
    advanceVideoClock(nowMs, dt, offlineHost);
    if (frameTicket == 0)
        frameTicket = decoder.requestFrame(videoTime);
    awaitRequestedFrame();
    analyseLatestFrame(nowMs, dt);
    // The next pass analyses the frame of this one's time.
    if (stalledTicket == 0)
        frameTicket = decoder.requestFrame(videoTime);
    else
        decoder.setRequestedTime(videoTime); // no ticket: it would wake a failing decoder each pass
}

void VideoAnalyzer::awaitRequestedFrame()
{
    if (stalledTicket != 0)
    {
        if (!decoder.waitForFrame(stalledTicket, 0))
            return;
        stalledTicket = 0;
    }
    const double deadline = juce::Time::getMillisecondCounterHiRes() + frameWaitMs;
    // In slices, so that stopping the thread never waits for the decoder.
    while (!decoder.waitForFrame(frameTicket, 10))
        if (threadShouldExit() || juce::Time::getMillisecondCounterHiRes() >= deadline)
        {
            stalledTicket = frameTicket;
            return;
        }
}

void VideoAnalyzer::publishSnapshot()
{
    {
        const std::lock_guard<std::mutex> lock(uiSnapshotLock);
        uiSnapshot = snapshots[writeIndex];
    }
    writeIndex = sharedIndex.exchange(writeIndex | 4) & 3;
}

} // namespace crv
