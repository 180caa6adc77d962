// libFuzzer target: any bytes as a media file, read the way the decoder and the soundtrack
// extraction read one. The input is written to one reused file (in RAM where there is /dev/shm),
// opened through the Media Foundation layer with video processing on, configured and probed as
// the decoder's open does, then a few samples are read, one seek is made, and each sample is
// turned into a frame by the decoder's own conversion; last, the soundtrack is extracted with a
// small limit. Every published frame must be well formed. At most a few reads per input keep it
// fast and deterministic.

#include "DecoderState.h"
#include "VideoDecoder.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

extern "C"
{
#include <libavutil/log.h>
}

namespace
{

constexpr int maxFrames = 8;     // converted samples per input
constexpr int maxReads = 32;     // ReadSample calls per input, with or without a sample
constexpr double maxAudio = 0.5; // seconds of soundtrack

juce::File* input = nullptr;

[[noreturn]] void fail(const char* what, const juce::String& detail)
{
    std::fprintf(stderr, "fuzz check failed: %s: %s\n", what, detail.toRawUTF8());
    std::abort();
}

// What the decoder checks before it publishes, and what every reader of a frame relies on.
void checkFrame(const crv::VideoFrame& frame)
{
    if (frame.width < 1 || frame.height < 1 || frame.width > crv::maxFrameSide ||
        frame.height > crv::maxFrameSide)
        fail("frame size", juce::String(frame.width) + "x" + juce::String(frame.height));
    if (frame.pixels.size() != static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height))
        fail("pixel count", juce::String(static_cast<juce::int64>(frame.pixels.size())));
    for (const auto pixel : frame.pixels)
        if ((pixel >> 24) != 0xFF)
            fail("a pixel that is not opaque", juce::String::toHexString(static_cast<juce::int64>(pixel)));
}

// Reads on from where the reader stands, converting what comes, as the decoding thread does.
void readSamples(crv::DecoderState& state, crv::VideoFrame& frame, int& frames, int& reads)
{
    while (frames < maxFrames && reads < maxReads)
    {
        ++reads;
        DWORD flags = 0;
        LONGLONG timestamp = 0;
        crv::ComRef<IMFSample> sample;
        const HRESULT hr = state.reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, &flags,
                                                    &timestamp, sample.put());
        if (FAILED(hr) || (flags & (MF_SOURCE_READERF_ERROR | MF_SOURCE_READERF_ENDOFSTREAM)) != 0)
            return;
        if ((flags & MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED) != 0)
            crv::readVideoFormat(state.reader.get(), state.format);
        if (!sample)
            continue;
        ++frames;
        if (crv::convertSample(sample.get(), state, frame).isEmpty())
            checkFrame(frame);
    }
}

void decodeVideo(const juce::File& file)
{
    HRESULT hr = S_OK;
    crv::DecoderState state;
    state.reader = crv::createSourceReader(file, true, hr);
    if (!state.reader || FAILED(crv::configureVideoOutput(state.reader.get())) ||
        !crv::readVideoFormat(state.reader.get(), state.format))
        return;
    const auto native = crv::probeNativeStream(state.reader.get());
    if (!std::isfinite(native.frameRate) || native.frameRate <= 0.0)
        fail("frame rate", juce::String(native.frameRate));
    if (native.rotation % 90 != 0 || native.rotation < 0 || native.rotation >= 360)
        fail("rotation", juce::String(native.rotation));
    if (!(native.durationSeconds >= 0.0))
        fail("duration", juce::String(native.durationSeconds));
    state.rotation = native.rotation;

    crv::VideoFrame frame;
    int frames = 0, reads = 0;
    if (SUCCEEDED(crv::seekReader(state.reader.get(), 0.0)))
        readSamples(state, frame, frames, reads);
    // One seek into the middle, the way a moved clock makes the decoder seek.
    if (native.durationSeconds > 0.0 &&
        SUCCEEDED(crv::seekReader(state.reader.get(), native.durationSeconds / 2)))
        readSamples(state, frame, frames, reads);
}

void extractSoundtrack(const juce::File& file)
{
    juce::AudioBuffer<float> out;
    double rate = 0.0;
    juce::String error;
    if (crv::VideoDecoder::extractAudioTrack(file, out, rate, maxAudio, error))
    {
        if (out.getNumChannels() < 1 || out.getNumChannels() > 2 || out.getNumSamples() < 1 || !(rate > 0.0))
            fail("soundtrack shape", juce::String(out.getNumChannels()) + " channels, " +
                                         juce::String(out.getNumSamples()) + " frames at " +
                                         juce::String(rate));
        if (static_cast<double>(out.getNumSamples()) > std::floor(rate * maxAudio) + 0.5)
            fail("soundtrack over its limit", juce::String(out.getNumSamples()));
    }
    else if (error.isEmpty())
        fail("a failed extraction without a sentence", {});
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    av_log_set_level(AV_LOG_QUIET); // FFmpeg's complaints about every broken input cost most of the time
    const juce::File shm("/dev/shm");
    const auto folder = shm.isDirectory() ? shm : juce::File::getSpecialLocation(juce::File::tempDirectory);
    input = new juce::File(
        folder.getChildFile("corvalune-fuzz-media-" + juce::String(static_cast<int>(getpid())) + ".mp4"));
    std::atexit(
        []
        {
            input->deleteFile();
            delete input;
        });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    {
        juce::FileOutputStream out(*input);
        if (!out.openedOk() || !out.setPosition(0) || !out.truncate().wasOk() || !out.write(data, size))
            fail("cannot write the input file", input->getFullPathName());
    }
    const crv::MediaFoundationSession session;
    if (!session.mediaFoundationStarted)
        fail("the media layer did not start", {});
    decodeVideo(*input);
    extractSoundtrack(*input);
    return 0;
}
