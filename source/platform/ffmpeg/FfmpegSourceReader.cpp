// Opening a file, choosing its streams and describing their native types.

#include "FfmpegSourceReader.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdarg>
#include <mutex>
#include <new>

extern "C"
{
#include <libavutil/display.h>
#include <libavutil/log.h>
}

namespace crv::mf
{

namespace detail
{

namespace
{

constexpr HRESULT noMoreTypes = makeHresult(0xC00D36B9u);  // MF_E_NO_MORE_TYPES
constexpr HRESULT accessDenied = makeHresult(0x80070005u); // HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)
constexpr DWORD currentTypeIndex = 0xFFFFFFFFu;            // MF_SOURCE_READER_CURRENT_TYPE_INDEX

constexpr std::uint32_t fourcc(char a, char b, char c, char d)
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(a)) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(d)) << 24;
}

HRESULT openError(int error)
{
    if (error == AVERROR(ENOENT) || error == AVERROR(ENOTDIR))
        return HRESULT_FILE_NOT_FOUND;
    if (error == AVERROR(EACCES) || error == AVERROR(EPERM))
        return accessDenied;
    return MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
}

// FFmpeg writes its complaints about a file ("moov atom not found", ...) to stderr, which in a
// plug-in is the host's. The reader's HRESULTs carry what the error sentences need, so the lines go
// nowhere (to the debugger's output in debug builds).
void logQuietly(void* context, int level, const char* format, va_list arguments)
{
#if JUCE_DEBUG
    if (level <= AV_LOG_WARNING)
    {
        char line[512];
        int printPrefix = 1;
        av_log_format_line2(context, level, format, arguments, line, static_cast<int>(sizeof(line)),
                            &printPrefix);
        DBG(juce::String(line).trimEnd());
    }
#else
    juce::ignoreUnused(context, level, format, arguments);
#endif
}

} // namespace

void quietFfmpegLog()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(logQuietly); });
}

FfmpegSourceReader::FfmpegSourceReader(ComRef<ReaderStopSignal> stopSignal, Demuxer demuxer,
                                       PacketPtr readPacket, FramePtr decodedFrame, bool videoProcessing,
                                       const ProbedFile& file)
    : stop(std::move(stopSignal)), relay(std::move(demuxer.relay)), format(std::move(demuxer.format)),
      packet(std::move(readPacket)), frame(std::move(decodedFrame)), processing(videoProcessing),
      probedFile(file)
{
    relay->attach(stop.get());
    const auto count = static_cast<int>(format->nb_streams);
    streams.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
    {
        AVStream* st = format->streams[i];
        streams.push_back(std::make_unique<StreamState>(st));
        const auto type = st->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_VIDEO && (st->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0 &&
            firstVideo < 0)
            firstVideo = i;
        if (type == AVMEDIA_TYPE_AUDIO && firstAudio < 0)
            firstAudio = i;
    }
    // Media Foundation starts with the first video and the first audio stream selected.
    for (int i = 0; i < count; ++i)
        setSelected(i, i == firstVideo || i == firstAudio);
}

FfmpegSourceReader::~FfmpegSourceReader()
{
    for (auto& s : streams)
        av_channel_layout_uninit(&s->resamplerLayout);
    // Stream selection is set anew by every reader; nothing else of the demuxer changed.
    if (!demuxerUsed)
        parkProbedDemuxer({std::move(relay), std::move(format)}, probedFile);
}

HRESULT FfmpegSourceReader::QueryInterface(REFIID riid, void** object)
{
    auto* self = static_cast<IMFSourceReader*>(this);
    return answerQueryInterface(this, riid, object, {{IID_IUnknown, self}, {IID_IMFSourceReader, self}});
}

