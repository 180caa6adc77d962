#!/usr/bin/env bash
# Starts the standalone program on a virtual display, waits for its window, checks that the
# process is still alive a few seconds later and that the window shows the editor (its background,
# its bottom panel and the empty video canvas in the interface's colours, captured with
# ImageMagick's import), then closes it.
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

# The share of the window's pixels in one exact colour.
share() {
    convert "$home/shot.png" -alpha off -fill black +opaque "$1" -fill white -opaque "$1" \
        -colorspace gray -format '%[fx:mean]' info:
}
# At 1200 x 800 the bottom panel covers about 0.30 of the editor, the empty canvas about 0.27 and
# the background (header band and margins) about 0.15, less what draws on them; JUCE's generic
# editor shows none of these colours. A loaded machine may paint late, so look a few times.
shows_editor() {
    import -window "$window" "$home/shot.png" || return 1
    local ok=0 check colour name least got
    for check in "#17181B:panel:0.15" "#0C0D0F:well:0.15" "#111214:bg:0.05"; do
        IFS=: read -r colour name least <<<"$check"
        got=$(share "$colour")
        echo "$name $colour covers $got of the window"
        awk -v got="$got" -v least="$least" 'BEGIN { exit !(got >= least) }' || ok=1
    done
    return "$ok"
}
shown=0
for _ in 1 2 3 4 5; do
    if shows_editor; then shown=1; break; fi
    sleep 1
done
if [ "$shown" != 1 ]; then
    cp "$home/shot.png" "${TMPDIR:-/tmp}/corvalune-standalone-smoke.png" 2>/dev/null || true
    echo "the window does not show the editor; its capture: ${TMPDIR:-/tmp}/corvalune-standalone-smoke.png" >&2
    kill -KILL "$pid"
    exit 1
fi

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
echo "standalone program showed its editor and stayed up"
