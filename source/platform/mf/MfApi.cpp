// The Media Foundation entry points of the stand-in layer.

#include "../MediaFoundation.h"
#include "MfObjects.h"

#include <mutex>

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace
{
std::atomic<int> startups{0};
std::mutex factoryLock;
crv::mf::SourceReaderFactory readerFactory; // guarded by factoryLock

// COM keeps an apartment per thread; the layer only needs to count balanced calls.
thread_local int comInitCount = 0;
} // namespace

namespace crv::mf
{
int activeStartups() { return startups.load(); }

void setSourceReaderFactory(SourceReaderFactory factory)
{
    const std::lock_guard<std::mutex> lock(factoryLock);
    readerFactory = std::move(factory);
}
} // namespace crv::mf

namespace crv::platform
{
bool probeMediaFoundation()
{
    // The run-time libraries must be the major versions the layer was compiled against.
    return AV_VERSION_MAJOR(avformat_version()) == LIBAVFORMAT_VERSION_MAJOR &&
           AV_VERSION_MAJOR(avcodec_version()) == LIBAVCODEC_VERSION_MAJOR &&
           AV_VERSION_MAJOR(swscale_version()) == LIBSWSCALE_VERSION_MAJOR &&
           AV_VERSION_MAJOR(swresample_version()) == LIBSWRESAMPLE_VERSION_MAJOR;
}
} // namespace crv::platform

HRESULT CoInitializeEx(void*, DWORD) { return comInitCount++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize()
{
    if (comInitCount > 0)
        --comInitCount;
}

HRESULT MFStartup(ULONG version, DWORD)
{
    if (version != MF_VERSION)
        return E_INVALIDARG;
    ++startups;
    return S_OK;
}

HRESULT MFShutdown()
{
    if (startups.load() <= 0)
        return MF_E_NOT_INITIALIZED;
    --startups;
    return S_OK;
}

HRESULT MFCreateAttributes(IMFAttributes** attributes, UINT32)
{
    if (attributes == nullptr)
        return E_POINTER;
    *attributes = crv::mf::MediaType::create();
    return S_OK;
}

HRESULT MFCreateMediaType(IMFMediaType** mediaType)
{
    if (mediaType == nullptr)
        return E_POINTER;
    *mediaType = crv::mf::MediaType::create();
    return S_OK;
}

HRESULT MFGetStrideForBitmapInfoHeader(DWORD format, DWORD width, LONG* stride)
{
    if (stride == nullptr)
        return E_POINTER;
    if (format == MFVideoFormat_NV12.Data1)
        *stride = static_cast<LONG>(width);
    else if (format == MFVideoFormat_RGB32.Data1)
        *stride = static_cast<LONG>(width * 4);
    else
        return MF_E_INVALIDMEDIATYPE;
    return S_OK;
}

HRESULT MFCreateSourceReaderFromURL(LPCWSTR url, IMFAttributes* attributes, IMFSourceReader** reader)
{
    if (url == nullptr || reader == nullptr)
        return E_POINTER;
    *reader = nullptr;
    crv::mf::SourceReaderFactory factory;
    {
        const std::lock_guard<std::mutex> lock(factoryLock);
        factory = readerFactory;
    }
    if (factory)
        return factory(url, attributes, reader);
    return crv::mf::createFfmpegSourceReader(url, attributes, reader);
}