//==============================================================================
HRESULT FfmpegSourceReader::GetStreamSelection(DWORD streamIndex, BOOL* selected)
{
    if (errorReported)
        return invalidRequest;
    if (selected == nullptr)
        return E_POINTER;
    int index = -1;
    const HRESULT hr = resolve(streamIndex, index);
    if (FAILED(hr))
        return hr;
    *selected = streams[static_cast<std::size_t>(index)]->selected ? TRUE : FALSE;
    return S_OK;
}

HRESULT FfmpegSourceReader::SetStreamSelection(DWORD streamIndex, BOOL selected)
{
    if (errorReported)
        return invalidRequest;
    if (streamIndex == MF_SOURCE_READER_ALL_STREAMS)
    {
        for (int i = 0; i < static_cast<int>(streams.size()); ++i)
            setSelected(i, selected != FALSE);
        return S_OK;
    }
    int index = -1;
    const HRESULT hr = resolve(streamIndex, index);
    if (FAILED(hr))
        return hr;
    setSelected(index, selected != FALSE);
    return S_OK;
}

HRESULT FfmpegSourceReader::resolve(DWORD streamIndex, int& index) const
{
    if (streamIndex == MF_SOURCE_READER_FIRST_VIDEO_STREAM)
        index = firstVideo;
    else if (streamIndex == MF_SOURCE_READER_FIRST_AUDIO_STREAM)
        index = firstAudio;
    else if (streamIndex < streams.size())
        index = static_cast<int>(streamIndex);
    else
        index = -1;
    return index < 0 ? MF_E_INVALIDSTREAMNUMBER : S_OK;
}

HRESULT FfmpegSourceReader::resolveAnyStream(int& index) const
{
    index = -1;
    for (int i = 0; i < static_cast<int>(streams.size()); ++i)
        if (streams[static_cast<std::size_t>(i)]->selected && streams[static_cast<std::size_t>(i)]->codec)
        {
            if (index >= 0)
                return invalidRequest;
            index = i;
        }
    return index < 0 ? invalidRequest : S_OK;
}

HRESULT FfmpegSourceReader::resolveTypeQuery(DWORD streamIndex, IMFMediaType** mediaType, int& index) const
{
    if (mediaType == nullptr)
        return E_POINTER;
    *mediaType = nullptr;
    return resolve(streamIndex, index);
}

void FfmpegSourceReader::setSelected(int index, bool selected)
{
    auto& s = *streams[static_cast<std::size_t>(index)];
    s.selected = selected;
    // The demuxer skips what nobody reads.
    s.stream->discard = selected ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    if (!selected)
        s.clearQueue();
}

//==============================================================================
HRESULT FfmpegSourceReader::GetNativeMediaType(DWORD streamIndex, DWORD mediaTypeIndex,
                                               IMFMediaType** mediaType)
{
    if (errorReported)
        return invalidRequest;
    int index = -1;
    const HRESULT hr = resolveTypeQuery(streamIndex, mediaType, index);
    if (FAILED(hr))
        return hr;
    if (mediaTypeIndex != 0 && mediaTypeIndex != currentTypeIndex)
        return noMoreTypes;

    try
    {
        const AVStream* st = streams[static_cast<std::size_t>(index)]->stream;
        const AVCodecParameters* par = st->codecpar;
        auto type = ComRef<MediaType>::adopt(MediaType::create());
        if (par->codec_type == AVMEDIA_TYPE_VIDEO)
        {
            type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
            if (const auto code = nativeVideoFourcc(*par); code != 0)
                type->SetGUID(MF_MT_SUBTYPE, mediaSubtype(code));
            if (par->width > 0 && par->height > 0)
                type->SetUINT64(MF_MT_FRAME_SIZE, packPair(static_cast<std::uint32_t>(par->width),
                                                           static_cast<std::uint32_t>(par->height)));
            addFrameRate(*type.get(), *st);
            addColourTags(*type.get(), *par, par->format);
            addRotation(*type.get(), *st);
            addCodecName(*type.get(), *par);
        }
        else if (par->codec_type == AVMEDIA_TYPE_AUDIO)
        {
            type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
            if (const auto code = nativeAudioFormatTag(*par); code != 0)
                type->SetGUID(MF_MT_SUBTYPE, mediaSubtype(code));
            if (par->ch_layout.nb_channels > 0)
                type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, static_cast<UINT32>(par->ch_layout.nb_channels));
            if (par->sample_rate > 0)
                type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, static_cast<UINT32>(par->sample_rate));
            addCodecName(*type.get(), *par);
        }
        else
            return noMoreTypes; // nothing this layer can describe

        *mediaType = type.get();
        type->AddRef();
        return S_OK;
    }
    catch (const std::bad_alloc&)
    {
        return E_OUTOFMEMORY;
    }
}

