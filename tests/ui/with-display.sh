#!/usr/bin/env bash
# Runs a command under a virtual X display, for the interface tests that need a real window
# (JUCE's own mouse dispatch), e.g.
#   tests/ui/with-display.sh build/tests/ui/corvalune_ui_look_tests --gtest_filter='HoveredPanel.*'
# JUCE 7 sets window properties with atoms it only looks up; with no window manager they do not
# exist and X refuses the window (BadAtom), so they are interned first.
set -euo pipefail

if [ -z "${CORVALUNE_IN_XVFB:-}" ]; then
    exec env CORVALUNE_IN_XVFB=1 xvfb-run -a -s "-screen 0 1280x800x24 -noreset" "$0" "$@"
fi

for atom in WM_PROTOCOLS WM_TAKE_FOCUS WM_DELETE_WINDOW WM_CHANGE_STATE WM_STATE _NET_WM_PING \
            _NET_WM_WINDOW_TYPE _NET_WM_WINDOW_TYPE_NORMAL _NET_WM_STATE _NET_WM_STATE_HIDDEN \
            _NET_WM_STATE_SKIP_TASKBAR _NET_FRAME_EXTENTS _MOTIF_WM_HINTS; do
    xprop -root -f "$atom" 32a -set "$atom" "$atom" >/dev/null 2>&1 || true
done
"$@"
