#pragma once

// The Media Foundation vocabulary the video code speaks, for platforms that have no Media
// Foundation. Names and numeric values are the documented ones where the video code depends on
// them (HRESULTs, flags, stream indices, enum values); GUIDs are only compared, so the keys are
// this layer's own.

#include <cstdint>
#include <cstring>

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
using UINT32 = std::uint32_t;
using UINT64 = std::uint64_t;
using ULONGLONG = std::uint64_t;
using LONGLONG = std::int64_t;
using LONG = std::int32_t;
using WORD = std::uint16_t;
using BYTE = std::uint8_t;
using UINT8 = std::uint8_t;
using BOOL = int;
using VARTYPE = std::uint16_t;
using LPCWSTR = const wchar_t*;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)

constexpr HRESULT makeHresult(std::uint32_t value) { return static_cast<HRESULT>(value); }

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_FAIL = makeHresult(0x80004005u);
constexpr HRESULT E_POINTER = makeHresult(0x80004003u);
constexpr HRESULT E_NOINTERFACE = makeHresult(0x80004002u);
constexpr HRESULT E_INVALIDARG = makeHresult(0x80070057u);
constexpr HRESULT E_OUTOFMEMORY = makeHresult(0x8007000Eu);
constexpr HRESULT E_UNEXPECTED = makeHresult(0x8000FFFFu);
constexpr HRESULT RPC_E_CHANGED_MODE = makeHresult(0x80010106u);
constexpr HRESULT HRESULT_FILE_NOT_FOUND =
    makeHresult(0x80070002u); // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)
constexpr HRESULT MF_E_INVALIDSTREAMNUMBER = makeHresult(0xC00D36B3u);
constexpr HRESULT MF_E_INVALIDMEDIATYPE = makeHresult(0xC00D36B4u);
constexpr HRESULT MF_E_UNSUPPORTED_BYTESTREAM_TYPE = makeHresult(0xC00D36C4u);
constexpr HRESULT MF_E_NO_SAMPLE_TIMESTAMP = makeHresult(0xC00D36C8u);
constexpr HRESULT MF_E_NO_SAMPLE_DURATION = makeHresult(0xC00D36C9u);
constexpr HRESULT MF_E_ATTRIBUTENOTFOUND = makeHresult(0xC00D36E6u);
constexpr HRESULT MF_E_NOT_INITIALIZED = makeHresult(0xC00D36B6u);
constexpr HRESULT MF_E_SHUTDOWN = makeHresult(0xC00D3E85u);
constexpr HRESULT MF_E_TOPO_CODEC_NOT_FOUND = makeHresult(0xC00D5212u);

struct GUID
{
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};

inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }

using REFGUID = const GUID&;
using IID = GUID;
using REFIID = const GUID&;

