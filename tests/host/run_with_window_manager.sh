#!/usr/bin/env bash
# Runs a command on a virtual X display with a window manager, as on a desktop: JUCE's windows ask
# for window-manager atoms that a bare X server does not know. The screen is large enough for the
# editor at its largest size.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: run_with_window_manager.sh <command> [arguments]" >&2; exit 2; }

if [ "${INSIDE_XVFB:-}" != 1 ]; then
    export INSIDE_XVFB=1
    exec xvfb-run -a -s "-screen 0 2560x1600x24 -noreset" "$0" "$@"
fi

command -v twm >/dev/null || { echo "twm is not installed (scripts/install-deps.sh installs it)" >&2; exit 1; }
# Without a configuration of its own twm would wait for the user to place each new window, and it
# gives up at once when its default fonts are missing, as they are on a bare Xvfb: name the one
# font every X server has. No title bars or borders: twm does not tell clients how far its frame
# moves them, so JUCE would place its windows that far from where they are on the screen.
config=$(mktemp)
printf 'RandomPlacement\nUsePPosition "on"\nNoGrabServer\nNoTitle\nBorderWidth 0\n' >"$config"
for font in TitleFont ResizeFont MenuFont IconFont IconManagerFont; do
    printf '%s "fixed"\n' "$font" >>"$config"
done
twm -f "$config" >/dev/null 2>&1 &
wm=$!
trap 'kill "$wm" 2>/dev/null || true; rm -f "$config"' EXIT
# A window that maps before twm manages the screen stays unmanaged.
sleep 2
kill -0 "$wm" 2>/dev/null || { echo "twm did not start" >&2; exit 1; }
"$@"
