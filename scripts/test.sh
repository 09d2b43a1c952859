#!/usr/bin/env bash
# Builds and runs every test. Tests labelled netns (broadcast discovery) run inside a private
# network namespace made by netns-run.sh, so no packet reaches a real interface.
# Usage: scripts/test.sh [--sanitize address|thread|undefined|address,undefined] [ctest arguments...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_args=()
if [ "${1:-}" = "--sanitize" ]; then build_args=(--sanitize "$2"); shift 2; fi
# What the tests run, without the benchmarks.
dir=$("$root/scripts/build.sh" "${build_args[@]}" -- --target all | tail -n 1)
jobs=${TARVIK_JOBS:-$(nproc)}
export TARVIK_TELEMETRY=0 TARVIK_DISABLE_STARTUP_NOTIFICATIONS=1 TARVIK_DISABLE_FEEDBACK=1
# A cache of this run only: telemetry ids, queues and downloads never touch the user's cache.
cache_dir=$(mktemp -d "${TMPDIR:-/tmp}/tarvik_test_cache_XXXXXX")
trap 'rm -rf "$cache_dir"' EXIT
export TARVIK_CACHE_DIR="$cache_dir"
# Forking tests start threads in their children; the suppressions name third-party code only.
# The longest history keeps both stacks of a report on a loaded machine: with less, the earlier
# access's stack (a pool worker's, which a suppression would have matched) is often lost.
export TSAN_OPTIONS="suppressions=$root/scripts/tsan.supp die_after_fork=0 history_size=7 ${TSAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp ${LSAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1 ${UBSAN_OPTIONS:-}"
cd "$dir"
ctest --output-on-failure -j "$jobs" --timeout 120 -LE netns "$@"
if [ -n "$(ctest -N -L netns | grep -E '^ +Test +#')" ]; then
  "$root/scripts/netns-run.sh" ctest --output-on-failure -j "$jobs" --timeout 120 -L netns "$@"
fi