// Media subtypes follow the documented pattern: a four-character code (or format code) in Data1 on
// a fixed base.
constexpr GUID mediaSubtype(std::uint32_t code)
{
    return {code, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

// Keys that only this layer interprets: unique values of its own.
constexpr GUID layerKey(std::uint32_t n)
{
    return {0xC0A1F000u + n, 0x7C4E, 0x4B1D, {0x9A, 0x51, 0x43, 0x52, 0x56, 0x4C, 0x4D, 0x46}};
}

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

inline constexpr GUID MFMediaType_Video = layerKey(1);
inline constexpr GUID MFMediaType_Audio = layerKey(2);
inline constexpr GUID MFVideoFormat_NV12 = mediaSubtype(0x3231564Eu); // "NV12"
inline constexpr GUID MFVideoFormat_RGB32 = mediaSubtype(22);
inline constexpr GUID MFAudioFormat_Float = mediaSubtype(3);

inline constexpr GUID MF_MT_MAJOR_TYPE = layerKey(10);
inline constexpr GUID MF_MT_SUBTYPE = layerKey(11);
inline constexpr GUID MF_MT_FRAME_SIZE = layerKey(12);
inline constexpr GUID MF_MT_FRAME_RATE = layerKey(13);
inline constexpr GUID MF_MT_MINIMUM_DISPLAY_APERTURE = layerKey(14);
inline constexpr GUID MF_MT_DEFAULT_STRIDE = layerKey(15);
inline constexpr GUID MF_MT_YUV_MATRIX = layerKey(16);
inline constexpr GUID MF_MT_VIDEO_NOMINAL_RANGE = layerKey(17);
inline constexpr GUID MF_MT_VIDEO_ROTATION = layerKey(18);
inline constexpr GUID MF_MT_AUDIO_NUM_CHANNELS = layerKey(19);
inline constexpr GUID MF_MT_AUDIO_SAMPLES_PER_SECOND = layerKey(20);
inline constexpr GUID MF_PD_DURATION = layerKey(30);
inline constexpr GUID MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING = layerKey(40);
// This layer's own, on native types: the codec's short name (UTF-8, no terminator), for sentences
// that name the codec that could not be decoded. Media Foundation has no such attribute.
inline constexpr GUID LAYER_MT_CODEC_NAME = layerKey(50);

inline constexpr GUID IID_IUnknown = layerKey(100);
inline constexpr GUID IID_IMFAttributes = layerKey(101);
inline constexpr GUID IID_IMFMediaType = layerKey(102);
inline constexpr GUID IID_IMFMediaBuffer = layerKey(103);
inline constexpr GUID IID_IMF2DBuffer = layerKey(104);
inline constexpr GUID IID_IMFSample = layerKey(105);
inline constexpr GUID IID_IMFSourceReader = layerKey(106);

constexpr DWORD MF_SOURCE_READER_FIRST_VIDEO_STREAM = 0xFFFFFFFCu;
constexpr DWORD MF_SOURCE_READER_FIRST_AUDIO_STREAM = 0xFFFFFFFDu;
constexpr DWORD MF_SOURCE_READER_ALL_STREAMS = 0xFFFFFFFEu;
constexpr DWORD MF_SOURCE_READER_MEDIASOURCE = 0xFFFFFFFFu;

constexpr DWORD MF_SOURCE_READERF_ERROR = 0x1;
constexpr DWORD MF_SOURCE_READERF_ENDOFSTREAM = 0x2;
constexpr DWORD MF_SOURCE_READERF_NEWSTREAM = 0x4;
constexpr DWORD MF_SOURCE_READERF_NATIVEMEDIATYPECHANGED = 0x10;
constexpr DWORD MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED = 0x20;
constexpr DWORD MF_SOURCE_READERF_STREAMTICK = 0x100;

constexpr ULONG MF_VERSION = 0x20070;
constexpr DWORD MFSTARTUP_NOSOCKET = 0x1;
constexpr DWORD MFSTARTUP_LITE = MFSTARTUP_NOSOCKET;
constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;

enum MFVideoTransferMatrix : UINT32
{
    MFVideoTransferMatrix_Unknown = 0,
    MFVideoTransferMatrix_BT709 = 1,
    MFVideoTransferMatrix_BT601 = 2,
    MFVideoTransferMatrix_SMPTE240M = 3,
    MFVideoTransferMatrix_BT2020_10 = 4,
    MFVideoTransferMatrix_BT2020_12 = 5,
};

enum MFNominalRange : UINT32
{
    MFNominalRange_Unknown = 0,
    MFNominalRange_0_255 = 1,
    MFNominalRange_16_235 = 2,
};

struct MFOffset
{
    WORD fract;
    short value;
};

struct SIZE
{
    LONG cx;
    LONG cy;
};

struct MFVideoArea
{
    MFOffset OffsetX;
    MFOffset OffsetY;
    SIZE Area;
};
static_assert(sizeof(MFVideoArea) == 16, "MFVideoArea is a 16-byte blob");

constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_UI4 = 19;
constexpr VARTYPE VT_I8 = 20;
constexpr VARTYPE VT_UI8 = 21;

struct LARGE_INTEGER
{
    LONGLONG QuadPart;
};

struct ULARGE_INTEGER
{
    ULONGLONG QuadPart;
};

struct PROPVARIANT
{
    VARTYPE vt;
    WORD wReserved1, wReserved2, wReserved3;
    union
    {
        LARGE_INTEGER hVal;
        ULARGE_INTEGER uhVal;
        ULONG ulVal;
    };
};

using REFPROPVARIANT = const PROPVARIANT&;

inline void PropVariantInit(PROPVARIANT* value) { std::memset(value, 0, sizeof(PROPVARIANT)); }
inline HRESULT PropVariantClear(PROPVARIANT* value)
{
    if (value == nullptr)
        return E_POINTER;
    PropVariantInit(value); // the layer only ever stores plain numbers in a variant
    return S_OK;
}
