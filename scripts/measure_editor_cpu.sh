#!/usr/bin/env bash
# The message thread's share of one CPU while the standalone program shows its editor and a video
# plays (see editor_session.sh), over a number of seconds (10 by default), and the whole process's.
# Read from /proc: the main thread is the message thread, where the editor's 30 Hz timer paints.
#
# With "minimised", the window is minimised (iconified by the window manager) before measuring.
#
# usage: scripts/measure_editor_cpu.sh [seconds] [view: 0 Video, 1 Granular] [shown|minimised]
set -euo pipefail
source "$(dirname "$0")/editor_session.sh"

seconds=${1:-10}
view=${2:-0}
window_state=${3:-shown}
enter_display "$0" "$seconds" "$view" "$window_state"
start_session
sleep 3
if [ "$view" = 1 ]; then
    # The view switch, in coordinates of the window itself (the window manager frames it).
    eval "$(xdotool getwindowgeometry --shell "$window")"
    xdotool mousemove --window "$window" --sync $((4 + 350)) $((HEIGHT - 4 - 800 + 28)) click 1
    sleep 1
fi
if [ "$window_state" = minimised ]; then
    xdotool windowminimize "$window"
    for _ in $(seq 1 50); do
        xwininfo -id "$window" | grep -q "IsUnMapped" && break
        sleep 0.1
    done
    xwininfo -id "$window" | grep -q "IsUnMapped" || { echo "the window did not minimise" >&2; exit 1; }
    sleep 1
fi

ticks() { awk '{ print $14 + $15 }' "$1"; } # user and system time, in clock ticks
hz=$(getconf CLK_TCK)
thread0=$(ticks "/proc/$pid/task/$pid/stat")
process0=$(ticks "/proc/$pid/stat")
sleep "$seconds"
thread1=$(ticks "/proc/$pid/task/$pid/stat")
process1=$(ticks "/proc/$pid/stat")
awk -v t=$((thread1 - thread0)) -v p=$((process1 - process0)) -v hz="$hz" -v s="$seconds" 'BEGIN {
    printf "message thread: %.1f%% of one CPU; whole process: %.1f%% (over %d s)\n", 100 * t / hz / s, 100 * p / hz / s, s
}'
