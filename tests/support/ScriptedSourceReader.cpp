/*
 * Plays back a test's prepared answers through Media Foundation interfaces and builds the media
 * types, buffers and samples those answers carry. Pictures become rows in a buffer, the buffer
 * goes into a sample, and the sample goes into a ReadStep that ReadSample hands out. Each reader
 * call takes the mutex, refuses if an earlier read flagged an error, and otherwise records what
 * was asked before answering from the config. Seeks and reads share the cursor, the last seek time
 * and the read index, so a seek decides what later reads deliver. The scripted buffer and sample
 * have no lock of their own.
 */
#include "ScriptedSourceReader.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace crv::test
{

// Rounding matters for frame times that are not whole units: 1/60 s is 166666.67 units and becomes
// 166667, where a plain cast would give 166666.
LONGLONG toMediaTime(double seconds) { return static_cast<LONGLONG>(std::llround(seconds * 10000000.0)); }

ReadStep endOfStreamStep()
{
    ReadStep step;
    step.flags = MF_SOURCE_READERF_ENDOFSTREAM;
    return step;
}

void ReaderConfig::setDurationSeconds(double seconds)
{
    setDurationVariant(VT_UI8, static_cast<std::uint64_t>(toMediaTime(seconds)));
}

// The value goes into the variant's 64-bit member whatever vt says, so a test can pair a duration
// with a type the decoder does not expect. The duration is owned as plain bits, with nothing to
// free.
void ReaderConfig::setDurationVariant(VARTYPE vt, std::uint64_t value)
{
    PropVariantInit(&duration);
    duration.vt = vt;
    duration.uhVal.QuadPart = value;
}

//==============================================================================
ScriptedSourceReader::ScriptedSourceReader(const ReaderConfig& c) : config(c)
{
    // An empty type is left alone because copyType dereferences its argument. The copy keeps later
    // type changes in this reader out of the config's type, which other readers may share.
    if (config.currentType)
        current = copyType(config.currentType);
}

HRESULT ScriptedSourceReader::QueryInterface(REFIID riid, void** object)
{
    auto* self = static_cast<IMFSourceReader*>(this);
    return mf::answerQueryInterface(this, riid, object, {{IID_IUnknown, self}, {IID_IMFSourceReader, self}});
}

// Answers TRUE for every stream, whatever SetStreamSelection was told before; selections are only
// logged.
HRESULT ScriptedSourceReader::GetStreamSelection(DWORD, BOOL* selected)
{
    const std::lock_guard<std::mutex> guard(lock);
    // Tested before the pointer, so a null argument after an error is refused and counted like any
    // other call.
    if (refuseAfterError())
        return refusedAfterError;
    if (selected == nullptr)
        return E_POINTER;
    *selected = TRUE;
    return S_OK;
}

HRESULT ScriptedSourceReader::SetStreamSelection(DWORD streamIndex, BOOL selected)
{
    const std::lock_guard<std::mutex> guard(lock);
    if (refuseAfterError())
        return refusedAfterError;
    // Logged before the answer is chosen, so requests that the config makes fail are recorded too.
    selectionLog.push_back({streamIndex, selected});
    if (streamIndex == MF_SOURCE_READER_ALL_STREAMS && !selected)
        return config.deselectAllResult;
    // The first entry for a stream wins. Deselecting a single stream skips the list and succeeds.
    if (selected)
        for (const auto& [stream, result] : config.selectResults)
            if (stream == streamIndex)
                return result;
    return S_OK;
}

HRESULT ScriptedSourceReader::GetNativeMediaType(DWORD, DWORD, IMFMediaType** mediaType)
{
    // A null output pointer is answered before the error check, so it is not counted as a call
    // after an error.
    if (mediaType == nullptr)
        return E_POINTER;
    const std::lock_guard<std::mutex> guard(lock);
    if (refuseAfterError())
        return refusedAfterError;
    // Counted before the lookup, so requests that end in failure are included.
    ++nativeTypeCalls;
    *mediaType = nullptr;
    if (!config.nativeType)
        return MF_E_INVALIDSTREAMNUMBER;
    auto copy = copyType(config.nativeType);
    // The local reference is released on return; this extra one belongs to the caller, and without
    // it the returned pointer would dangle.
    copy->AddRef();
    *mediaType = copy.get();
    return S_OK;
}

HRESULT ScriptedSourceReader::GetCurrentMediaType(DWORD, IMFMediaType** mediaType)
{
    if (mediaType == nullptr)
        return E_POINTER;
    const std::lock_guard<std::mutex> guard(lock);
    if (refuseAfterError())
        return refusedAfterError;
    ++currentTypeCalls;
    *mediaType = nullptr;
    if (!current)
        return config.currentTypeFailure;
    // Copied on each call, so a caller that edits the type it received cannot change what the
    // reader reports next.
    auto copy = copyType(current);
    copy->AddRef();
    *mediaType = copy.get();
    return S_OK;
}

HRESULT ScriptedSourceReader::SetCurrentMediaType(DWORD streamIndex, DWORD*, IMFMediaType* mediaType)
{
    if (mediaType == nullptr)
        return E_POINTER;
    // Both start as GUID_NULL because the results of the reads below are ignored.
    GUID major = GUID_NULL, subtype = GUID_NULL;
    mediaType->GetGUID(MF_MT_MAJOR_TYPE, &major);
    mediaType->GetGUID(MF_MT_SUBTYPE, &subtype);

    const std::lock_guard<std::mutex> guard(lock);
    if (refuseAfterError())
        return refusedAfterError;
    HRESULT result = S_OK;
    // The loop does not stop at a match, so with duplicate entries for a subtype the last one
    // wins, unlike selectResults.
    for (const auto& [type, answer] : config.subtypeResults)
        if (type == subtype)
            result = answer;
    typeLog.push_back({streamIndex, major, subtype, result});
    if (SUCCEEDED(result) && config.adoptSubtype && current)
    {
        // Starts from the current type, so the frame size and other attributes carry over and only
        // the subtype changes. The requested type's other attributes are not adopted.
        auto updated = copyType(current);
        updated->SetGUID(MF_MT_SUBTYPE, subtype);
        current = updated;
    }
    return result;
}

HRESULT ScriptedSourceReader::SetCurrentPosition(REFGUID timeFormat, REFPROPVARIANT position)
{
    const std::lock_guard<std::mutex> guard(lock);
    if (refuseAfterError())
        return refusedAfterError;
    // Recorded before the result is known, so failed seeks appear in the log. The size of readLog
    // places the seek among the reads: 3 means three reads came before it.
    seekLog.push_back({timeFormat, position.vt, position.hVal.QuadPart, static_cast<int>(readLog.size())});
    // A failed seek leaves the cursor, seek time and read index as they were, so reading continues
    // from the old place.
    if (FAILED(config.seekResult))
        return config.seekResult;

    const LONGLONG t = position.hVal.QuadPart;
    lastSeekSeconds = static_cast<double>(t) / 10000000.0;
    readsSinceSeek = 0;
    cursor = 0;
    // Keeps the last match in list order. With key frames at 0, 1 and 2 s, a seek to 1.5 s selects
    // the one at 1 s, and frames between it and 1.5 s are delivered again.
    for (size_t i = 0; i < config.frames.size(); ++i)
        if (config.frames[i].keyFrame && config.frames[i].timestamp <= t)
            cursor = i;
    return S_OK;
}

// Picks by priority: queued steps, then the script, then the frame list. A queued step advances
// neither the read index nor the cursor, so the normal sequence resumes where it stood. A seek
// does not clear the queue.
ReadStep ScriptedSourceReader::nextStep()
{
    if (!injected.empty())
    {
        ReadStep step = std::move(injected.front());
        injected.pop_front();
        return step;
    }
    // The increment follows the use, so the first read after a seek passes index 0.
    if (config.script)
        return config.script(lastSeekSeconds, readsSinceSeek++);
    if (cursor < config.frames.size())
        return config.frames[cursor++];
    return endOfStreamStep();
}

HRESULT ScriptedSourceReader::ReadSample(DWORD streamIndex, DWORD controlFlags, DWORD* actualStreamIndex,
                                         DWORD* streamFlags, LONGLONG* timestamp, IMFSample** sample)
{
    const std::lock_guard<std::mutex> guard(lock);
    if (refuseAfterError())
        return refusedAfterError;
    readLog.push_back({streamIndex, controlFlags});
    ReadStep step = nextStep();
    // Set after this call's own refusal check, so the read that reports the error still delivers
    // its step; refusal starts with the next call.
    if ((step.flags & MF_SOURCE_READERF_ERROR) != 0)
        errorFlagged = true;

    // Applied even when the step's hr is a failure, and before the outputs are written, so a
    // caller that sees the flags can already query the new type.
    if (step.newType)
        current = copyType(step.newType);
    // Reports stream 0 whichever stream was requested.
    if (actualStreamIndex != nullptr)
        *actualStreamIndex = 0;
    if (streamFlags != nullptr)
        *streamFlags = step.flags;
    if (timestamp != nullptr)
        *timestamp = step.timestamp;
    // The step drops its reference when this method returns, so the caller needs one of its own. A
    // null sample is passed on as null, as at the end of the stream.
    if (sample != nullptr)
    {
        *sample = step.sample.get();
        if (*sample != nullptr)
            (*sample)->AddRef();
    }
    return step.hr;
}

HRESULT ScriptedSourceReader::GetPresentationAttribute(DWORD streamIndex, REFGUID attribute,
                                                       PROPVARIANT* value)
{
    if (value == nullptr)
        return E_POINTER;
    const std::lock_guard<std::mutex> guard(lock);
    if (refuseAfterError())
        return refusedAfterError;
    if (streamIndex != MF_SOURCE_READER_MEDIASOURCE || attribute != MF_PD_DURATION)
        return MF_E_ATTRIBUTENOTFOUND;
    if (FAILED(config.durationResult))
        return config.durationResult;
    *value = config.duration;
    return S_OK;
}

void ScriptedSourceReader::pushStep(ReadStep step)
{
    const std::lock_guard<std::mutex> guard(lock);
    injected.push_back(std::move(step));
}

// This and the other log accessors return copies made under the lock, so the result stays valid
// and unchanged while another thread keeps reading.
std::vector<ScriptedSourceReader::Seek> ScriptedSourceReader::seeks() const
{
    const std::lock_guard<std::mutex> guard(lock);
    return seekLog;
}

std::vector<double> ScriptedSourceReader::seekSeconds() const
{
    const std::lock_guard<std::mutex> guard(lock);
    std::vector<double> result;
    for (const auto& s : seekLog)
        result.push_back(s.seconds());
    return result;
}

std::vector<ScriptedSourceReader::Selection> ScriptedSourceReader::selections() const
{
    const std::lock_guard<std::mutex> guard(lock);
    return selectionLog;
}

std::vector<ScriptedSourceReader::TypeRequest> ScriptedSourceReader::typeRequests() const
{
    const std::lock_guard<std::mutex> guard(lock);
    return typeLog;
}

std::vector<ScriptedSourceReader::ReadCall> ScriptedSourceReader::readCalls() const
{
    const std::lock_guard<std::mutex> guard(lock);
    return readLog;
}

int ScriptedSourceReader::readCount() const
{
    const std::lock_guard<std::mutex> guard(lock);
    return static_cast<int>(readLog.size());
}

// The caller must already hold the lock. Taking it here as well would lock a non-recursive mutex
// twice on one thread.
bool ScriptedSourceReader::refuseAfterError()
{
    if (!errorFlagged)
        return false;
    ++callsAfterErrorCount;
    return true;
}

int ScriptedSourceReader::callsAfterError() const
{
    const std::lock_guard<std::mutex> guard(lock);
    return callsAfterErrorCount;
}

int ScriptedSourceReader::currentTypeRequests() const
{
    const std::lock_guard<std::mutex> guard(lock);
    return currentTypeCalls;
}

int ScriptedSourceReader::nativeTypeRequests() const
{
    const std::lock_guard<std::mutex> guard(lock);
    return nativeTypeCalls;
}

//==============================================================================
ComRef<mf::MediaType> copyType(const ComRef<mf::MediaType>& type)
{
    // The source must not be empty, since it is dereferenced without a check.
    auto copy = adopt(mf::MediaType::create());
    copy->copyFrom(*type.get());
    return copy;
}

// The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
// For 1920 and 1080 the result is 0x0000078000000438.
UINT64 packPair(UINT32 high, UINT32 low) { return (static_cast<UINT64>(high) << 32) | low; }

ComRef<mf::MediaType> makeVideoType(const GUID& subtype, UINT32 width, UINT32 height)
{
    auto type = adopt(mf::MediaType::create());
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, subtype);
    type->SetUINT64(MF_MT_FRAME_SIZE, packPair(width, height));
    return type;
}

