#!/usr/bin/env bash
# Builds the libFuzzer harnesses of tests/fuzz with clang and a sanitizer into
# build-fuzz-<sanitizer>/ and runs each for the given time. The corpus starts from the seeds our
# serializers make and the regression inputs; crashes land in build-fuzz-<sanitizer>/findings/.
# Harnesses run side by side, --parallel at a time (default: one per core); each is
# one process, so running several at once costs no execution speed on an idle machine.
# Usage: scripts/fuzz.sh [--sanitize address|undefined|address,undefined] [--time SECONDS]
#                        [--parallel N] [HARNESS...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sanitize=address
seconds=300
parallel=$(nproc)
while [ $# -gt 0 ]; do
  case "$1" in
    --sanitize) sanitize="$2"; shift 2 ;;
    --time) seconds="$2"; shift 2 ;;
    --parallel) parallel="$2"; shift 2 ;;
    --) shift; break ;;
    -*) echo "fuzz.sh: unknown argument $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
dir="$root/build-fuzz-${sanitize//,/-}"
jobs=${TARVIK_JOBS:-$(nproc)}
CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVIK_FUZZ=ON \
  -DTARVIK_SANITIZE="$sanitize" -DTARVIK_BUILD_BENCH=OFF -DTARVIK_BUILD_EXAMPLES=OFF >/dev/null
harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
  cmake --build "$dir" -j "$jobs" --target tarvik_fuzz_replay >&2
  mapfile -t harnesses < <("$dir/tests/fuzz/tarvik_fuzz_replay" --list)
fi
targets=(tarvik_fuzz_replay)
for h in "${harnesses[@]}"; do targets+=("fuzz_$h"); done
cmake --build "$dir" -j "$jobs" --target "${targets[@]}" >&2

# The link harness and the loggers are quiet: only findings matter here.
export TARVIK_LEVEL=off TARVIK_TELEMETRY=0 TARVIK_DISABLE_STARTUP_NOTIFICATIONS=1 TARVIK_DISABLE_FEEDBACK=1
# A smaller quarantine for freed memory: with the default, AddressSanitizer's allocator keeps
# a pool per size class that the millions of varied inputs grow to gigabytes of resident memory
# while the live heap stays at a few megabytes, and libFuzzer's memory limit then stops the run.
export ASAN_OPTIONS="quarantine_size_mb=64 ${ASAN_OPTIONS:-}"
# Each harness runs in a network namespace of its own where the system allows one: the HTTP
# harnesses already send everything to their loopback responder, and this keeps whatever host
# a mutated answer names off the network even so.
isolate=()
if unshare --net --map-root-user true 2>/dev/null; then isolate=("$root/scripts/netns-run.sh"); fi
# One harness: its corpus from the seeds and regression inputs, then the run; prints one line.
run_harness() {
  local h="$1" corpus="$dir/corpus/$1" findings="$dir/findings/$1" log="$dir/findings/$1.log" rc runs found
  mkdir -p "$corpus" "$findings"
  rm -f "$dir/findings/$h.verdict"
  "$dir/tests/fuzz/tarvik_fuzz_replay" "$h" --write-seeds "$corpus" >/dev/null
  if [ -d "$root/tests/fuzz/regressions/$h" ]; then cp "$root/tests/fuzz/regressions/$h"/* "$corpus"/ 2>/dev/null || true; fi
  set +e
  "${isolate[@]}" "$dir/tests/fuzz/fuzz_$h" "$corpus" -max_total_time="$seconds" -artifact_prefix="$findings/" \
    -print_final_stats=1 -rss_limit_mb=4096 -timeout=30 >"$log" 2>&1
  rc=$?
  set -e
  runs=$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -Eo '[0-9]+$' || echo "?")
  found=$(find "$findings" -type f | wc -l)
  echo "$h: $runs executions, $found findings (exit $rc, log $log)"
  if [ "$rc" -eq 0 ] && [ "$found" -eq 0 ]; then echo 0; else echo 1; fi >"$dir/findings/$h.verdict"
}

for h in "${harnesses[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do sleep 1; done
  run_harness "$h" &
done
# Verdicts come from files: bash forgets the status of a job once `jobs` has listed it as
# done, and waiting for that job's pid then fails.
wait
status=0
for h in "${harnesses[@]}"; do
  [ "$(cat "$dir/findings/$h.verdict" 2>/dev/null)" = 0 ] || status=1
done
exit $status
