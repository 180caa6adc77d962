#include "VideoAnalyzer.h"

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
        const double now = juce::Time::getMillisecondCounterHiRes();
        const double dt = juce::jlimit(0.0, 0.1, (now - last) * 0.001);
        last = now;
        runPass(now, dt);
        const double elapsed = juce::Time::getMillisecondCounterHiRes() - now;
        wait(std::max(1, static_cast<int>(10.0 - elapsed)));
        if (threadShouldExit())
            return;
    }
}

void VideoAnalyzer::runPass(double nowMs, double dt)
{
    advanceVideoClock(nowMs, dt);
    analyseLatestFrame(nowMs, dt);
}

void VideoAnalyzer::advanceVideoClock(double nowMs, double dt)
{
    if (clockResetRequested.exchange(false))
        freeRunPosition = 0.0;

    double position = 0.0;
    if (readIndex(parameters.videoSync) == 0 && transport.valid.load())
    {
        hostSynced = true;
        const double age = nowMs - transport.stampMs.load();
        clockRunning = transport.playing.load() && age < hostStaleMs;
        position = transport.timeSeconds.load();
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
    decoder.setRequestedTime(t);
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

void VideoAnalyzer::publishSnapshot()
{
    {
        const std::lock_guard<std::mutex> lock(uiSnapshotLock);
        uiSnapshot = snapshots[writeIndex];
    }
    writeIndex = sharedIndex.exchange(writeIndex | 4) & 3;
}

} // namespace crv