void setAperture(const ComRef<mf::MediaType>& type, short offsetX, short offsetY, LONG width, LONG height,
                 WORD fractionX, WORD fractionY)
{
    MFVideoArea area{};
    // The fraction counts 1/65536ths of a pixel, so 32768 moves the edge by half a pixel.
    area.OffsetX.fract = fractionX;
    area.OffsetX.value = offsetX;
    area.OffsetY.fract = fractionY;
    area.OffsetY.value = offsetY;
    area.Area.cx = width;
    area.Area.cy = height;
    type->SetBlob(MF_MT_MINIMUM_DISPLAY_APERTURE, reinterpret_cast<const UINT8*>(&area), sizeof(area));
}

void setSignedUint32(const ComRef<mf::MediaType>& type, const GUID& key, std::int32_t value)
{
    // The cast keeps the bit pattern, so a negative stride survives the unsigned attribute: -7680
    // is stored as 0xFFFFE200 and casts back to -7680.
    type->SetUINT32(key, static_cast<UINT32>(value));
}

Nv12Picture Nv12Picture::uniform(int width, int height, std::uint8_t y, std::uint8_t cb, std::uint8_t cr)
{
    Nv12Picture p;
    p.width = width;
    p.height = height;
    p.luma.assign(static_cast<size_t>(width) * static_cast<size_t>(height), y);
    // Odd sizes round up. A 5 x 3 picture has 15 luma bytes but 2 chroma rows of 6 bytes, 12 in
    // all.
    p.chroma.resize(static_cast<size_t>(p.chromaRowBytes()) * static_cast<size_t>(p.chromaRows()));
    // Stepping by two stays in range because chromaRowBytes is always even.
    for (size_t i = 0; i < p.chroma.size(); i += 2)
    {
        p.chroma[i] = cb;
        p.chroma[i + 1] = cr;
    }
    return p;
}

