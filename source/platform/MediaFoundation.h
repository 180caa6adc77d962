#pragma once

// The one include through which the video code reaches Media Foundation. On Windows it is the real
// thing (mfplat.dll and mfreadwrite.dll, delay-loaded); elsewhere it is this folder's stand-in,
// which provides the same names backed by FFmpeg.

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#include <propidl.h>
#include <windows.h>
#else
#include "mf/MfInterfaces.h"
#endif

#include <cstdint>

namespace crv::platform
{

// The largest picture Windows' own video decoders take (8K UHD, either way up): no side over 8192
// pixels and no more pixels than 8192 x 4320. The stand-in refuses larger ones as they do, and the
// video code refuses them itself so that both platforms say so in the same words.
inline constexpr int largestPictureSide = 8192;
inline constexpr std::int64_t largestPicturePixels = std::int64_t{8192} * 4320;

inline bool pictureFitsDecoders(std::int64_t width, std::int64_t height)
{
    return width > 0 && height > 0 && width <= largestPictureSide && height <= largestPictureSide &&
           width * height <= largestPicturePixels;
}

// Whether the libraries behind Media Foundation can be used in this process: on Windows, that
// mfplat.dll and mfreadwrite.dll load from the system folder; elsewhere, that the FFmpeg libraries
// found at run time are the ones the layer was built against. Not cached here.
bool probeMediaFoundation();

// Keeps the module that holds this code loaded until the process ends, so that a thread still
// running in it when the host unloads the plug-in does not run unloaded code. Best effort.
void keepThisModuleLoaded();

} // namespace crv::platform
