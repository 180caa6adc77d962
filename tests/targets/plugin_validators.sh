#!/usr/bin/env bash
# Runs one of the plug-in world's acceptance tools on the built bundle:
#   plugin_validators.sh vst3-validator BUNDLE
#   plugin_validators.sh pluginval BUNDLE [default|random]
# The tools are not part of the repository: they are read from ../shared/tools beside it (or from
# CORVALUNE_PLUGIN_TOOLS). Missing tools fail the test; they never pass it.
set -uo pipefail

tool=${1:?usage: plugin_validators.sh vst3-validator|pluginval BUNDLE [default|random]}
bundle=${2:?usage: plugin_validators.sh vst3-validator|pluginval BUNDLE [default|random]}
order=${3:-default}

root=$(cd "$(dirname "$0")/../.." && pwd)
tools=${CORVALUNE_PLUGIN_TOOLS:-$root/../shared/tools}

if [ ! -x "$tools/$tool" ]; then
    echo "FAILED: $tool not found in $tools (the repository expects the shared tools beside it, as" \
         "../shared/tools; set CORVALUNE_PLUGIN_TOOLS to another folder that holds them)." >&2
    exit 1
fi
[ -d "$bundle" ] || { echo "FAILED: no bundle at $bundle" >&2; exit 1; }

# The tool's whole output goes to the test log; on failure its failing lines are repeated last.
log=$(mktemp)
home=$(mktemp -d)
trap 'rm -rf "$log" "$home"' EXIT

case "$tool" in
    vst3-validator)
        (cd "$home" && "$tools/vst3-validator" -e "$bundle") 2>&1 | tee "$log"
        status=${PIPESTATUS[0]}
        failing='ERROR|FAILED|[Ff]ailed:|Result:'
        ;;
    pluginval)
        args=(--strictness-level 10 --timeout-ms 600000)
        if [ "$order" = random ]; then
            # A new order on every run; the seed is printed so that a failure can be replayed
            # (CORVALUNE_PLUGINVAL_SEED replays one).
            seed=${CORVALUNE_PLUGINVAL_SEED:-$(( $(od -An -N4 -tu4 /dev/urandom) % 1000000 ))}
            echo "pluginval: random order, seed $seed (replay: --randomise --random-seed $seed)"
            args+=(--randomise --random-seed "$seed")
        fi
        # Its editor tests open windows: a virtual display with a window manager, and a private
        # home for whatever the tool and the plug-in write there.
        (cd "$home" && HOME=$home xvfb-run -a -s "-screen 0 1280x800x24 -noreset" \
            bash -c 'twm >/dev/null 2>&1 & wm=$!; "$@"; status=$?; kill $wm 2>/dev/null; exit $status' \
            pluginval "$tools/pluginval" "${args[@]}" "$bundle") 2>&1 | tee "$log"
        status=${PIPESTATUS[0]}
        failing='^!!!|FAILED|FAILURE|[Ee]rror'
        ;;
    *)
        echo "FAILED: unknown tool $tool" >&2
        exit 1
        ;;
esac

if [ "$status" -ne 0 ]; then
    echo
    echo "---- $tool failed (exit $status); its failing lines:"
    grep -E "$failing" "$log" || tail -n 40 "$log"
    [ -n "${seed:-}" ] && echo "---- random seed $seed"
    exit 1
fi
echo "$tool passed on $bundle${seed:+ (random seed $seed)}"
