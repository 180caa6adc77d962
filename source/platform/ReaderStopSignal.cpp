#include "ReaderStopSignal.h"

namespace crv
{

// {6F0B5C1E-93A4-4E0D-A7C2-5B8E21D94F37}
const GUID readerStopSignalKey = {
    0x6f0b5c1e, 0x93a4, 0x4e0d, {0xa7, 0xc2, 0x5b, 0x8e, 0x21, 0xd9, 0x4f, 0x37}};
// {C4E2A9D0-17B6-4A53-8E1F-0D6B3C7A9E52}
const IID IID_ReaderStopSignal = {
    0xc4e2a9d0, 0x17b6, 0x4a53, {0x8e, 0x1f, 0x0d, 0x6b, 0x3c, 0x7a, 0x9e, 0x52}};

ComRef<ReaderStopSignal> ReaderStopSignal::create()
{
    return ComRef<ReaderStopSignal>::adopt(new ReaderStopSignal());
}

ComRef<ReaderStopSignal> ReaderStopSignal::fromAttributes(IMFAttributes* attributes)
{
    ComRef<ReaderStopSignal> signal;
    if (attributes == nullptr || FAILED(attributes->GetUnknown(readerStopSignalKey, IID_ReaderStopSignal,
                                                               reinterpret_cast<void**>(signal.put()))))
        return {};
    return signal;
}

HRESULT ReaderStopSignal::addTo(IMFAttributes* attributes)
{
    return attributes->SetUnknown(readerStopSignalKey, this);
}

HRESULT ReaderStopSignal::QueryInterface(REFIID riid, void** object)
{
    if (object == nullptr)
        return E_POINTER;
    if (riid == IID_ReaderStopSignal || riid == IID_IUnknown)
    {
        AddRef();
        *object = this;
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG ReaderStopSignal::AddRef() { return ++refs; }

ULONG ReaderStopSignal::Release()
{
    const ULONG left = --refs;
    if (left == 0)
        delete this;
    return left;
}

} // namespace crv
