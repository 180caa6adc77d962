#!/usr/bin/env bash
# Cross-builds the Windows deliverables and their tests (scripts/build-windows.sh), then runs the
# tests under Wine on a virtual display: the host loading Corvalune.vst3, the video code on Wine's
# Media Foundation (which decodes through GStreamer), the standalone program's window and the
# import tables. Extra arguments go to ctest.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" wine wine64 \
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
build=$("$root/scripts/build-windows.sh" | tail -n 1)

export INSIDE_XVFB=1
xvfb-run -a -s "-screen 0 1280x800x24 -noreset" \
  ctest --test-dir "$build" --output-on-failure --no-tests=error -j "${CORVALUNE_JOBS:-8}" "$@"
