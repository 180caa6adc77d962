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

namespace crv::platform
{

// Whether the libraries behind Media Foundation can be used in this process: on Windows, that
// mfplat.dll and mfreadwrite.dll load from the system folder; elsewhere, that the FFmpeg libraries
// found at run time are the ones the layer was built against. Not cached here.
bool probeMediaFoundation();

} // namespace crv::platform
