#!/usr/bin/env bash
# Runs one example against emulated devices and checks what it printed: the example must exit
# with status 0, print a line matching every --expect pattern (extended regular expressions),
# and neither it nor an emulated device may print a warning or error line: a clean run says
# nothing alarming. The one exception is a camera's report of frames it could not send in time:
# it tells of real-time delivery (a busy machine, or an application that reads a stream late),
# not of a fault, and a real device reports it the same way. It is shown and counted, with the
# share of the run the machine's tasks waited for a processor.
# Usage: run-example.sh --emulator PATH [--device PROFILE@ADDRESS[@ID[@booted]]]... [--netns] [--expect REGEX]...
#                       [--peer COMMAND] -- PROGRAM [ARGS...]
# --peer: a shell command run beside the example (a viewer client, say); it must exit with 0 too,
# and what it prints is checked with the example's output.
# --netns: the example searches by broadcast, so it runs only inside scripts/netns-run.sh (the
# devices then answer broadcasts too); elsewhere it is skipped. The devices stop when it ends.
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/emulator-ready.sh"
emulator="" netns=0 devices=() expects=() peer=""
while [ $# -gt 0 ]; do
  case "$1" in
    --emulator) emulator=$2; shift 2 ;;
    --device) devices+=("$2"); shift 2 ;;
    --netns) netns=1; shift ;;
    --expect) expects+=("$2"); shift 2 ;;
    --peer) peer=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "run-example: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ $# -gt 0 ] && [ -n "$emulator" ] || { echo "run-example: no program or no --emulator" >&2; exit 2; }
if [ "$netns" = 1 ] && [ "${TARVIK_IN_NETNS:-}" != 1 ]; then
  echo "SKIPPED: the example broadcasts, which runs only inside scripts/netns-run.sh"
  exit 0
fi
export TARVIK_TELEMETRY=0 TARVIK_DISABLE_STARTUP_NOTIFICATIONS=1

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

n=0
for spec in "${devices[@]}"; do
  IFS=@ read -r profile address id mode <<<"$spec"
  args=(--address "$address" --profile "$profile")
  [ -n "${id:-}" ] && args+=(--id "$id")
  [ "${mode:-}" = booted ] && args+=(--booted)
  [ "$netns" = 1 ] && args+=(--broadcast)
  n=$((n + 1))
  "$emulator" "${args[@]}" >"$work/device$n.log" 2>&1 &
  pids+=($!)
  wait_for_emulator "$work/device$n.log" "${pids[-1]}" 60 "run-example: the emulated device $spec" || exit 1
done

# Time the machine's tasks spent waiting for a processor (microseconds), and the wall clock.
cpu_wait_us() { awk '/^some/ { sub("total=", "", $5); print $5 }' /proc/pressure/cpu 2>/dev/null || echo 0; }
wait_before=$(cpu_wait_us) wall_before=$(date +%s%6N)

status=0 peer_status=0
(cd "$work" && exec timeout 120 "$@") >"$work/out.txt" 2>&1 &
program=$!
[ -n "$peer" ] && { timeout 120 bash -c "$peer" >"$work/peer.txt" 2>&1 || peer_status=$?; }
wait "$program" || status=$?
cp "$work/out.txt" "$work/host.txt"
cat "$work/out.txt"
[ -n "$peer" ] && { cat "$work/peer.txt"; cat "$work/peer.txt" >>"$work/out.txt"; }
if [ "$status" -ne 0 ]; then
  echo "run-example: $(basename "$1") exited with status $status" >&2
  exit 1
fi
if [ "$peer_status" -ne 0 ]; then
  echo "run-example: the peer exited with status $peer_status" >&2
  exit 1
fi
for pattern in "${expects[@]}"; do
  if ! grep -Eq -- "$pattern" "$work/out.txt"; then
    echo "run-example: no line matches /$pattern/" >&2
    exit 1
  fi
done
# The devices end; then every warning or error line of the example's output (its own, the
# library's, the devices' forwarded ones) and of the devices' outputs (their link lines among
# them) is shown and counted.
for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
wait_after=$(cpu_wait_us) wall_after=$(date +%s%6N)
waited_percent=$(( (wait_after - wait_before) * 100 / (wall_after - wall_before + 1) ))
alarming() { sed 's/\x1b\[[0-9;]*m//g' "$1" | grep -a -E '\[(warning|error|critical)\]|^[WEF]: \[global\]' || true; }
load_drop='dropped [0-9]+ frames .*could not send in time'
found=0
report() {
  local what=$1 lines=$2 drops
  [ -n "$lines" ] || { echo "run-example: $what: 0 warning or error lines"; return; }
  drops=$(grep -c -E "$load_drop" <<<"$lines" || true)
  if [ "$drops" -gt 0 ]; then
    echo "run-example: $what: $drops camera frame-drop lines (tasks waited for a processor $waited_percent% of the run), counted as delivery, not as faults"
    lines=$(grep -v -E "$load_drop" <<<"$lines" || true)
    [ -n "$lines" ] || return 0
  fi
  printf 'run-example: %s: %d warning or error lines:\n%s\n' "$what" "$(wc -l <<<"$lines")" "$lines"
  found=1
}
report "the example" "$(alarming "$work/host.txt")"
n=0
for spec in "${devices[@]}"; do
  n=$((n + 1))
  report "the emulated device $spec" "$(alarming "$work/device$n.log")"
done
# TARVIK_EXAMPLE_WARNINGS=shown: the lines are shown, not failed on (sanitizer builds run several
# times slower than a device's clock, so their cameras drop frames and a sync waits).
if [ "$found" != 0 ] && [ "${TARVIK_EXAMPLE_WARNINGS:-fail}" = shown ]; then
  echo "run-example: warning or error lines shown, not failed on (TARVIK_EXAMPLE_WARNINGS=shown)"
elif [ "$found" != 0 ]; then
  echo "run-example: a clean run printed warning or error lines" >&2
  exit 1
fi
