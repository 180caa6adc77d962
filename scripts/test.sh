#!/usr/bin/env bash
# Installs what is needed, builds everything (both deliverables, the tests and the benchmarks) and
# runs the whole test suite. Exits non-zero when a test fails or no test ran.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$("$root/scripts/configure.sh")
cmake --build "$build"
# A hang fails its test instead of stalling the run; slow tests set their own TIMEOUT.
ctest --test-dir "$build" --output-on-failure --no-tests=error --timeout 900 -j "$(nproc)" "$@"
