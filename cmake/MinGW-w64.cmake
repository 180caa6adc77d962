# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (the posix-thread flavour, which has
# std::thread and std::mutex). The third-party libraries that Debian ships only for Linux come from
# the prefix that scripts/build-windows-deps.sh fills; point CORVALUNE_MINGW_PREFIX at it.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${_triplet}-windres)
set(CMAKE_DLLTOOL ${_triplet}-dlltool CACHE FILEPATH "dlltool for the Windows target")

# Try-compiles re-read this file in a fresh project; carry the prefix over to them.
if(NOT CORVALUNE_MINGW_PREFIX AND DEFINED ENV{CORVALUNE_MINGW_PREFIX})
    set(CORVALUNE_MINGW_PREFIX "$ENV{CORVALUNE_MINGW_PREFIX}")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CORVALUNE_MINGW_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${_triplet} ${CORVALUNE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# JUCE's CMake package is platform-neutral (module sources and a juceaide that runs on the build
# machine); Debian keeps it in the build machine's multiarch folder.
file(GLOB _juce_packages /usr/lib/*/cmake/JUCE-*)
if(_juce_packages AND NOT JUCE_DIR)
    list(GET _juce_packages 0 JUCE_DIR)
    set(JUCE_DIR "${JUCE_DIR}" CACHE PATH "JUCE's CMake package")
endif()

# pkg-config must see only the Windows libraries, never the build machine's.
if(CORVALUNE_MINGW_PREFIX)
    set(ENV{PKG_CONFIG_LIBDIR} "${CORVALUNE_MINGW_PREFIX}/lib/pkgconfig:/usr/${_triplet}/lib/pkgconfig")
else()
    set(ENV{PKG_CONFIG_LIBDIR} "/usr/${_triplet}/lib/pkgconfig")
endif()
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Link statically against MinGW's runtime (libgcc, libstdc++, winpthread, zlib), so that the
# binaries need nothing beside the system DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
