#include "MfObjects.h"

#include <algorithm>
#include <mutex>

namespace crv::mf
{

namespace
{
std::atomic<int> liveObjects{0};

} // namespace

int liveObjectCount() { return liveObjects.load(); }

RefCounted::RefCounted() { ++liveObjects; }
RefCounted::~RefCounted() { --liveObjects; }

ULONG RefCounted::release() noexcept
{
    const ULONG left = --refs;
    if (left == 0)
        delete this;
    return left;
}

//==============================================================================
HRESULT MediaType::QueryInterface(REFIID riid, void** object)
{
    auto* self = static_cast<IMFMediaType*>(this);
    return answerQueryInterface(this, riid, object,
                                {{IID_IUnknown, self}, {IID_IMFAttributes, self}, {IID_IMFMediaType, self}});
}

MediaType::Entry* MediaType::find(REFGUID key)
{
    const auto it =
        std::find_if(entries.begin(), entries.end(), [&key](const Entry& e) { return e.key == key; });
    return it == entries.end() ? nullptr : &*it;
}

MediaType::Entry& MediaType::findOrAdd(REFGUID key, Kind kind)
{
    if (auto* e = find(key))
    {
        e->kind = kind;
        return *e;
    }
    entries.push_back({key, kind, 0, GUID_NULL, {}, {}});
    return entries.back();
}

HRESULT MediaType::GetUINT32(REFGUID key, UINT32* value)
{
    const auto* e = find(key);
    if (e == nullptr)
        return MF_E_ATTRIBUTENOTFOUND;
    if (e->kind != Kind::UInt32)
        return makeHresult(0xC00D36BDu); // MF_E_INVALIDTYPE
    *value = static_cast<UINT32>(e->number);
    return S_OK;
}

HRESULT MediaType::GetUINT64(REFGUID key, UINT64* value)
{
    const auto* e = find(key);
    if (e == nullptr)
        return MF_E_ATTRIBUTENOTFOUND;
    if (e->kind != Kind::UInt64)
        return makeHresult(0xC00D36BDu);
    *value = e->number;
    return S_OK;
}

HRESULT MediaType::GetGUID(REFGUID key, GUID* value)
{
    const auto* e = find(key);
    if (e == nullptr)
        return MF_E_ATTRIBUTENOTFOUND;
    if (e->kind != Kind::Guid)
        return makeHresult(0xC00D36BDu);
    *value = e->guid;
    return S_OK;
}

HRESULT MediaType::GetBlobSize(REFGUID key, UINT32* size)
{
    const auto* e = find(key);
    if (e == nullptr)
        return MF_E_ATTRIBUTENOTFOUND;
    if (e->kind != Kind::Blob)
        return makeHresult(0xC00D36BDu);
    *size = static_cast<UINT32>(e->blob.size());
    return S_OK;
}

HRESULT MediaType::GetBlob(REFGUID key, UINT8* buffer, UINT32 bufferSize, UINT32* blobSize)
{
    const auto* e = find(key);
    if (e == nullptr)
        return MF_E_ATTRIBUTENOTFOUND;
    if (e->kind != Kind::Blob)
        return makeHresult(0xC00D36BDu);
    if (e->blob.size() > bufferSize)
        return makeHresult(0x8007007Au); // HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)
    std::copy(e->blob.begin(), e->blob.end(), buffer);
    if (blobSize != nullptr)
        *blobSize = static_cast<UINT32>(e->blob.size());
    return S_OK;
}

HRESULT MediaType::GetUnknown(REFGUID key, REFIID riid, void** object)
{
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    const auto* e = find(key);
    if (e == nullptr)
        return MF_E_ATTRIBUTENOTFOUND;
    if (e->kind != Kind::Unknown)
        return makeHresult(0xC00D36BDu);
    return e->object->QueryInterface(riid, object);
}

HRESULT MediaType::SetUINT32(REFGUID key, UINT32 value)
{
    findOrAdd(key, Kind::UInt32).number = value;
    return S_OK;
}

HRESULT MediaType::SetUINT64(REFGUID key, UINT64 value)
{
    findOrAdd(key, Kind::UInt64).number = value;
    return S_OK;
}

HRESULT MediaType::SetGUID(REFGUID key, REFGUID value)
{
    findOrAdd(key, Kind::Guid).guid = value;
    return S_OK;
}

HRESULT MediaType::SetBlob(REFGUID key, const UINT8* buffer, UINT32 bufferSize)
{
    findOrAdd(key, Kind::Blob).blob.assign(buffer, buffer + bufferSize);
    return S_OK;
}

HRESULT MediaType::SetUnknown(REFGUID key, IUnknown* object)
{
    if (object == nullptr)
        return E_POINTER;
    object->AddRef();
    findOrAdd(key, Kind::Unknown).object = ComRef<IUnknown>::adopt(object);
    return S_OK;
}

HRESULT MediaType::DeleteItem(REFGUID key)
{
    entries.erase(
        std::remove_if(entries.begin(), entries.end(), [&key](const Entry& e) { return e.key == key; }),
        entries.end());
    return S_OK;
}

//==============================================================================
HRESULT MemoryBuffer::QueryInterface(REFIID riid, void** object)
{
    auto* contiguous = static_cast<IMFMediaBuffer*>(this);
    if (twoD)
        return answerQueryInterface(this, riid, object,
                                    {{IID_IUnknown, contiguous},
                                     {IID_IMFMediaBuffer, contiguous},
                                     {IID_IMF2DBuffer, static_cast<IMF2DBuffer*>(this)}});
    return answerQueryInterface(this, riid, object,
                                {{IID_IUnknown, contiguous}, {IID_IMFMediaBuffer, contiguous}});
}

HRESULT MemoryBuffer::Lock(BYTE** buffer, DWORD* maxLength, DWORD* currentLength)
{
    if (buffer == nullptr)
        return E_POINTER;
    ++locks;
    *buffer = storage.data();
    if (maxLength != nullptr)
        *maxLength = static_cast<DWORD>(storage.size());
    if (currentLength != nullptr)
        *currentLength = current;
    return S_OK;
}

HRESULT MemoryBuffer::Unlock()
{
    if (locks == 0)
        return makeHresult(0xC00D36B2u); // MF_E_INVALIDREQUEST
    --locks;
    return S_OK;
}

HRESULT MemoryBuffer::GetCurrentLength(DWORD* currentLength)
{
    if (currentLength == nullptr)
        return E_POINTER;
    *currentLength = current;
    return S_OK;
}

HRESULT MemoryBuffer::Lock2D(BYTE** scanline0, LONG* rowPitch)
{
    if (scanline0 == nullptr || rowPitch == nullptr)
        return E_POINTER;
    ++locks;
    *scanline0 = storage.data() + scanlineOffset;
    *rowPitch = pitch;
    return S_OK;
}

HRESULT MemoryBuffer::Unlock2D() { return Unlock(); }

void MemoryBuffer::setTwoDimensional(bool answers2D, std::ptrdiff_t firstRowOffset, LONG rowPitch) noexcept
{
    twoD = answers2D;
    scanlineOffset = firstRowOffset;
    pitch = rowPitch;
}

//==============================================================================
MemorySample::~MemorySample() { setBuffer(nullptr); }

HRESULT MemorySample::QueryInterface(REFIID riid, void** object)
{
    auto* self = static_cast<IMFSample*>(this);
    return answerQueryInterface(this, riid, object,
                                {{IID_IUnknown, self}, {IID_IMFAttributes, self}, {IID_IMFSample, self}});
}

HRESULT MemorySample::GetSampleTime(LONGLONG* sampleTime)
{
    if (sampleTime == nullptr)
        return E_POINTER;
    *sampleTime = time;
    return S_OK;
}

HRESULT MemorySample::GetSampleDuration(LONGLONG* sampleDuration)
{
    if (sampleDuration == nullptr)
        return E_POINTER;
    if (duration <= 0)
        return MF_E_NO_SAMPLE_DURATION;
    *sampleDuration = duration;
    return S_OK;
}

HRESULT MemorySample::ConvertToContiguousBuffer(IMFMediaBuffer** result)
{
    if (result == nullptr)
        return E_POINTER;
    if (buffer == nullptr)
    {
        *result = nullptr;
        return E_FAIL;
    }
    buffer->AddRef();
    *result = buffer;
    return S_OK;
}

void MemorySample::setBuffer(MemoryBuffer* newBuffer)
{
    if (newBuffer != nullptr)
        newBuffer->AddRef();
    if (buffer != nullptr)
        buffer->Release();
    buffer = newBuffer;
}

} // namespace crv::mf
