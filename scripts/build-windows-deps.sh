#!/usr/bin/env bash
# Builds, for 64-bit Windows with MinGW-w64, the libraries Debian's JUCE expects from the system but
# Debian ships only for Linux: libpng, libjpeg-turbo, FLAC, Ogg and Vorbis. The sources are Debian's
# own source packages (apt-get source); nothing is fetched from elsewhere. The result is a static
# prefix outside the source tree, reused while this script and the package versions stay the same.
#
# Usage: scripts/build-windows-deps.sh [prefix]   (default: $CORVALUNE_MINGW_PREFIX or
#        $HOME/.cache/corvalune-mingw). Prints the prefix on its last line.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
prefix=${1:-${CORVALUNE_MINGW_PREFIX:-$HOME/.cache/corvalune-mingw}}
toolchain="$root/cmake/MinGW-w64.cmake"
triplet=x86_64-w64-mingw32
jobs=${CORVALUNE_JOBS:-8}

# The packages, as the bookworm suite has them. Only the release suite: its .dsc files download,
# where the security suite's source pool answers 404.
sources=(libogg libvorbis flac libpng1.6 libjpeg-turbo)

stamp="$prefix/.built-$(cat "$0" "$toolchain" | sha256sum | cut -c1-16)"
if [ -f "$stamp" ]; then
  echo "$prefix"
  exit 0
fi

work="$prefix.work"
rm -rf "$prefix" "$work"
mkdir -p "$prefix" "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/apt/sources" "$work/src"

# A private apt configuration with source lines for the Debian mirrors the machine uses, so the
# system's own lists stay as they are.
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  awk 'BEGIN { RS = ""; ORS = "\n\n" }
       /URIs:[^\n]*debian/ && index($0, "security") == 0 { sub(/Types: deb/, "Types: deb-src"); print }' \
    "$f" >"$work/apt/sources/$(basename "$f")"
done
# The one-line format, where a machine still uses it.
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] || continue
  sed -n '/security/d; /debian/!d; s/^deb \(.*\)$/deb-src \1/p' "$f" >"$work/apt/sources/$(basename "$f").list"
done
apt_opts=(-q -o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$work/apt/sources"
          -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache=$work/apt/cache"
          -o "APT::Sandbox::User=$(id -un)")
apt-get "${apt_opts[@]}" update >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; exit 1; }

cd "$work/src"
for p in "${sources[@]}"; do
  # Extracts and applies Debian's patches.
  apt-get "${apt_opts[@]}" source "$p" >>"$work/apt.log" 2>&1 || { tail -20 "$work/apt.log" >&2; exit 1; }
done

source_dir() { find "$work/src" -maxdepth 1 -mindepth 1 -type d -name "$1-*" | head -n 1; }

export CORVALUNE_MINGW_PREFIX="$prefix"
zlib_static=/usr/$triplet/lib/libz.a

cmake_build() {
  local name=$1 src=$2
  shift 2
  cmake -S "$src" -B "$work/build/$name" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
    -DBUILD_SHARED_LIBS=OFF \
    -DBUILD_TESTING=OFF \
    "$@" >"$work/$name.log" 2>&1 || { tail -40 "$work/$name.log" >&2; exit 1; }
  cmake --build "$work/build/$name" -j "$jobs" >>"$work/$name.log" 2>&1 || { tail -40 "$work/$name.log" >&2; exit 1; }
  cmake --install "$work/build/$name" >>"$work/$name.log" 2>&1 || { tail -40 "$work/$name.log" >&2; exit 1; }
  echo "built $name" >&2
}

cmake_build ogg "$(source_dir libogg)" -DINSTALL_DOCS=OFF
cmake_build vorbis "$(source_dir libvorbis)" -DOGG_ROOT="$prefix"
cmake_build flac "$(source_dir flac)" \
  -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOCS=OFF -DBUILD_CXXLIBS=OFF \
  -DINSTALL_MANPAGES=OFF -DWITH_OGG=OFF -DWITH_STACK_PROTECTOR=OFF
cmake_build png "$(source_dir libpng1.6)" \
  -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
  -DZLIB_LIBRARY="$zlib_static" -DZLIB_INCLUDE_DIR=/usr/$triplet/include
cmake_build jpeg "$(source_dir libjpeg-turbo)" \
  -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF

# JUCE includes jpeglib.h with JPEG_INTERNALS, which needs the internal header, and inside a
# namespace of its own, where the Windows rule "boolean unless rpcndr.h was read" leaves it undefined.
cp "$(source_dir libjpeg-turbo)/jpegint.h" "$prefix/include/"
sed -i '/#ifndef __RPCNDR_H__/{N;N;s/#ifndef __RPCNDR_H__[^\n]*\n\(typedef unsigned char boolean;\)\n#endif/\1/}' \
  "$prefix/include/jconfig.h"
grep -q '^typedef unsigned char boolean;' "$prefix/include/jconfig.h" || { echo "jconfig.h: boolean not patched" >&2; exit 1; }

# A static libFLAC's headers must not declare its functions as DLL imports.
sed -i 's|^Cflags: \(.*\)$|Cflags: \1 -DFLAC__NO_DLL|' "$prefix/lib/pkgconfig/flac.pc"

# The Windows link wants zlib statically; its pkg-config file would pick the import library.
mkdir -p "$prefix/lib/pkgconfig"
cat >"$prefix/lib/pkgconfig/zlib.pc" <<EOF
Name: zlib
Description: zlib for MinGW-w64 (static)
Version: 1.2
Cflags: -I/usr/$triplet/include
Libs: $zlib_static
EOF

rm -rf "$work"
touch "$stamp"
echo "$prefix"