Rgb32Picture Rgb32Picture::uniform(int width, int height, std::uint32_t value)
{
    Rgb32Picture p;
    p.width = width;
    p.height = height;
    p.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), value);
    return p;
}

namespace
{
// Lays the logical rows into a buffer; each row holds rowBytes bytes.
ComRef<mf::MemoryBuffer> layRows(const std::vector<const std::uint8_t*>& rows, int rowBytes, int stride,
                                 const BufferLayout& layout)
{
    const size_t count = rows.size();
    // The stride must be at least rowBytes; a smaller one would make rows overlap and the copy
    // into the last memory row run past the buffer.
    const size_t pitch = static_cast<size_t>(stride);
    auto buffer = adopt(mf::MemoryBuffer::create());
    auto& bytes = buffer->bytes();
    bytes.assign(count * pitch, 0xCD); // padding that would show if it were read as picture
    for (size_t r = 0; r < count; ++r)
    {
        // Bottom-up storage mirrors the whole row list. With 3 rows, logical row 0 lands in memory
        // row 2.
        const size_t memoryRow = layout.bottomUp ? count - 1 - r : r;
        std::copy(rows[r], rows[r] + rowBytes,
                  bytes.begin() + static_cast<std::ptrdiff_t>(memoryRow * pitch));
    }
    // Signed arithmetic lets a negative adjustment shorten the length without wrapping. Three rows
    // of stride 8 give 24; an adjustment of -4 reports 20 and -30 reports 0. The stored bytes stay
    // the same, only the reported length moves.
    const auto length = static_cast<std::int64_t>(count * pitch) + layout.lengthAdjust;
    buffer->setCurrentLength(static_cast<DWORD>(std::max<std::int64_t>(length, 0)));
    if (layout.twoD)
    {
        // The start offset points at logical row 0, which bottom-up is the last in memory. For 3
        // rows of stride 8 that is offset 16 with pitch -8, so stepping by the pitch still visits
        // rows in logical order.
        if (layout.bottomUp)
            buffer->setTwoDimensional(true, static_cast<std::ptrdiff_t>((count - 1) * pitch), -stride);
        else
            buffer->setTwoDimensional(true, 0, stride);
    }
    return buffer;
}
} // namespace

