#!/bin/sh
# A fresh 64-bit Wine prefix for the Windows tests (WINEPREFIX): nothing from an earlier run stays.
set -eu
: "${WINEPREFIX:?WINEPREFIX names the prefix to create}"
export WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
wineserver -k 2>/dev/null || true
rm -rf "$WINEPREFIX"
wineboot --init
wineserver --wait
test -f "$WINEPREFIX/drive_c/windows/system32/mfplat.dll"
echo "Wine $(wine --version) prefix ready in $WINEPREFIX"
