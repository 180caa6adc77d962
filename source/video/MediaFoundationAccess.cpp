#include "MediaFoundationAccess.h"

#include <algorithm>
#include <cmath>

namespace crv
{

const char* const mediaFeaturePackSentence =
    "Video needs Windows Media Foundation, which this edition of Windows does not include.\n"
    "Install the Media Feature Pack (Settings > Apps > Optional features), then restart.";

#if JUCE_WINDOWS
const char* const videoDecodeFailureText = "Windows could not decode this video.";
#else
const char* const videoDecodeFailureText = "This video could not be decoded.";
#endif

bool isMediaFoundationAvailable()
{
    static const bool available = platform::probeMediaFoundation();
    return available;
}

MediaFoundationSession::MediaFoundationSession()
{
    comInitialised = CoInitializeEx(nullptr, COINIT_MULTITHREADED) >= 0;
    mediaFoundationStarted = isMediaFoundationAvailable() && MFStartup(MF_VERSION, MFSTARTUP_LITE) >= 0;
}

MediaFoundationSession::~MediaFoundationSession()
{
    if (mediaFoundationStarted)
        MFShutdown();
    if (comInitialised)
        CoUninitialize();
}

ComRef<IMFSourceReader> createSourceReader(const juce::File& file, bool enableVideoProcessing, HRESULT& hr,
                                           ReaderStopSignal* stop)
{
    ComRef<IMFAttributes> attributes;
    hr = MFCreateAttributes(attributes.put(), 2);
    if (FAILED(hr))
        return {};
    if (enableVideoProcessing)
        attributes->SetUINT32(MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING, 1);
    if (stop != nullptr)
        stop->addTo(attributes.get());

    ComRef<IMFSourceReader> reader;
    hr = MFCreateSourceReaderFromURL(file.getFullPathName().toWideCharPointer(), attributes.get(),
                                     reader.put());
    if (FAILED(hr))
        return {};
    return reader;
}

HRESULT selectOnlyStream(IMFSourceReader* reader, DWORD stream)
{
    reader->SetStreamSelection(MF_SOURCE_READER_ALL_STREAMS, FALSE);
    return reader->SetStreamSelection(stream, TRUE);
}

HRESULT setOutputType(IMFSourceReader* reader, DWORD stream, const GUID& majorType, const GUID& subtype)
{
    ComRef<IMFMediaType> type;
    HRESULT hr = MFCreateMediaType(type.put());
    if (SUCCEEDED(hr))
        hr = type->SetGUID(MF_MT_MAJOR_TYPE, majorType);
    if (SUCCEEDED(hr))
        hr = type->SetGUID(MF_MT_SUBTYPE, subtype);
    if (SUCCEEDED(hr))
        hr = reader->SetCurrentMediaType(stream, nullptr, type.get());
    return hr;
}

HRESULT configureVideoOutput(IMFSourceReader* reader)
{
    HRESULT hr = selectOnlyStream(reader, MF_SOURCE_READER_FIRST_VIDEO_STREAM);
    if (FAILED(hr))
        return hr;
    hr = setOutputType(reader, MF_SOURCE_READER_FIRST_VIDEO_STREAM, MFMediaType_Video, MFVideoFormat_NV12);
    if (SUCCEEDED(hr))
        return hr;
    return setOutputType(reader, MF_SOURCE_READER_FIRST_VIDEO_STREAM, MFMediaType_Video, MFVideoFormat_RGB32);
}

bool readVideoFormat(IMFSourceReader* reader, VideoFormat& format)
{
    ComRef<IMFMediaType> type;
    if (FAILED(reader->GetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, type.put())))
        return false;

    UINT64 frameSize = 0;
    if (FAILED(type->GetUINT64(MF_MT_FRAME_SIZE, &frameSize)))
        return false;
    const auto w = static_cast<UINT32>(frameSize >> 32);
    const auto h = static_cast<UINT32>(frameSize & 0xFFFFFFFFu);
    if (w == 0 || h == 0)
        return false;
    // The record holds ints; a size beyond that is no real picture.
    if (w > 0x7FFFFFFFu / 4 || h > 0x7FFFFFFFu)
        return false;
    const int W = static_cast<int>(w);
    const int H = static_cast<int>(h);

    GUID subtype = GUID_NULL;
    type->GetGUID(MF_MT_SUBTYPE, &subtype);

    VideoFormat f;
    f.isNV12 = subtype == MFVideoFormat_NV12;
    f.width = f.cropWidth = W;
    f.height = f.cropHeight = H;

    MFVideoArea area{};
    UINT32 blobSize = 0;
    if (SUCCEEDED(type->GetBlob(MF_MT_MINIMUM_DISPLAY_APERTURE, reinterpret_cast<UINT8*>(&area), sizeof(area),
                                &blobSize)) &&
        blobSize == sizeof(area))
    {
        f.cropX = juce::jlimit(0, W - 1, static_cast<int>(area.OffsetX.value));
        f.cropY = juce::jlimit(0, H - 1, static_cast<int>(area.OffsetY.value));
        f.cropWidth = static_cast<int>(juce::jlimit<LONG>(1, W - f.cropX, area.Area.cx));
        f.cropHeight = static_cast<int>(juce::jlimit<LONG>(1, H - f.cropY, area.Area.cy));
    }

    UINT32 defaultStride = 0;
    LONG computedStride = 0;
    if (SUCCEEDED(type->GetUINT32(MF_MT_DEFAULT_STRIDE, &defaultStride)))
        f.stride = static_cast<std::int32_t>(defaultStride);
    else if (SUCCEEDED(MFGetStrideForBitmapInfoHeader(f.isNV12 ? 0x3231564Eu : 22u, w, &computedStride)))
        f.stride = static_cast<int>(computedStride);
    else
        f.stride = f.isNV12 ? W : 4 * W;