HRESULT FfmpegSourceReader::GetCurrentMediaType(DWORD streamIndex, IMFMediaType** mediaType)
{
    if (errorReported)
        return invalidRequest;
    int index = -1;
    const HRESULT hr = resolveTypeQuery(streamIndex, mediaType, index);
    if (FAILED(hr))
        return hr;
    const auto& s = *streams[static_cast<std::size_t>(index)];
    if (!s.currentType)
        return invalidRequest;
    try
    {
        // A copy, so that the caller's changes do not reach the reader.
        auto* copy = MediaType::create();
        copy->copyFrom(*s.currentType.get());
        *mediaType = copy;
        return S_OK;
    }
    catch (const std::bad_alloc&)
    {
        return E_OUTOFMEMORY;
    }
}

HRESULT FfmpegSourceReader::GetPresentationAttribute(DWORD streamIndex, REFGUID attribute, PROPVARIANT* value)
{
    if (errorReported)
        return invalidRequest;
    if (value == nullptr)
        return E_POINTER;
    PropVariantInit(value);
    if (streamIndex != MF_SOURCE_READER_MEDIASOURCE)
    {
        int index = -1;
        const HRESULT hr = resolve(streamIndex, index);
        return FAILED(hr) ? hr : MF_E_ATTRIBUTENOTFOUND;
    }
    if (attribute != MF_PD_DURATION)
        return MF_E_ATTRIBUTENOTFOUND;

    const std::int64_t duration = duration100ns();
    if (duration <= 0)
        return MF_E_ATTRIBUTENOTFOUND;
    value->vt = VT_UI8;
    value->uhVal.QuadPart = static_cast<ULONGLONG>(duration);
    return S_OK;
}

std::int64_t FfmpegSourceReader::duration100ns() const
{
    if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
        return av_rescale_q(format->duration, avTimeBase, hundredNs);
    const int preferred = firstVideo >= 0 ? firstVideo : firstAudio;
    if (preferred >= 0)
    {
        const AVStream* st = format->streams[preferred];
        if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
            return av_rescale_q(st->duration, st->time_base, hundredNs);
    }
    return 0;
}

//==============================================================================
std::uint32_t FfmpegSourceReader::nativeVideoFourcc(const AVCodecParameters& par)
{
    switch (par.codec_id)
    {
        case AV_CODEC_ID_H264:
            return fourcc('H', '2', '6', '4');
        case AV_CODEC_ID_HEVC:
            return fourcc('H', 'E', 'V', 'C');
        case AV_CODEC_ID_MPEG4:
            return fourcc('M', 'P', '4', 'V');
        case AV_CODEC_ID_MJPEG:
            return fourcc('M', 'J', 'P', 'G');
        default:
            return par.codec_tag;
    }
}

std::uint32_t FfmpegSourceReader::nativeAudioFormatTag(const AVCodecParameters& par)
{
    switch (par.codec_id)
    {
        case AV_CODEC_ID_AAC:
            return 0x1610; // MPEG HE-AAC
        case AV_CODEC_ID_MP3:
            return 0x0055;
        case AV_CODEC_ID_PCM_S16LE:
        case AV_CODEC_ID_PCM_S24LE:
        case AV_CODEC_ID_PCM_S32LE:
        case AV_CODEC_ID_PCM_U8:
            return 0x0001;
        case AV_CODEC_ID_PCM_F32LE:
            return 0x0003;
        default:
            return 0;
    }
}