int strideOf(const Nv12Picture& picture, const BufferLayout& layout)
{
    return layout.stride > 0 ? layout.stride : picture.chromaRowBytes();
}

int strideOf(const Rgb32Picture& picture, const BufferLayout& layout)
{
    return layout.stride > 0 ? layout.stride : 4 * picture.width;
}

ComRef<mf::MemoryBuffer> makeNv12Buffer(const Nv12Picture& picture, const BufferLayout& layout)
{
    // Luma rows are padded to the chroma row's (even) width so that every row has the same size.
    const int rowBytes = picture.chromaRowBytes();
    // For a width of 5 each row takes 6 bytes, and the sixth stays 0.
    std::vector<std::uint8_t> luma(static_cast<size_t>(rowBytes) * static_cast<size_t>(picture.height), 0);
    for (int r = 0; r < picture.height; ++r)
        std::copy_n(picture.luma.begin() + static_cast<std::ptrdiff_t>(r) * picture.width, picture.width,
                    luma.begin() + static_cast<std::ptrdiff_t>(r) * rowBytes);

    // Holds pointers into luma and the picture's chroma, so both must outlive the layRows call,
    // which copies the bytes.
    std::vector<const std::uint8_t*> rows;
    for (int r = 0; r < picture.height; ++r)
        rows.push_back(luma.data() + static_cast<std::ptrdiff_t>(r) * rowBytes);
    // Chroma follows luma in the list, so a bottom-up layout places the chroma rows before the
    // luma rows in memory.
    for (int q = 0; q < picture.chromaRows(); ++q)
        rows.push_back(picture.chroma.data() + static_cast<std::ptrdiff_t>(q) * rowBytes);
    return layRows(rows, rowBytes, strideOf(picture, layout), layout);
}

