#pragma once

// The stand-in layer's concrete objects: an attribute store that serves as media type and
// attribute set, a memory buffer that answers both the contiguous and the 2-D lock, and a sample
// around it. The FFmpeg reader builds on them, and tests use them to script what a reader returns.
//
// Reference counts are atomic, as COM's are: a sample may be released on another thread than the
// one that made it.

#include "../ComRef.h"
#include "MfInterfaces.h"

#include <atomic>
#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

namespace crv::mf
{

// Objects of this layer currently alive, for leak checks in tests.
int liveObjectCount();
// MFStartup calls not yet matched by MFShutdown, over all threads.
int activeStartups();

// Reference counting shared by the layer's objects. Derived classes answer QueryInterface.
class RefCounted
{
public:
    RefCounted();
    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;

protected:
    virtual ~RefCounted();
    ULONG addRef() noexcept { return ++refs; }
    ULONG release() noexcept;
    ULONG useCount() const noexcept { return refs.load(); }

private:
    std::atomic<ULONG> refs{1};
};

// QueryInterface for an object of this layer: the pointer offered for the interface asked for, with a
// reference added, or E_NOINTERFACE.
template <typename Object>
HRESULT answerQueryInterface(Object* self, REFIID riid, void** object,
                             std::initializer_list<std::pair<GUID, void*>> offers)
{
    if (object == nullptr)
        return E_POINTER;
    for (const auto& offer : offers)
        if (offer.first == riid)
        {
            *object = offer.second;
            self->AddRef();
            return S_OK;
        }
    *object = nullptr;
    return E_NOINTERFACE;
}

#define CRV_MF_REFCOUNTING                                                                                   \
    ULONG AddRef() override { return addRef(); }                                                             \
    ULONG Release() override { return release(); }

// A set of typed attributes; the media type of this layer and the store MFCreateAttributes makes.
class MediaType final : public IMFMediaType, private RefCounted
{
public:
    static MediaType* create() { return new MediaType(); }

    CRV_MF_REFCOUNTING
    HRESULT QueryInterface(REFIID riid, void** object) override;

    HRESULT GetUINT32(REFGUID key, UINT32* value) override;
    HRESULT GetUINT64(REFGUID key, UINT64* value) override;
    HRESULT GetGUID(REFGUID key, GUID* value) override;
    HRESULT GetBlobSize(REFGUID key, UINT32* size) override;
    HRESULT GetBlob(REFGUID key, UINT8* buffer, UINT32 bufferSize, UINT32* blobSize) override;
    HRESULT GetUnknown(REFGUID key, REFIID riid, void** object) override;
    HRESULT SetUINT32(REFGUID key, UINT32 value) override;
    HRESULT SetUINT64(REFGUID key, UINT64 value) override;
    HRESULT SetGUID(REFGUID key, REFGUID value) override;
    HRESULT SetBlob(REFGUID key, const UINT8* buffer, UINT32 bufferSize) override;
    HRESULT SetUnknown(REFGUID key, IUnknown* object) override;
    HRESULT DeleteItem(REFGUID key) override;

    // Copies every attribute of another store of this layer into this one.
    void copyFrom(const MediaType& other) { entries = other.entries; }

private:
    MediaType() = default;

    enum class Kind
    {
        UInt32,
        UInt64,
        Guid,
        Blob,
        Unknown
    };
    struct Entry
    {
        GUID key;
        Kind kind;
        UINT64 number;
        GUID guid;
        std::vector<UINT8> blob;
        ComRef<IUnknown> object;
    };
    Entry* find(REFGUID key);
    Entry& findOrAdd(REFGUID key, Kind kind);

    std::vector<Entry> entries;
};

// Bytes in memory. Answers IMFMediaBuffer always and IMF2DBuffer when asked to, with the first
// row's offset and the pitch given; reusable once only its owner holds it.
class MemoryBuffer final : public IMFMediaBuffer, public IMF2DBuffer, private RefCounted
{
public:
    static MemoryBuffer* create() { return new MemoryBuffer(); }

    ULONG AddRef() override { return addRef(); }
    ULONG Release() override { return release(); }
    HRESULT QueryInterface(REFIID riid, void** object) override;

