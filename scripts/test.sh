#!/usr/bin/env bash
# Installs what is needed, builds everything (both deliverables, the tests and the benchmarks) and
# runs the whole test suite. Exits non-zero when a test fails or no test ran.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$("$root/scripts/configure.sh")
cmake --build "$build"

# A sanitizer finding fails its test; ThreadSanitizer skips what FFmpeg's own threads do inside
# FFmpeg.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:suppressions=$root/tests/sanitizers/ubsan.supp}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/sanitizers/tsan.supp}
# A hang fails its test instead of stalling the run; slow tests set their own TIMEOUT.
ctest --test-dir "$build" --output-on-failure --no-tests=error --timeout 900 -j "$(nproc)" "$@"
