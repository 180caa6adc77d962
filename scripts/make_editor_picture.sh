#!/usr/bin/env bash
# Makes docs/editor.png, the README's picture of the editor: the standalone program with a video,
# a sample and three scan bars (see editor_session.sh); after a few seconds of playing,
# ImageMagick captures its window.
#
# usage: scripts/make_editor_picture.sh [output.png] [view: 0 Video, 1 Granular]
set -euo pipefail
source "$(dirname "$0")/editor_session.sh"

out=$(realpath -m "${1:-$root/docs/editor.png}")
view=${2:-0}
enter_display "$0" "$out" "$view"
start_session

if [ "$view" = 1 ]; then
    # The view switch's second segment, right of the title, 28 px below the editor's top edge.
    sleep 2
    eval "$(xdotool getwindowgeometry --shell "$window")"
    xdotool mousemove --window "$window" --sync $((4 + 350)) $((HEIGHT - 4 - 800 + 28)) click 1
fi
sleep 6
mkdir -p "$(dirname "$out")"
import -window "$window" "$out"
echo "wrote $out"
