// Windows: Media Foundation is present when both of its libraries load from the system folder.
// The imports themselves are delay-loaded, so the program starts on editions without them.

#include "../MediaFoundation.h"

namespace crv::platform
{
bool probeMediaFoundation()
{
    for (const auto* name : {L"mfplat.dll", L"mfreadwrite.dll"})
        if (LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32) == nullptr)
            return false;
    return true;
}
} // namespace crv::platform
