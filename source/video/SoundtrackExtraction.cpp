// A video's soundtrack as a grain source: the first audio stream, decoded to float on the calling
// thread with a session and a reader of its own, sharing nothing with any open video.

#include "MediaFoundationAccess.h"
#include "RegularFile.h"
#include "VideoDecoder.h"

#include <algorithm>
#include <vector>

namespace crv
{

bool VideoDecoder::extractAudioTrack(const juce::File& file, juce::AudioBuffer<float>& out,
                                     double& sampleRate, double maxSeconds, juce::String& error)
{
    const MediaFoundationSession session;
    if (!session.mediaFoundationStarted)
    {
        error = mediaFeaturePackSentence;
        return false;
    }

    HRESULT hr = S_OK;
    // Only regular files are opened: a FIFO would block the reader until somebody writes to it.
    if (!platform::isRegularFile(file))
        hr = static_cast<HRESULT>(0x80070002u); // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)
    const auto reader = SUCCEEDED(hr) ? createSourceReader(file, false, hr) : ComRef<IMFSourceReader>();
    if (!reader)
    {
        error = describeHresult(hr, "Could not open the file.");
        return false;
    }
    if (FAILED(selectOnlyStream(reader.get(), MF_SOURCE_READER_FIRST_AUDIO_STREAM)))
    {
        error = "This video has no audio track.";
        return false;
    }
    hr = setOutputType(reader.get(), MF_SOURCE_READER_FIRST_AUDIO_STREAM, MFMediaType_Audio,
                       MFAudioFormat_Float);
    if (FAILED(hr))
    {
        error = describeHresult(hr, "This audio format is not supported.",
                                codecNameOf(reader.get(), MF_SOURCE_READER_FIRST_AUDIO_STREAM));
        return false;
    }

    UINT32 sourceChannels = 2;
    UINT32 rate = 44100;
    {
        ComRef<IMFMediaType> type;
        if (FAILED(reader->GetCurrentMediaType(MF_SOURCE_READER_FIRST_AUDIO_STREAM, type.put())))
        {
            error = "Could not read the audio track.";
            return false;
        }
        if (FAILED(type->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &sourceChannels)))
            sourceChannels = 2;
        if (FAILED(type->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &rate)))
            rate = 44100;
    }
    sourceChannels = std::max<UINT32>(sourceChannels, 1);
    const size_t outChannels = sourceChannels == 1 ? 1 : 2;
    const auto maxFrames = static_cast<std::uint64_t>(static_cast<double>(rate) * maxSeconds);

    // The reservation only saves regrowth. A file can claim any rate, so it is also capped at 30 s
    // of the fastest real rate: a claim of 2 GHz must not ask for hundreds of gigabytes up front.
    constexpr std::uint64_t maxReservedFrames = 30 * 192000;
    std::vector<float> collected;
    collected.reserve(
        static_cast<size_t>(std::min({static_cast<std::uint64_t>(rate) * 30, maxFrames, maxReservedFrames})) *
        outChannels);

    while (collected.size() / outChannels < maxFrames)
    {
        DWORD flags = 0;
        ComRef<IMFSample> sample;
        hr = reader->ReadSample(MF_SOURCE_READER_FIRST_AUDIO_STREAM, 0, nullptr, &flags, nullptr,
                                sample.put());
        if (FAILED(hr) || (flags & (MF_SOURCE_READERF_ERROR | MF_SOURCE_READERF_ENDOFSTREAM)) != 0)
            break;
        if (!sample)
            continue;

        ComRef<IMFMediaBuffer> buffer;
        if (FAILED(sample->ConvertToContiguousBuffer(buffer.put())))
            continue;
        BYTE* data = nullptr;
        DWORD length = 0;
        if (FAILED(buffer->Lock(&data, nullptr, &length)))
            continue;

        const auto* floats = reinterpret_cast<const float*>(data);
        const size_t frames = (length / 4) / sourceChannels;
        for (size_t i = 0; i < frames; ++i)
            for (size_t c = 0; c < outChannels; ++c)
                collected.push_back(floats[i * sourceChannels + c]);

        buffer->Unlock();
    }

    const auto n = static_cast<int>(std::min<std::uint64_t>(collected.size() / outChannels, maxFrames));
    if (n == 0)
    {
        error = "The audio track is empty.";
        return false;
    }

    out.setSize(static_cast<int>(outChannels), n);
    for (size_t c = 0; c < outChannels; ++c)
    {
        float* dst = out.getWritePointer(static_cast<int>(c));
        for (int i = 0; i < n; ++i)
            dst[i] = collected[static_cast<size_t>(i) * outChannels + c];
    }
    sampleRate = rate;
    return true;
}

} // namespace crv
