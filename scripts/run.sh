#!/usr/bin/env bash
# Installs what is needed, builds the standalone program and starts it.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$("$root/scripts/configure.sh")
cmake --build "$build" --target Corvalune_Standalone
exec "$build/targets/Corvalune_artefacts/${CORVALUNE_BUILD_TYPE:-RelWithDebInfo}/Standalone/Corvalune" "$@"