    HRESULT Lock(BYTE** buffer, DWORD* maxLength, DWORD* currentLength) override;
    HRESULT Unlock() override;
    HRESULT GetCurrentLength(DWORD* currentLength) override;
    HRESULT Lock2D(BYTE** scanline0, LONG* pitch) override;
    HRESULT Unlock2D() override;

    std::vector<BYTE>& bytes() noexcept { return storage; }
    void setCurrentLength(DWORD length) noexcept { current = length; }
    // answers2D: QueryInterface gives IMF2DBuffer; Lock2D then hands out data + firstRowOffset.
    void setTwoDimensional(bool answers2D, std::ptrdiff_t firstRowOffset = 0, LONG rowPitch = 0) noexcept;
    bool isLocked() const noexcept { return locks > 0; }
    bool isShared() const noexcept { return useCount() > 1; }

private:
    MemoryBuffer() = default;

    std::vector<BYTE> storage;
    DWORD current = 0;
    bool twoD = false;
    std::ptrdiff_t scanlineOffset = 0;
    LONG pitch = 0;
    int locks = 0;
};

// The attribute half of IMFSample: a sample carries no attributes of its own in this layer.
class AttributelessSample : public IMFSample
{
public:
    HRESULT GetUINT32(REFGUID, UINT32*) override { return MF_E_ATTRIBUTENOTFOUND; }
    HRESULT GetUINT64(REFGUID, UINT64*) override { return MF_E_ATTRIBUTENOTFOUND; }
    HRESULT GetGUID(REFGUID, GUID*) override { return MF_E_ATTRIBUTENOTFOUND; }
    HRESULT GetBlobSize(REFGUID, UINT32*) override { return MF_E_ATTRIBUTENOTFOUND; }
    HRESULT GetBlob(REFGUID, UINT8*, UINT32, UINT32*) override { return MF_E_ATTRIBUTENOTFOUND; }
    HRESULT GetUnknown(REFGUID, REFIID, void**) override { return MF_E_ATTRIBUTENOTFOUND; }
    HRESULT SetUINT32(REFGUID, UINT32) override { return E_INVALIDARG; }
    HRESULT SetUINT64(REFGUID, UINT64) override { return E_INVALIDARG; }
    HRESULT SetGUID(REFGUID, REFGUID) override { return E_INVALIDARG; }
    HRESULT SetBlob(REFGUID, const UINT8*, UINT32) override { return E_INVALIDARG; }
    HRESULT SetUnknown(REFGUID, IUnknown*) override { return E_INVALIDARG; }
    HRESULT DeleteItem(REFGUID) override { return E_INVALIDARG; }
};

// A sample holding one buffer, a time and (optionally) a duration.
class MemorySample final : public AttributelessSample, private RefCounted
{
public:
    static MemorySample* create() { return new MemorySample(); }

    CRV_MF_REFCOUNTING
    HRESULT QueryInterface(REFIID riid, void** object) override;

    HRESULT GetSampleTime(LONGLONG* time) override;
    HRESULT GetSampleDuration(LONGLONG* duration) override;
    HRESULT ConvertToContiguousBuffer(IMFMediaBuffer** buffer) override;

    // Takes a reference to the buffer; null makes ConvertToContiguousBuffer fail with E_FAIL.
    void setBuffer(MemoryBuffer* buffer);
    MemoryBuffer* getBuffer() const noexcept { return buffer; }
    void setTime(LONGLONG time100ns) noexcept { time = time100ns; }
    void setDuration(LONGLONG duration100ns) noexcept { duration = duration100ns; } // <= 0: none
    bool isShared() const noexcept { return useCount() > 1; }

private:
    MemorySample() = default;
    ~MemorySample() override;

    MemoryBuffer* buffer = nullptr;
    LONGLONG time = 0;
    LONGLONG duration = 0;
};

// Where MFCreateSourceReaderFromURL gets its readers. Tests install a factory that hands out
// scripted readers; an empty factory (the default) opens files with FFmpeg. Set it only while no
// reader is being created.
using SourceReaderFactory =
    std::function<HRESULT(const wchar_t* url, IMFAttributes* attributes, IMFSourceReader** reader)>;
void setSourceReaderFactory(SourceReaderFactory factory);

// The FFmpeg-backed reader behind MFCreateSourceReaderFromURL.
HRESULT createFfmpegSourceReader(const wchar_t* url, IMFAttributes* attributes, IMFSourceReader** reader);

} // namespace crv::mf