    UINT32 matrix = 0;
    if (FAILED(type->GetUINT32(MF_MT_YUV_MATRIX, &matrix)))
        matrix = 0;
    f.isBT709 = matrix == 1 || (matrix != 2 && f.cropHeight >= 720);

    UINT32 range = 2;
    if (FAILED(type->GetUINT32(MF_MT_VIDEO_NOMINAL_RANGE, &range)))
        range = 2;
    f.isFullRange = range == 1;

    format = f;
    return true;
}

juce::String describePictureTooLarge(int width, int height)
{
    return "The video's picture is " + juce::String(width) + " x " + juce::String(height) +
           " pixels, more than the " + juce::String(platform::largestPictureSide) + " x " +
           juce::String(platform::largestPicturePixels / platform::largestPictureSide) +
           " that Windows can decode.";
}

bool readNativeFrameSize(IMFSourceReader* reader, int& width, int& height)
{
    ComRef<IMFMediaType> native;
    UINT64 frameSize = 0;
    if (FAILED(reader->GetNativeMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, native.put())) ||
        FAILED(native->GetUINT64(MF_MT_FRAME_SIZE, &frameSize)))
        return false;
    // Saturated to int: only the comparison with the limit and the sentence use them.
    width = static_cast<int>(std::min<UINT64>(frameSize >> 32, 0x7FFFFFFF));
    height = static_cast<int>(std::min<UINT64>(frameSize & 0xFFFFFFFFu, 0x7FFFFFFF));
    return width > 0 && height > 0;
}

int normaliseRotation(std::int32_t attributeValue)
{
    const int r = (attributeValue / 90) * 90; // truncates toward zero
    return ((r % 360) + 360) % 360;
}

NativeStreamInfo probeNativeStream(IMFSourceReader* reader)
{
    NativeStreamInfo info;

    ComRef<IMFMediaType> native;
    if (SUCCEEDED(reader->GetNativeMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, native.put())))
    {
        UINT64 rate = 0;
        if (SUCCEEDED(native->GetUINT64(MF_MT_FRAME_RATE, &rate)))
        {
            const auto numerator = static_cast<UINT32>(rate >> 32);
            const auto denominator = static_cast<UINT32>(rate & 0xFFFFFFFFu);
            if (numerator != 0 && denominator != 0)
                info.frameRate = static_cast<double>(numerator) / static_cast<double>(denominator);
        }

        UINT32 rotation = 0;
        if (FAILED(native->GetUINT32(MF_MT_VIDEO_ROTATION, &rotation)))
            rotation = 0;
        info.rotation = normaliseRotation(static_cast<std::int32_t>(rotation));
    }

    PROPVARIANT duration;
    PropVariantInit(&duration);
    if (SUCCEEDED(
            reader->GetPresentationAttribute(MF_SOURCE_READER_MEDIASOURCE, MF_PD_DURATION, &duration)) &&
        duration.vt == VT_UI8)
        info.durationSeconds = static_cast<double>(duration.uhVal.QuadPart) / 10000000.0;
    PropVariantClear(&duration);

    return info;
}

HRESULT seekReader(IMFSourceReader* reader, double seconds)
{
    PROPVARIANT position;
    PropVariantInit(&position);
    position.vt = VT_I8;
    // NaN goes to 0 and a time beyond what 100 ns units can count to the largest one: llround is
    // undefined outside the range of its result.
    constexpr double latestSeconds = 9.0e11;
    const double clamped = seconds > 0.0 ? std::min(seconds, latestSeconds) : 0.0;
    position.hVal.QuadPart = std::llround(clamped * 10000000.0);
    const HRESULT hr = reader->SetCurrentPosition(GUID_NULL, position);
    PropVariantClear(&position);
    return hr;
}

juce::String formatHresult(HRESULT hr)
{
    return "0x" + juce::String::toHexString(static_cast<juce::int64>(static_cast<std::uint32_t>(hr)))
                      .toUpperCase()
                      .paddedLeft('0', 8);
}

juce::String describeHresult(HRESULT hr, const char* text, const juce::String& codecName)
{
    const auto code = static_cast<std::uint32_t>(hr);
    if (code == 0xC00D36B4u || code == 0xC00D36C4u || code == 0xC00D5212u)
    {
#if JUCE_WINDOWS
        juce::ignoreUnused(codecName);
        return "Windows cannot decode this video. Try an H.264 MP4 (HEVC needs Microsoft's HEVC Video "
               "Extensions).";
#else
        // The layer over FFmpeg decodes what FFmpeg decodes; nothing here depends on Windows.
        if (codecName.isEmpty())
            return "The file's format or codec could not be decoded.";
        return "The file's codec (" + codecName + ") could not be decoded.";
#endif
    }
    return juce::String(text) + " (" + formatHresult(hr) + ")";
}

juce::String codecNameOf(IMFSourceReader* reader, DWORD stream)
{
#if JUCE_WINDOWS
    juce::ignoreUnused(reader, stream);
    return {};
#else
    ComRef<IMFMediaType> native;
    UINT32 size = 0;
    if (FAILED(reader->GetNativeMediaType(stream, 0, native.put())) ||
        FAILED(native->GetBlobSize(LAYER_MT_CODEC_NAME, &size)) || size == 0 || size > 64)
        return {};
    char name[64] = {};
    if (FAILED(native->GetBlob(LAYER_MT_CODEC_NAME, reinterpret_cast<UINT8*>(name), size, &size)))
        return {};
    return juce::String::fromUTF8(name, static_cast<int>(size));
#endif
}

} // namespace crv
