#include "VideoDecoder.h"

#include "DecoderState.h"
#include "RegularFile.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>

namespace crv
{

namespace
{
// Runs f on the run's decoder unless close() has cut the thread off from it; answers whether it ran.
// The owner lock keeps the decoder from going away meanwhile.
template <typename Function>
bool withOwner(DecodingRun& decoding, Function&& f)
{
    const std::lock_guard<std::mutex> lock(decoding.ownerLock);
    if (decoding.owner == nullptr)
        return false;
    f(*decoding.owner);
    return true;
}
} // namespace

VideoDecoder::VideoDecoder() { framePool.reserve(framePoolSize); }

VideoDecoder::~VideoDecoder()
{
    close();
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(stragglerLimitMs);
    for (const auto& decoding : leftBehind)
    {
        const auto now = juce::Time::getMillisecondCounter();
        if (!decoding->finished.wait(now < deadline ? static_cast<int>(deadline - now) : 0))
        {
            // It outlasted both waits. The host may unload this module once the plug-in is gone, and
            // the thread would then run unloaded code.
            platform::keepThisModuleLoaded();
            break;
        }
    }
}

// Goes by the extension alone; the content is first examined in open.
bool VideoDecoder::isVideoFile(const juce::File& file) { return file.hasFileExtension("mp4;mov;m4v"); }

namespace
{

// What the probe learns about a video that opens.
struct ProbedVideo
{
    VideoFormat format;
    NativeStreamInfo native;
};

// Probes the file with a reader of its own on the calling thread, touching no decoder. On false,
// error holds one sentence.
bool probeVideo(const juce::File& file, ProbedVideo& probed, juce::String& error)
{
    // A folder, a FIFO or a device is no file to play: a FIFO would block the reader for good.
    if (!platform::isRegularFile(file))
    {
        error = "File not found: " + file.getFullPathName();
        return false;
    }

    // The probe reader and its types are released before the session ends.
    const MediaFoundationSession session;
    if (!session.mediaFoundationStarted)
    {
        error = mediaFeaturePackSentence;
        return false;
    }

    HRESULT hr = S_OK;
    const auto probe = createSourceReader(file, true, hr);
    if (!probe)
    {
        error = describeHresult(hr, "Could not open the video file.");
        return false;
    }
    if (FAILED(selectOnlyStream(probe.get(), MF_SOURCE_READER_FIRST_VIDEO_STREAM)))
    {
        error = "The file contains no video track.";
        return false;
    }
    hr = configureVideoOutput(probe.get());
    if (FAILED(hr))
    {
        // Windows' decoders refuse a picture beyond their limit; say that, not which code they gave.
        int nativeWidth = 0, nativeHeight = 0;
        error = readNativeFrameSize(probe.get(), nativeWidth, nativeHeight) &&
                        !platform::pictureFitsDecoders(nativeWidth, nativeHeight)
                    ? describePictureTooLarge(nativeWidth, nativeHeight)
                    : describeHresult(hr, videoDecodeFailureText,
                                      codecNameOf(probe.get(), MF_SOURCE_READER_FIRST_VIDEO_STREAM));
        return false;
    }
    if (!readVideoFormat(probe.get(), probed.format))
    {
        error = "Could not read the video format.";
        return false;
    }
    // The size the decoder will deliver: a container may claim more or less than its stream holds.
    if (!platform::pictureFitsDecoders(probed.format.cropWidth, probed.format.cropHeight))
    {
        error = describePictureTooLarge(probed.format.cropWidth, probed.format.cropHeight);
        return false;
    }
    probed.native = probeNativeStream(probe.get());
    return true;
}

} // namespace

bool VideoDecoder::open(const juce::File& file, juce::String& error)
{
    // The video on show keeps playing while the new file is probed, and stays when it fails.
    ProbedVideo probed;
    if (!probeVideo(file, probed, error))
        return false;
    close();
    const auto& format = probed.format;
    const auto& native = probed.native;

    int fw = 0, fh = 0;
    fitFrameSize(format.cropWidth, format.cropHeight, fw, fh);
    const bool rotated = native.rotation == 90 || native.rotation == 270;

    auto next = std::make_shared<DecodingRun>();
    DecoderState& s = next->state;
    s.stop = ReaderStopSignal::create();
    s.file = file;
    s.duration =
        std::isfinite(native.durationSeconds) && native.durationSeconds > 0.0 ? native.durationSeconds : 0.0;
    s.frameDuration = native.frameRate > 0.0 ? 1.0 / native.frameRate : 1.0 / 30.0;
    s.rotation = native.rotation;
    next->wake = wake;
    next->owner = this;

    setLastError({});
    noPicture = false;
    ++openCount;

    {
        const std::lock_guard<std::mutex> lock(infoLock);
        info.hasVideo = true;
        info.durationSeconds = s.duration;
        info.frameRate = native.frameRate;
        info.frameWidth = rotated ? fh : fw;
        info.frameHeight = rotated ? fw : fh;
        info.videoWidth = rotated ? format.cropHeight : format.cropWidth;
        info.videoHeight = rotated ? format.cropWidth : format.cropHeight;
        videoFile = file;
    }
    currentDuration = s.duration;

    current = next;
    threadRuns = true;
    // The thread holds the run for as long as it runs, whatever becomes of this decoder.
    if (!juce::Thread::launch(juce::Thread::Priority::normal, [next] { run(*next); }))
    {
        current.reset();
        threadRuns = false;
        close();
        error = "Could not start the video decoder.";
        return false;
    }
    return true;
}

void VideoDecoder::close()
{
    if (current != nullptr)
    {
        current->state.stop->requestStop();
        wake->signal();
        if (!current->finished.wait(stopLimitMs))
        {
            // Still inside a step it cannot leave in time. Cut off from this decoder it publishes
            // nothing more; it keeps its run and frees it when it ends.
            {
                const std::lock_guard<std::mutex> lock(current->ownerLock);
                current->owner = nullptr;
            }
            leftBehind.push_back(current);
        }
        current.reset();
        runEnded();
    }
    leftBehind.erase(std::remove_if(leftBehind.begin(), leftBehind.end(),
                                    [](const auto& decoding) { return decoding->finished.wait(0); }),
                     leftBehind.end());

    {
        const std::lock_guard<std::mutex> lock(frameLock);
        latestFrame.reset();
    }
    {
        const std::lock_guard<std::mutex> lock(infoLock);
        info = VideoInfo();
        videoFile = juce::File();
    }
    currentDuration = 0.0;
    noPicture = false;
}

bool VideoDecoder::isThreadRunning() const { return threadRuns.load(); }

VideoInfo VideoDecoder::getVideoInfo() const
{
    const std::lock_guard<std::mutex> lock(infoLock);
    return info;
}

juce::File VideoDecoder::getVideoFile() const
{
    const std::lock_guard<std::mutex> lock(infoLock);
    return videoFile;
}

// The returned pointer raises the use count, which keeps acquireFrame from reusing the frame while
// the caller holds it.
std::shared_ptr<VideoFrame> VideoDecoder::getLatestFrame() const
{
    const std::lock_guard<std::mutex> lock(frameLock);
    return latestFrame;
}

juce::String VideoDecoder::getLastError() const
{
    const std::lock_guard<std::mutex> lock(errorLock);
    return lastError;
}

void VideoDecoder::setLastError(const juce::String& sentence)
{
    const std::lock_guard<std::mutex> lock(errorLock);
    lastError = sentence;
}

// Wakes nobody: run polls the value. NaN and times outside the video are accepted here and dealt
// with there.
void VideoDecoder::setRequestedTime(double seconds) { requestedTime.store(seconds); }

std::uint64_t VideoDecoder::requestFrame(double seconds)
{
    requestedTime.store(seconds); // before the ticket: a ticket seen comes with its time
    const auto ticket = frameTicket.fetch_add(1) + 1;
    wake->signal(); // out of the 4 ms rest
    return ticket;
}

bool VideoDecoder::waitForFrame(std::uint64_t ticket, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(servedLock);
    return servedChanged.wait_for(lock, std::chrono::milliseconds(std::max(0, timeoutMs)),
                                  [this, ticket] { return servedTicket >= ticket || !isThreadRunning(); });
}

void VideoDecoder::runEnded()
{
    threadRuns = false;
    {
        const std::lock_guard<std::mutex> lock(servedLock); // a waiter checks between its test and its wait
    }
    servedChanged.notify_all();
}

void VideoDecoder::markServed(std::uint64_t ticket)
{
    {
        const std::lock_guard<std::mutex> lock(servedLock);
        servedTicket = std::max(servedTicket, ticket);
    }
    servedChanged.notify_all();
}

double VideoDecoder::getDurationSeconds() const { return currentDuration.load(); }

juce::String VideoDecoder::openForDecodingAt(DecoderState& s, double seconds)
{
    s.needsReopen = true;

    if (!s.reader)
    {
        HRESULT hr = S_OK;
        auto reader = createSourceReader(s.file, true, hr, s.stop.get());
        if (!reader)
            return "Could not open the video for decoding (" + formatHresult(hr) + ")";
        hr = configureVideoOutput(reader.get());
        if (FAILED(hr))
            return describeHresult(hr, "Could not set up the video decoder",
                                   codecNameOf(reader.get(), MF_SOURCE_READER_FIRST_VIDEO_STREAM));
        if (!readVideoFormat(reader.get(), s.format))
            return "Could not read the decoded video format";
        s.reader = std::move(reader);
    }

    s.lastPassedOver.reset();
    const HRESULT hr = seekReader(s.reader.get(), seconds);
    if (FAILED(hr))
        return "Could not seek in the video (" + formatHresult(hr) + ")";

    s.needsReopen = false;
    s.readPosition = -1e9;
    s.seekTarget = seconds;
    s.seekLanding = -1e9;
    return {};
}

// A count of 1 means that only the pool holds the frame. It cannot rise during the test, because
// getLatestFrame copies its pointer under the same lock.
std::shared_ptr<VideoFrame> VideoDecoder::acquireFrame()
{
    const std::lock_guard<std::mutex> lock(frameLock);
    for (const auto& pooled : framePool)
        if (pooled.use_count() == 1)
        {
            // use_count is a relaxed load: order the last holder's reads of the pixels before
            // the conversion overwrites them.
            std::atomic_thread_fence(std::memory_order_acquire);
            return pooled;
        }

    // All pooled frames are in use. Once the pool is full, the extra frame is left out of it and
    // is freed with its last holder.
    auto frame = std::make_shared<VideoFrame>();
    if (framePool.size() < static_cast<size_t>(framePoolSize))
        framePool.push_back(frame);
    return frame;
}

// Numbering and exchange share one lock, so sequence numbers rise in the order readers see the
// frames.
void VideoDecoder::publishFrame(std::shared_ptr<VideoFrame>&& frame)
{
    const std::lock_guard<std::mutex> lock(frameLock);
    frame->sequence = nextSequence++;
    latestFrame = std::move(frame);
}

namespace
{

// Limits how long a pass reads on before it looks at the requested time again: about 67 s of video
// at 30 frames a second. The next pass goes on from readPosition.
constexpr int maxReadsPerPass = 2000;

// Whether a pass must seek (opening a reader if none is held) instead of reading on from where the
// reader stands.
bool mustSeek(const DecoderState& s, double target)
{
    if (s.needsReopen || !s.reader)
        return true;
    // Behind the reader: only a seek goes back.
    if (target + 0.000001 < s.readPosition)
        return true;
    // Ahead: a seek lands on the key frame before the target, which helps only when that lies past
    // the reader. The last seek found no key frame between its landing and its target, so a target
    // less than that stretch (and at least a second) beyond both the reader and that target is
    // reached sooner by reading on; this is what gets a clip with rare key frames anywhere at all.
    const double known = std::max(s.readPosition, s.seekTarget);
    // A seek to 10 that landed on 4 gives a gap of 6. With the reader at 10.04, a target of 15 is
    // 4.96 ahead and is read towards; 16.1 is 6.06 ahead and is sought.
    const double keyFrameGap = s.seekLanding > -1e8 ? s.seekTarget - s.seekLanding : 0.0;
    return target - known >= std::max(1.0, keyFrameGap);
}

} // namespace

bool VideoDecoder::showSample(DecodingRun& decoding, IMFSample* sample, double time, bool& errorShown)
{
    std::shared_ptr<VideoFrame> frame;
    if (!withOwner(decoding, [&frame](VideoDecoder& d) { frame = d.acquireFrame(); }))
        return false;
    const auto sentence = crv::convertSample(sample, decoding.state, *frame);
    if (decoding.state.stop->stopRequested())
        return false; // the conversion may have stopped part way; a stopping run reports nothing
    if (sentence.isNotEmpty())
    {
        withOwner(decoding, [&sentence](VideoDecoder& d) { d.setLastError(sentence); });
        errorShown = true;
        return false;
    }
    frame->time = time;
    if (frame->width <= 0 || frame->height <= 0 ||
        frame->pixels.size() != static_cast<size_t>(frame->width) * static_cast<size_t>(frame->height))
        return false;
    return withOwner(decoding,
                     [&](VideoDecoder& d)
                     {
                         d.publishFrame(std::move(frame));
                         d.noPicture = false;
                         if (errorShown)
                         {
                             d.setLastError({});
                             errorShown = false;
                         }
                     });
}

void VideoDecoder::run(DecodingRun& decoding)
{
#if JUCE_LINUX || JUCE_BSD
    // The system ignores a thread name longer than 15 bytes, so the full one never arrives. FFmpeg's
    // decoding threads, started from this one, inherit the short one.
    juce::Thread::setCurrentThreadName(systemThreadName);
#else
    juce::Thread::setCurrentThreadName(threadName);
#endif

    DecoderState& s = decoding.state;
    const auto threadShouldExit = [&s] { return s.stop->stopRequested(); };
    const auto wait = [&decoding](int milliseconds) { decoding.wake->wait(milliseconds); };
    bool errorShown = false;
    std::uint64_t served = 0; // the last ticket marked served by this run
    // What fails once the stop is raised failed because of it: a stopping run reports nothing.
    const auto reportError = [&decoding, &errorShown, &threadShouldExit](const juce::String& sentence)
    {
        if (threadShouldExit())
            return;
        withOwner(decoding, [&sentence](VideoDecoder& d) { d.setLastError(sentence); });
        errorShown = true;
    };

    // A file that opens but gives no picture says so once: when its stream ends before any frame
    // was shown, or when none came in the first seconds of asking. A sentence of the decoding
    // that failed stays the last error.
    const double startedMs = juce::Time::getMillisecondCounterHiRes();
    bool pictureShown = false, noPictureReported = false;
    const auto reportNoPicture = [&]
    {
        if (pictureShown || noPictureReported || threadShouldExit())
            return;
        noPictureReported = true;
        if (!errorShown)
            reportError(noPictureSentence);
        // After the sentence: whoever sees the flag finds it.
        withOwner(decoding, [](VideoDecoder& d) { d.noPicture = true; });
    };
    // A frame it publishes also clears noPicture.
    const auto show = [&](IMFSample* sample, double time)
    {
        if (showSample(decoding, sample, time, errorShown))
            pictureShown = true;
    };

    // The stream ended (or the reader failed): rest until the target moves before the span.
    const auto endOfStream = [&s, &reportNoPicture](double target)
    {
        reportNoPicture();
        s.needsReopen = true;
        s.spanStart = std::min(s.spanStart, target);
        s.spanEnd = std::numeric_limits<double>::max();
        s.readPosition = s.spanEnd;
    };

    {
        const MediaFoundationSession session;
        if (!session.mediaFoundationStarted)
            reportError(mediaFeaturePackSentence);
        else
            while (!threadShouldExit())
            {
                if (s.file == juce::File())
                {
                    wait(50);
                    continue;
                }

                const double hi = s.duration - 0.001 > 0.0 ? s.duration - 0.001 : 0.0;
                std::uint64_t ticket = 0;
                double requested = 0.0;
                if (!withOwner(decoding,
                               [&ticket, &requested](VideoDecoder& d)
                               {
                                   ticket = d.frameTicket.load(); // before the time it comes with
                                   requested = d.requestedTime.load();
                               }))
                    break;
                const double target = std::isnan(requested) ? 0.0 : juce::jlimit(0.0, hi, requested);

                // Covered as a read decides it: a sample ending within 0.000001 s after the
                // target leaves it to the next one.
                if (s.spanStart - 0.0001 <= target && target + 0.000001 < s.spanEnd)
                {
                    if (ticket != served)
                    {
                        served = ticket;
                        withOwner(decoding, [ticket](VideoDecoder& d) { d.markServed(ticket); });
                    }
                    wait(4);
                    continue;
                }

                if (juce::Time::getMillisecondCounterHiRes() - startedMs >= noPictureAfterSeconds * 1000.0)
                    reportNoPicture();

                if (mustSeek(s, target))
                {
                    const auto sentence = openForDecodingAt(s, target);
                    if (sentence.isNotEmpty())
                    {
                        reportError(sentence);
                        wait(250);
                        continue;
                    }
                }

                for (int reads = 0; !threadShouldExit() && reads < maxReadsPerPass; ++reads)
                {
                    DWORD flags = 0;
                    LONGLONG timestamp = 0;
                    ComRef<IMFSample> sample;
                    const HRESULT hr = s.reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr,
                                                            &flags, &timestamp, sample.put());
                    if (threadShouldExit())
                        break;

                    if (FAILED(hr) || (flags & MF_SOURCE_READERF_ERROR) != 0)
                    {
                        reportError(describeHresult(FAILED(hr) ? hr : E_FAIL, "Decoding stopped"));
                        // A reader that reported an error takes no further call: a later seek
                        // opens a new one.
                        sample.reset();
                        s.lastPassedOver.reset();
                        s.reader.reset();
                        endOfStream(target);
                        break;
                    }

                    if ((flags & MF_SOURCE_READERF_ENDOFSTREAM) != 0)
                    {
                        sample.reset();
                        // Past the last frame (a soundtrack that outlasts the picture, a container
                        // that says it lasts longer): the last frame is the one to show.
                        if (s.lastPassedOver)
                        {
                            const auto last = std::move(s.lastPassedOver);
                            show(last.get(), s.lastPassedOverTime);
                            s.spanStart = s.lastPassedOverTime;
                        }
                        endOfStream(target);
                        break;
                    }

                    if ((flags & MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED) != 0)
                        readVideoFormat(s.reader.get(), s.format);

                    if (!sample)
                        continue;

                    const double t = static_cast<double>(timestamp) / 10000000.0;
                    LONGLONG duration100ns = 0;
                    const double d =
                        SUCCEEDED(sample->GetSampleDuration(&duration100ns)) && duration100ns >= 1
                            ? static_cast<double>(duration100ns) / 10000000.0
                            : s.frameDuration;
                    if (!std::isfinite(t))
                        continue;

                    if (s.seekLanding <= -1e8)
                        s.seekLanding = t;
                    s.readPosition = t + d;

                    if (target + 0.000001 < t + d)
                    {
                        s.lastPassedOver.reset();
                        show(sample.get(), t);
                        s.spanStart = std::min(t, target);
                        s.spanEnd = t + d;
                        break;
                    }
                    s.lastPassedOver = std::move(sample);
                    s.lastPassedOverTime = t;
                }
            }

        s.lastPassedOver.reset();
        s.reader.reset();
        s.spanStart = s.spanEnd = -1e9;
        s.readPosition = -1e9;
        s.needsReopen = true;
    }
    withOwner(decoding, [](VideoDecoder& d) { d.runEnded(); });
    decoding.finished.signal();
}

} // namespace crv
