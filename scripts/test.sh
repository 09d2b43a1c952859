#!/usr/bin/env bash
# Builds and runs every test. Tests labelled netns (broadcast discovery) run inside a private
# network namespace made by netns-run.sh, so no packet reaches a real interface.
# Usage: scripts/test.sh [--sanitize address|thread|undefined|address,undefined]
#                        [--label-set concurrency] [ctest arguments...]
# --label-set concurrency builds the library with the link, connection, session, graph and
# reconnection tests only (and, under ThreadSanitizer, the planted-race checks) and runs those.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_args=()
targets=(all)
labels=()
while [ $# -gt 0 ]; do
  case "$1" in
    --sanitize) build_args=(--sanitize "$2"); shift 2 ;;
    --label-set)
      case "$2" in
        concurrency) targets=(concurrency-tests); labels=(-L '^(link|connection|session|graph|reconnect|sanitizers)$') ;;
        *) echo "test.sh: unknown label set $2 (known: concurrency)" >&2; exit 2 ;;
      esac
      shift 2 ;;
    *) break ;;
  esac
done
# What the tests run, without the benchmarks.
dir=$("$root/scripts/build.sh" "${build_args[@]}" -- --target "${targets[@]}" | tail -n 1)
# Most tests wait on emulated devices in real time rather than compute, so two more run than
# there are cores (on a two-core runner this takes the suite from 20 to 15 minutes); the heavy
# install checks reserve two slots each (PROCESSORS).
jobs=${TARVIK_JOBS:-$(( $(nproc) + 2 ))}
export TARVIK_TELEMETRY=0 TARVIK_DISABLE_STARTUP_NOTIFICATIONS=1 TARVIK_DISABLE_FEEDBACK=1
# A cache of this run only: telemetry ids, queues and downloads never touch the user's cache.
cache_dir=$(mktemp -d "${TMPDIR:-/tmp}/tarvik_test_cache_XXXXXX")
trap 'rm -rf "$cache_dir"' EXIT
export TARVIK_CACHE_DIR="$cache_dir"
# The suppressions name leaf functions of prebuilt libraries only. The longest history keeps
# both stacks of a report on a loaded machine: with less, the earlier access's stack is often
# lost. A forked child of a threaded test that starts threads dies (die_after_fork's default):
# the one case that does so on purpose allows it for its own child.
export TSAN_OPTIONS="suppressions=$root/scripts/tsan.supp history_size=7 ${TSAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp ${LSAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1 ${UBSAN_OPTIONS:-}"
# Sanitizer builds run several times slower: their default limit is longer (cases with limits
# of their own get theirs scaled at configure time, cmake/TarvikTargets.cmake).
timeout=120
[ ${#build_args[@]} -gt 0 ] && timeout=480
cd "$dir"
# The namespace phase runs after a failing first phase too: a whole run shows every failure.
status=0
ctest --output-on-failure -j "$jobs" --timeout "$timeout" -LE netns "${labels[@]}" "$@" || status=$?
if [ -n "$(ctest -N -L netns "${labels[@]}" | grep -E '^ +Test +#')" ]; then
  "$root/scripts/netns-run.sh" ctest --output-on-failure -j "$jobs" --timeout "$timeout" -L netns "${labels[@]}" "$@" ||
    status=$?
fi
exit "$status"