void FfmpegSourceReader::addFrameRate(MediaType& type, const AVStream& st)
{
    const AVRational rate = frameRate(st);
    if (isValidRate(rate))
        type.SetUINT64(MF_MT_FRAME_RATE,
                       packPair(static_cast<std::uint32_t>(rate.num), static_cast<std::uint32_t>(rate.den)));
}

void FfmpegSourceReader::addColourTags(MediaType& type, const AVCodecParameters& par, int pixelFormat)
{
    switch (par.color_space)
    {
        case AVCOL_SPC_BT709:
            type.SetUINT32(MF_MT_YUV_MATRIX, MFVideoTransferMatrix_BT709);
            break;
        case AVCOL_SPC_BT470BG:
        case AVCOL_SPC_SMPTE170M:
            type.SetUINT32(MF_MT_YUV_MATRIX, MFVideoTransferMatrix_BT601);
            break;
        case AVCOL_SPC_SMPTE240M:
            type.SetUINT32(MF_MT_YUV_MATRIX, MFVideoTransferMatrix_SMPTE240M);
            break;
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL:
            type.SetUINT32(MF_MT_YUV_MATRIX, MFVideoTransferMatrix_BT2020_10);
            break;
        default:
            break;
    }
    if (par.color_range == AVCOL_RANGE_JPEG || isYuvjFormat(pixelFormat))
        type.SetUINT32(MF_MT_VIDEO_NOMINAL_RANGE, MFNominalRange_0_255);
    else if (par.color_range == AVCOL_RANGE_MPEG)
        type.SetUINT32(MF_MT_VIDEO_NOMINAL_RANGE, MFNominalRange_16_235);
}

