#pragma once

// Scripted Media Foundation objects for the video tests: a source reader whose media types,
// stream selection, output-type answers, duration and ReadSample results the test decides, plus
// helpers that build NV12 and RGB32 buffers and samples from small pictures.
//
// The reader is thread-safe: the decoding thread may read from it while the test thread inspects
// what it recorded (seeks, reads) or queues further steps. Every member is guarded by one mutex;
// a script callback runs under that mutex and must not call back into the reader.
//
// Built on the stand-in layer (crv::mf), so these helpers exist only where that layer does.

#include "ComRef.h"
#include "MediaFoundation.h"
#include "mf/MfObjects.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace crv::test
{

// Seconds to 100 ns media-time units, rounded to the nearest unit.
LONGLONG toMediaTime(double seconds);

// A COM reference to an object that the caller already holds one reference to (as create() gives).
template <typename T>
ComRef<T> adopt(T* object)
{
    return ComRef<T>::adopt(object);
}

// A new reference to an object, as a pointer of one of its interfaces.
template <typename To, typename From>
ComRef<To> share(const ComRef<From>& object)
{
    if (!object)
        return {};
    To* base = object.get();
    base->AddRef();
    return ComRef<To>::adopt(base);
}

//==============================================================================
// One ReadSample result.
struct ReadStep
{
    HRESULT hr = S_OK;
    DWORD flags = 0;
    LONGLONG timestamp = 0;        // 100 ns units
    ComRef<IMFSample> sample;      // may be empty
    bool keyFrame = true;          // frame lists only: a seek may restart delivery here
    ComRef<mf::MediaType> newType; // when set, becomes the current media type before the read returns
};

// A step that ends the stream.
ReadStep endOfStreamStep();

// What a scripted reader answers. Copied into each reader when it is made.
struct ReaderConfig
{
    // Current output type; empty: GetCurrentMediaType fails with currentTypeFailure. The reader
    // hands out copies, so the decoder never shares an attribute store with the test.
    ComRef<mf::MediaType> currentType;
    HRESULT currentTypeFailure = MF_E_INVALIDSTREAMNUMBER;
    // Native type of the first video stream; empty: GetNativeMediaType fails.
    ComRef<mf::MediaType> nativeType;

    // GetPresentationAttribute(MF_SOURCE_READER_MEDIASOURCE, MF_PD_DURATION).
    HRESULT durationResult = S_OK;
    PROPVARIANT duration{}; // VT_EMPTY unless set

    // SetStreamSelection(stream, TRUE) results; streams not listed answer S_OK.
    std::vector<std::pair<DWORD, HRESULT>> selectResults;
    // SetStreamSelection(MF_SOURCE_READER_ALL_STREAMS, FALSE).
    HRESULT deselectAllResult = S_OK;
    // SetCurrentMediaType results per subtype; subtypes not listed answer S_OK.
    std::vector<std::pair<GUID, HRESULT>> subtypeResults;
    // A successful SetCurrentMediaType writes its subtype into the current type, as a real reader
    // reports the output it now delivers.
    bool adoptSubtype = true;

    HRESULT seekResult = S_OK;

    // Frame list: read in order; after SetCurrentPosition(t) delivery restarts at the last key
    // frame whose time stamp is at or before t (the first step when there is none). Past the end
    // every read ends the stream.
    std::vector<ReadStep> frames;
    // Script: when set, replaces the frame list. Called with the last seek position in seconds
    // (0 before any seek) and the number of reads since that seek (0 for the first).
    std::function<ReadStep(double seekSeconds, int readIndex)> script;

    void setDurationSeconds(double seconds); // VT_UI8
    void setDurationVariant(VARTYPE vt, std::uint64_t value);
};

class ScriptedSourceReader final : public IMFSourceReader, private mf::RefCounted
{
public:
    static ScriptedSourceReader* create(const ReaderConfig& config)
    {
        return new ScriptedSourceReader(config);
    }

    CRV_MF_REFCOUNTING
    HRESULT QueryInterface(REFIID riid, void** object) override;

    HRESULT GetStreamSelection(DWORD streamIndex, BOOL* selected) override;
    HRESULT SetStreamSelection(DWORD streamIndex, BOOL selected) override;
    HRESULT GetNativeMediaType(DWORD streamIndex, DWORD mediaTypeIndex, IMFMediaType** mediaType) override;
    HRESULT GetCurrentMediaType(DWORD streamIndex, IMFMediaType** mediaType) override;
    HRESULT SetCurrentMediaType(DWORD streamIndex, DWORD* reserved, IMFMediaType* mediaType) override;
    HRESULT SetCurrentPosition(REFGUID timeFormat, REFPROPVARIANT position) override;
    HRESULT ReadSample(DWORD streamIndex, DWORD controlFlags, DWORD* actualStreamIndex, DWORD* streamFlags,
                       LONGLONG* timestamp, IMFSample** sample) override;
    HRESULT GetPresentationAttribute(DWORD streamIndex, REFGUID attribute, PROPVARIANT* value) override;

    // Test thread, at any time: the next reads return these steps first, in order.
    void pushStep(ReadStep step);

    struct Seek
    {
        GUID timeFormat;
        VARTYPE vt;
        LONGLONG position; // 100 ns
        int readsBefore;   // ReadSample calls made before this seek
        double seconds() const { return static_cast<double>(position) / 10000000.0; }
    };
    struct Selection
    {
        DWORD stream;
        BOOL selected;
    };
    struct TypeRequest
    {
        DWORD stream;
        GUID majorType;
        GUID subtype;
        HRESULT result;
    };
    struct ReadCall
    {
        DWORD stream;
        DWORD controlFlags;
    };

    std::vector<Seek> seeks() const;
    std::vector<double> seekSeconds() const;
    std::vector<Selection> selections() const;
    std::vector<TypeRequest> typeRequests() const;
    std::vector<ReadCall> readCalls() const;
    int readCount() const;
    // Calls made after a read reported MF_SOURCE_READERF_ERROR. Like Media Foundation's reader, this
    // one then refuses every call but Release with MF_E_INVALIDREQUEST.
    int callsAfterError() const;
    int currentTypeRequests() const;
    int nativeTypeRequests() const;

private:
    explicit ScriptedSourceReader(const ReaderConfig& config);

    ReadStep nextStep();      // under lock
    bool refuseAfterError(); // under lock; counts the refused call

    static constexpr HRESULT refusedAfterError = makeHresult(0xC00D36B2u); // MF_E_INVALIDREQUEST

    mutable std::mutex lock;
    ReaderConfig config;           // lock
    ComRef<mf::MediaType> current; // lock; this reader's own copy
    std::deque<ReadStep> injected; // lock
    size_t cursor = 0;             // lock; frame list position
    double lastSeekSeconds = 0.0;  // lock
    int readsSinceSeek = 0;        // lock
    std::vector<Seek> seekLog;     // lock
    std::vector<Selection> selectionLog;
    std::vector<TypeRequest> typeLog;
    std::vector<ReadCall> readLog;
    int currentTypeCalls = 0;
    int nativeTypeCalls = 0;
    bool errorFlagged = false; // a read reported MF_SOURCE_READERF_ERROR
    int callsAfterErrorCount = 0;
};

//==============================================================================
// A copy of a media type of this layer (a new attribute store with the same entries).
ComRef<mf::MediaType> copyType(const ComRef<mf::MediaType>& type);

// A video media type: major type video, the subtype and MF_MT_FRAME_SIZE.
ComRef<mf::MediaType> makeVideoType(const GUID& subtype, UINT32 width, UINT32 height);
UINT64 packPair(UINT32 high, UINT32 low);
// MF_MT_MINIMUM_DISPLAY_APERTURE as a 16-byte MFVideoArea.
void setAperture(const ComRef<mf::MediaType>& type, short offsetX, short offsetY, LONG width, LONG height,
                 WORD fractionX = 0, WORD fractionY = 0);
void setSignedUint32(const ComRef<mf::MediaType>& type, const GUID& key, std::int32_t value);

// A picture in NV12: luma width x height bytes, row by row; chroma ((width + 1) / 2) Cb,Cr pairs
// per chroma row, (height + 1) / 2 chroma rows.
struct Nv12Picture
{
    int width = 0, height = 0;
    std::vector<std::uint8_t> luma;
    std::vector<std::uint8_t> chroma;

    static Nv12Picture uniform(int width, int height, std::uint8_t y, std::uint8_t cb, std::uint8_t cr);
    std::uint8_t& y(int x, int row)
    {
        return luma[static_cast<size_t>(row) * static_cast<size_t>(width) + x];
    }
    std::uint8_t& cb(int pair, int chromaRow) { return chroma[index(pair, chromaRow)]; }
    std::uint8_t& cr(int pair, int chromaRow) { return chroma[index(pair, chromaRow) + 1]; }
    int chromaRowBytes() const { return (width + 1) / 2 * 2; }
    int chromaRows() const { return (height + 1) / 2; }

private:
    size_t index(int pair, int chromaRow) const
    {
        return static_cast<size_t>(chromaRow) * static_cast<size_t>(chromaRowBytes()) +
               2 * static_cast<size_t>(pair);
    }
};

// A picture in RGB32: one 0xXXRRGGBB value per pixel, row by row from the top. In memory each
// pixel is the bytes blue, green, red, XX.
struct Rgb32Picture
{
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;

    static Rgb32Picture uniform(int width, int height, std::uint32_t value);
    std::uint32_t& at(int x, int row)
    {
        return pixels[static_cast<size_t>(row) * static_cast<size_t>(width) + x];
    }
};

struct BufferLayout
{
    int stride = 0;        // bytes per row, at least the row's bytes; 0: exactly the row's bytes
    bool bottomUp = false; // rows stored from the last one upward in memory
    bool twoD = false;     // the buffer also answers IMF2DBuffer (with the matching scan line and pitch)
    int lengthAdjust = 0;  // added to the current length (rows x stride)
};

// The logical rows (luma rows, then chroma rows for NV12) are laid out top-down or bottom-up; a
// 2-D buffer's Lock2D hands out the first logical row and a pitch that is negative bottom-up.
ComRef<mf::MemoryBuffer> makeNv12Buffer(const Nv12Picture& picture, const BufferLayout& layout = {});
ComRef<mf::MemoryBuffer> makeRgb32Buffer(const Rgb32Picture& picture, const BufferLayout& layout = {});
// The stride that the buffer helpers use for a layout.
int strideOf(const Nv12Picture& picture, const BufferLayout& layout);
int strideOf(const Rgb32Picture& picture, const BufferLayout& layout);

// A contiguous buffer of interleaved float audio, its current length the whole of it.
ComRef<mf::MemoryBuffer> makeFloatBuffer(const std::vector<float>& interleaved);
// A float audio type; a channel count or rate of 0 leaves that attribute out.
ComRef<mf::MediaType> makeAudioType(UINT32 channels, UINT32 rate);

// A sample around a buffer; durationSeconds <= 0 gives a sample without duration.
ComRef<IMFSample> makeSample(const ComRef<mf::MemoryBuffer>& buffer, double timeSeconds,
                             double durationSeconds);
// A frame-list step that delivers a sample at that time.
ReadStep sampleStep(const ComRef<mf::MemoryBuffer>& buffer, double timeSeconds, double durationSeconds,
                    bool keyFrame = true);

//==============================================================================
// A buffer with scripted failures: Lock and Lock2D answer what the test says; counts its locks.
class ScriptedBuffer final : public IMFMediaBuffer, public IMF2DBuffer, private mf::RefCounted
{
public:
    static ScriptedBuffer* create() { return new ScriptedBuffer(); }

    ULONG AddRef() override { return addRef(); }
    ULONG Release() override { return release(); }
    HRESULT QueryInterface(REFIID riid, void** object) override;

    HRESULT Lock(BYTE** buffer, DWORD* maxLength, DWORD* currentLength) override;
    HRESULT Unlock() override;
    HRESULT GetCurrentLength(DWORD* currentLength) override;
    HRESULT Lock2D(BYTE** scanline0, LONG* pitch) override;
    HRESULT Unlock2D() override;

    std::vector<BYTE> storage;
    DWORD currentLength = 0;
    bool answers2D = false;
    HRESULT lockResult = S_OK;
    HRESULT lock2DResult = S_OK;
    std::ptrdiff_t scanlineOffset = 0;
    LONG pitch = 0;

    int locks = 0, unlocks = 0, locks2D = 0, unlocks2D = 0;

private:
    ScriptedBuffer() = default;
};

// A sample around any buffer, whose ConvertToContiguousBuffer can fail.
class ScriptedSample final : public mf::AttributelessSample, private mf::RefCounted
{
public:
    static ScriptedSample* create() { return new ScriptedSample(); }

    CRV_MF_REFCOUNTING
    HRESULT QueryInterface(REFIID riid, void** object) override;

    HRESULT GetSampleTime(LONGLONG* time) override;
    HRESULT GetSampleDuration(LONGLONG* duration) override;
    HRESULT ConvertToContiguousBuffer(IMFMediaBuffer** buffer) override;

    ComRef<IMFMediaBuffer> buffer;
    HRESULT convertResult = S_OK;
    LONGLONG time = 0;
    LONGLONG duration = 0; // <= 0: none

private:
    ScriptedSample() = default;
};

} // namespace crv::test