ComRef<mf::MemoryBuffer> makeRgb32Buffer(const Rgb32Picture& picture, const BufferLayout& layout)
{
    const int rowBytes = 4 * picture.width;
    std::vector<std::uint8_t> bytes(static_cast<size_t>(rowBytes) * static_cast<size_t>(picture.height));
    for (size_t i = 0; i < picture.pixels.size(); ++i)
    {
        // Splitting by shifts fixes the byte order on any host: 0xFF112233 is written as 33 22 11
        // FF.
        const std::uint32_t v = picture.pixels[i];
        bytes[4 * i + 0] = static_cast<std::uint8_t>(v & 0xFF);         // blue
        bytes[4 * i + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);  // green
        bytes[4 * i + 2] = static_cast<std::uint8_t>((v >> 16) & 0xFF); // red
        bytes[4 * i + 3] = static_cast<std::uint8_t>((v >> 24) & 0xFF); // ignored by the reader
    }
    std::vector<const std::uint8_t*> rows;
    for (int r = 0; r < picture.height; ++r)
        rows.push_back(bytes.data() + static_cast<std::ptrdiff_t>(r) * rowBytes);
    return layRows(rows, rowBytes, strideOf(picture, layout), layout);
}

ComRef<mf::MemoryBuffer> makeFloatBuffer(const std::vector<float>& interleaved)
{
    auto buffer = adopt(mf::MemoryBuffer::create());
    auto& bytes = buffer->bytes();
    // The size is in bytes, so two stereo frames, four floats, take 16.
    bytes.resize(interleaved.size() * sizeof(float));
    std::memcpy(bytes.data(), interleaved.data(), bytes.size());
    buffer->setCurrentLength(static_cast<DWORD>(bytes.size()));
    return buffer;
}

ComRef<mf::MediaType> makeAudioType(UINT32 channels, UINT32 rate)
{
    auto type = adopt(mf::MediaType::create());
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    type->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_Float);
    if (channels != 0)
        type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, channels);
    if (rate != 0)
        type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, rate);
    return type;
}

ComRef<IMFSample> makeSample(const ComRef<mf::MemoryBuffer>& buffer, double timeSeconds,
                             double durationSeconds)
{
    auto sample = adopt(mf::MemorySample::create());
    sample->setBuffer(buffer.get());
    sample->setTime(toMediaTime(timeSeconds));
    sample->setDuration(durationSeconds > 0.0 ? toMediaTime(durationSeconds) : 0);
    // The new reference outlives the local one, which is released on return, leaving the caller
    // with the interface pointer.
    return share<IMFSample>(sample);
}

