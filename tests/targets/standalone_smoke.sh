#!/usr/bin/env bash
# Starts the standalone program on a virtual display, waits for its window, checks that the
# process is still alive a few seconds later, then closes it.
set -euo pipefail

app=${1:?usage: standalone_smoke.sh <path to the standalone program>}
[ -x "$app" ] || { echo "not an executable: $app" >&2; exit 1; }

if [ "${INSIDE_XVFB:-}" != 1 ]; then
    export INSIDE_XVFB=1
    exec xvfb-run -a -s "-screen 0 1280x800x24 -noreset" "$0" "$app"
fi

# A private home: the program writes its settings file there, not into the user's.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
HOME=$home "$app" >"$home/out.log" 2>&1 &
pid=$!

window=""
for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || { echo "the program exited before showing a window" >&2; cat "$home/out.log" >&2; exit 1; }
    window=$(xdotool search --onlyvisible --name '^Corvalune$' 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] && break
    sleep 0.1
done
[ -n "$window" ] || { echo "no window named Corvalune appeared within 10 s" >&2; kill "$pid"; exit 1; }

geometry=$(xdotool getwindowgeometry "$window")
echo "window $window: $geometry"

sleep 3
kill -0 "$pid" 2>/dev/null || { echo "the program died after showing its window" >&2; cat "$home/out.log" >&2; exit 1; }

kill -TERM "$pid"
for _ in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
    echo "the program did not quit within 5 s of SIGTERM" >&2
    kill -KILL "$pid"
    exit 1
fi
echo "standalone program showed its window and stayed up"
