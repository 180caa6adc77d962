#!/usr/bin/env bash
# Cross-builds the Windows deliverables (Corvalune.vst3 in the Windows bundle layout and
# Corvalune.exe) and the Windows tests with MinGW-w64, on Debian. Installs what it needs, builds
# the third-party libraries once into a cached prefix, then configures build-windows/ and builds.
#
# Environment: CORVALUNE_MINGW_PREFIX (default $HOME/.cache/corvalune-mingw),
#              CORVALUNE_WINDOWS_BUILD (default build-windows in the tree), CORVALUNE_JOBS (8).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${CORVALUNE_WINDOWS_BUILD:-$root/build-windows}
jobs=${CORVALUNE_JOBS:-8}

"$root/scripts/install-deps.sh" \
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
  libz-mingw-w64-dev dpkg-dev googletest

prefix=$("$root/scripts/build-windows-deps.sh" | tail -n 1)

cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/MinGW-w64.cmake" \
  -DCORVALUNE_MINGW_PREFIX="$prefix" \
  -DCMAKE_BUILD_TYPE=Release \
  -DCORVALUNE_BUILD_TESTS=OFF \
  -DCORVALUNE_BUILD_BENCHMARKS=OFF \
  -DCORVALUNE_BUILD_WINDOWS_TESTS=ON >/dev/null
cmake --build "$build" -j "$jobs"
echo "$build"
