# Sourced by make_editor_picture.sh and measure_editor_cpu.sh: the standalone program on a virtual
# display with a window manager, started with a generated video (a slow zoom into the Mandelbrot
# set), a generated sample and three scan bars, as if the user had loaded them and quit.
#
# enter_display SCRIPT ARGS...: builds the program and re-runs SCRIPT on the virtual display; with
# CORVALUNE_APP set, runs that program instead (another build, to compare).
# start_session: makes the media and the settings, starts the program; sets pid, window and work.

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

enter_display() {
    if [ "${INSIDE_XVFB:-}" != 1 ]; then
        if [ -z "${CORVALUNE_APP:-}" ]; then
            local build
            build=$("$root/scripts/configure.sh")
            cmake --build "$build" --target Corvalune_Standalone >&2
            export CORVALUNE_APP="$build/targets/Corvalune_artefacts/${CORVALUNE_BUILD_TYPE:-RelWithDebInfo}/Standalone/Corvalune"
        fi
        exec "$root/tests/host/run_with_window_manager.sh" "$@"
    fi
}

start_session() {
    work=$(mktemp -d)
    trap 'kill "${pid:-0}" 2>/dev/null || true; rm -rf "$work"' EXIT
    ffmpeg -nostdin -loglevel error -y -f lavfi -i "mandelbrot=s=640x360:r=25:end_scale=0.02:end_pts=400" \
        -t 16 -c:v libx264 -preset veryfast -pix_fmt yuv420p "$work/mandelbrot zoom.mp4"
    ffmpeg -nostdin -loglevel error -y -f lavfi \
        -i "aevalsrc=0.3*sin(2*PI*220*t)*(0.6+0.4*sin(2*PI*0.5*t))+0.15*sin(2*PI*331*t):s=44100:d=8" \
        -ac 2 "$work/drone.take1.wav"

    mkdir -p "$work/home/.config"
    python3 "$root/scripts/standalone_settings.py" "$work/home/.config/Corvalune.settings" \
        "$work/mandelbrot zoom.mp4" "$work/drone.take1.wav" \
        video_sync=1 video_loop=1 \
        bar1_on=1 bar1_y=0.3 bar1_angle=0 bar1_segments=32 bar1_threshold=0.35 \
        bar2_on=1 bar2_y=0.65 bar2_angle=-20 bar2_segments=24 bar2_threshold=0.35 \
        bar3_on=1 bar3_x=0.7 bar3_angle=90 bar3_length=0.7 bar3_segments=16 bar3_threshold=0.35 bar3_sweep=1

    HOME=$work/home "$CORVALUNE_APP" >"$work/app.log" 2>&1 &
    pid=$!
    window=""
    for _ in $(seq 1 100); do
        window=$(xdotool search --onlyvisible --name '^Corvalune$' 2>/dev/null | head -n 1 || true)
        [ -n "$window" ] && break
        sleep 0.1
    done
    [ -n "$window" ] || { echo "the standalone window did not appear" >&2; cat "$work/app.log" >&2; exit 1; }
}
