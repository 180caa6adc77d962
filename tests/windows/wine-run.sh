#!/bin/sh
# Runs a Windows program under Wine in the prefix the tests made (WINEPREFIX), without Wine's
# debug chatter and without offering to install Mono or Gecko.
set -eu
: "${WINEPREFIX:?WINEPREFIX names the tests prefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
# CORVALUNE_WINE_DISABLE: DLLs Wine must refuse to load, as if the system lacked them.
WINEDLLOVERRIDES="mscoree,mshtml="
[ -n "${CORVALUNE_WINE_DISABLE:-}" ] && WINEDLLOVERRIDES="$WINEDLLOVERRIDES;$CORVALUNE_WINE_DISABLE=d"
export WINEDLLOVERRIDES
exec wine "$@"
