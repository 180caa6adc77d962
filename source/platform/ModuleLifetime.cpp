// Pinning the module that holds this code: once pinned, unloading it (a host removing the plug-in)
// leaves its code mapped until the process ends.

#include "MediaFoundation.h"

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

namespace crv::platform
{
void keepThisModuleLoaded()
{
    static const int anchor = 0; // an address inside this module
#if defined(_WIN32)
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&anchor), &module);
#else
    Dl_info info{};
    if (dladdr(&anchor, &info) == 0 || info.dli_fname == nullptr)
        return;
    // Takes one more reference to the already loaded library and marks it never to be unloaded;
    // the handle is deliberately kept. The main program answers no handle, and needs none.
    dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
#endif
}
} // namespace crv::platform