void FfmpegSourceReader::addRotation(MediaType& type, const AVStream& st)
{
    std::size_t size = 0;
    const auto* matrix = av_stream_get_side_data(&st, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (matrix == nullptr || size < 9 * sizeof(std::int32_t))
        return;
    // The matrix gives the counter-clockwise angle; the attribute is the clockwise turn.
    const double angle = av_display_rotation_get(reinterpret_cast<const std::int32_t*>(matrix));
    if (!std::isfinite(angle))
        return;
    const long quarter = std::lround(-angle / 90.0);
    type.SetUINT32(MF_MT_VIDEO_ROTATION, static_cast<UINT32>(((quarter % 4 + 4) % 4) * 90));
}

void FfmpegSourceReader::addCodecName(MediaType& type, const AVCodecParameters& par)
{
    // FFmpeg's short name where it knows the codec, else the container's four-character code when
    // it is printable (an unknown "zzzz" sample entry), else nothing.
    juce::String name;
    if (const auto* descriptor = avcodec_descriptor_get(par.codec_id))
        name = juce::String(descriptor->name).toUpperCase();
    else
    {
        for (int shift = 0; shift < 32; shift += 8)
        {
            const auto c = static_cast<char>((par.codec_tag >> shift) & 0xFFu);
            if (c < 0x21 || c > 0x7E)
                return;
            name << juce::String::charToString(static_cast<juce::juce_wchar>(c));
        }
    }
    type.SetBlob(LAYER_MT_CODEC_NAME, reinterpret_cast<const UINT8*>(name.toRawUTF8()),
                 static_cast<UINT32>(name.getNumBytesAsUTF8()));
}

// Opens and probes the file, its I/O asking `stop` (if any) through a relay of the demuxer's own.
HRESULT openDemuxer(const juce::String& location, const ReaderStopSignal* stop, Demuxer& demuxer)
{
    const auto stopped = [stop] { return stop != nullptr && stop->stopRequested(); };
    auto relay = std::make_unique<StopRelay>();
    relay->attach(stop);

    AVFormatContext* opened = avformat_alloc_context();
    if (opened == nullptr)
        return E_OUTOFMEMORY;
    opened->interrupt_callback = {&StopRelay::interrupt, relay.get()};
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int openResult = avformat_open_input(&opened, location.toRawUTF8(), nullptr, &options);
    av_dict_free(&options);
    if (openResult < 0)
        return stopped() ? MF_E_SHUTDOWN : openError(openResult);
    FormatPtr format(opened);

    // The probe decodes a few frames. Its decoders refuse a picture beyond Windows' limit as soon
    // as its header names the size, before they allocate it; the stream then keeps that size,
    // which the output types refuse. A container that claims more than its stream holds gets
    // the stream's real size.
    const auto streamsBefore = format->nb_streams;
    std::vector<AVDictionary*> codecOptions(streamsBefore, nullptr);
    std::vector<std::pair<int, int>> claimed(streamsBefore);
    for (unsigned i = 0; i < streamsBefore; ++i)
    {
        av_dict_set_int(&codecOptions[i], "max_pixels", decoderMaxPixels, 0);
        claimed[i] = {format->streams[i]->codecpar->width, format->streams[i]->codecpar->height};
    }
    const int probed = avformat_find_stream_info(format.get(), codecOptions.data());
    for (auto& o : codecOptions)
        av_dict_free(&o);
    // A decoder that refuses the size at its opening forgets it; keep it, for the refusal to name.
    for (unsigned i = 0; i < streamsBefore && i < format->nb_streams; ++i)
    {
        auto* par = format->streams[i]->codecpar;
        if (par->width == 0 && par->height == 0 && !pictureFits(claimed[i].first, claimed[i].second) &&
            claimed[i].first > 0 && claimed[i].second > 0)
        {
            par->width = claimed[i].first;
            par->height = claimed[i].second;
        }
    }
    if (stopped())
        return MF_E_SHUTDOWN;
    if (probed < 0 || format->nb_streams == 0)
        return MF_E_UNSUPPORTED_BYTESTREAM_TYPE;

    demuxer = {std::move(relay), std::move(format)};
    return S_OK;
}

} // namespace detail

HRESULT createFfmpegSourceReader(const wchar_t* url, IMFAttributes* attributes, IMFSourceReader** reader)
{
    if (url == nullptr || reader == nullptr)
        return E_POINTER;
    *reader = nullptr;
    detail::quietFfmpegLog();

    try
    {
        juce::String location(url);
        const auto probedFile = detail::ProbedFile::of(location);
        // Only local files: a plain path goes to the file protocol even when it contains a colon.
        if (!location.contains("://"))
            location = "file:" + location;

        UINT32 videoProcessing = 0;
        if (attributes != nullptr &&
            FAILED(attributes->GetUINT32(MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING, &videoProcessing)))
            videoProcessing = 0;

        auto stop = ReaderStopSignal::fromAttributes(attributes);
        // A reader stopped already takes nothing; its own opening answers the stop.
        detail::Demuxer demuxer =
            stop && stop->stopRequested() ? detail::Demuxer{} : detail::takeProbedDemuxer(probedFile);
        if (!demuxer)
            if (const HRESULT hr = detail::openDemuxer(location, stop.get(), demuxer); FAILED(hr))
                return hr;

        detail::PacketPtr packet(av_packet_alloc());
        detail::FramePtr frame(av_frame_alloc());
        if (!packet || !frame)
            return E_OUTOFMEMORY;

        *reader = new detail::FfmpegSourceReader(std::move(stop), std::move(demuxer), std::move(packet),
                                                 std::move(frame), videoProcessing != 0, probedFile);
        return S_OK;
    }
    catch (const std::bad_alloc&)
    {
        return E_OUTOFMEMORY;
    }
}

} // namespace crv::mf
