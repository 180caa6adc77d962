#!/usr/bin/env bash
# Shared by run.sh and test.sh: installs the dependencies and configures the build tree.
# Prints the build directory. CORVALUNE_SANITIZE=address,undefined (or thread) builds a separate
# sanitized tree.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/install-deps.sh" >&2

sanitize=${CORVALUNE_SANITIZE:-}
if [ -n "$sanitize" ]; then
    build=${CORVALUNE_BUILD_DIR:-$root/build-${sanitize//,/-}}
else
    build=${CORVALUNE_BUILD_DIR:-$root/build}
fi

# Timings under a sanitizer mean nothing, so sanitized trees build no benchmarks.
benchmarks=ON
[ -n "$sanitize" ] && benchmarks=OFF

cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE="${CORVALUNE_BUILD_TYPE:-RelWithDebInfo}" \
    -DCORVALUNE_SANITIZE="$sanitize" -DCORVALUNE_BUILD_BENCHMARKS="$benchmarks" >&2
echo "$build"
