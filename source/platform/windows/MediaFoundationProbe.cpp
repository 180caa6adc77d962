// Windows: Media Foundation is present when both of its libraries load from the system folder.
// The imports themselves are delay-loaded, so the program starts on editions without them.

#include "../MediaFoundation.h"

namespace crv::platform
{
bool probeMediaFoundation()
{
    // Only the system folder: a DLL of the same name beside the host must not stand in for it.
    // The modules stay loaded for the life of the process; the delay-load stubs find them there.
    static const wchar_t* const libraries[] = {L"mfplat.dll", L"mfreadwrite.dll"};
    for (const auto* name : libraries)
        if (LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32) == nullptr)
            return false;
    return true;
}
} // namespace crv::platform