ReadStep sampleStep(const ComRef<mf::MemoryBuffer>& buffer, double timeSeconds, double durationSeconds,
                    bool keyFrame)
{
    ReadStep step;
    // The step and its sample get the same time, so a seek, which compares step timestamps, agrees
    // with what the sample reports.
    step.timestamp = toMediaTime(timeSeconds);
    step.sample = makeSample(buffer, timeSeconds, durationSeconds);
    step.keyFrame = keyFrame;
    return step;
}

//==============================================================================
HRESULT ScriptedBuffer::QueryInterface(REFIID riid, void** object)
{
    // Both base interfaces derive from IUnknown, so a direct cast to it would be ambiguous. Using
    // this one branch for IUnknown in both answers keeps the object's COM identity the same.
    auto* contiguous = static_cast<IMFMediaBuffer*>(this);
    if (answers2D)
        return mf::answerQueryInterface(this, riid, object,
                                        {{IID_IUnknown, contiguous},
                                         {IID_IMFMediaBuffer, contiguous},
                                         {IID_IMF2DBuffer, static_cast<IMF2DBuffer*>(this)}});
    return mf::answerQueryInterface(this, riid, object,
                                    {{IID_IUnknown, contiguous}, {IID_IMFMediaBuffer, contiguous}});
}

HRESULT ScriptedBuffer::Lock(BYTE** buffer, DWORD* maxLength, DWORD* length)
{
    if (buffer == nullptr)
        return E_POINTER;
    // A scripted failure returns before the count, so locks holds successful locks only and can be
    // compared with unlocks.
    if (FAILED(lockResult))
        return lockResult;
    ++locks;
    *buffer = storage.data();
    if (maxLength != nullptr)
        *maxLength = static_cast<DWORD>(storage.size());
    if (length != nullptr)
        *length = currentLength;
    return S_OK;
}

HRESULT ScriptedBuffer::Unlock()
{
    ++unlocks;
    return S_OK;
}

HRESULT ScriptedBuffer::GetCurrentLength(DWORD* length)
{
    if (length == nullptr)
        return E_POINTER;
    *length = currentLength;
    return S_OK;
}

// The offset and pitch are handed out as the test set them. For a bottom-up picture the offset
// must lead to the last memory row and the pitch be negative.
HRESULT ScriptedBuffer::Lock2D(BYTE** scanline0, LONG* rowPitch)
{
    if (scanline0 == nullptr || rowPitch == nullptr)
        return E_POINTER;
    if (FAILED(lock2DResult))
        return lock2DResult;
    ++locks2D;
    *scanline0 = storage.data() + scanlineOffset;
    *rowPitch = pitch;
    return S_OK;
}

HRESULT ScriptedBuffer::Unlock2D()
{
    ++unlocks2D;
    return S_OK;
}

//==============================================================================
HRESULT ScriptedSample::QueryInterface(REFIID riid, void** object)
{
    auto* self = static_cast<IMFSample*>(this);
    return mf::answerQueryInterface(this, riid, object,
                                    {{IID_IUnknown, self}, {IID_IMFAttributes, self}, {IID_IMFSample, self}});
}

HRESULT ScriptedSample::GetSampleTime(LONGLONG* sampleTime)
{
    if (sampleTime == nullptr)
        return E_POINTER;
    *sampleTime = time;
    return S_OK;
}

HRESULT ScriptedSample::GetSampleDuration(LONGLONG* sampleDuration)
{
    if (sampleDuration == nullptr)
        return E_POINTER;
    // The caller's variable is left untouched when there is no duration.
    if (duration <= 0)
        return MF_E_NO_SAMPLE_DURATION;
    *sampleDuration = duration;
    return S_OK;
}

HRESULT ScriptedSample::ConvertToContiguousBuffer(IMFMediaBuffer** result)
{
    if (result == nullptr)
        return E_POINTER;
    *result = nullptr;
    // The output is already null here, so a failed conversion never leaves a stale pointer with
    // the caller.
    if (FAILED(convertResult))
        return convertResult;
    if (!buffer)
        return E_FAIL;
    // Hands out the same buffer on each call, not a copy, so its lock counts cover all conversions
    // of this sample.
    buffer->AddRef();
    *result = buffer.get();
    return S_OK;
}

} // namespace crv::test
