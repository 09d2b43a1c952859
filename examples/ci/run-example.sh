#!/usr/bin/env bash
# Runs one example against emulated devices and checks what it printed: the example must exit
# with status 0 and print a line matching every --expect pattern (extended regular expressions).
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

status=0 peer_status=0
(cd "$work" && exec timeout 120 "$@") >"$work/out.txt" 2>&1 &
program=$!
[ -n "$peer" ] && { timeout 120 bash -c "$peer" >"$work/peer.txt" 2>&1 || peer_status=$?; }
wait "$program" || status=$?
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
# The devices' own link lines at warning level or above are shown. A device that asks the link
# library about a link that has already ended is at fault (the library logs the question as an
# error): a clean session end must not show one.
for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
n=0
for spec in "${devices[@]}"; do
  n=$((n + 1))
  lines=$(grep -a -E '[WEF]: \[global\]' "$work/device$n.log" | sed 's/\x1b\[[0-9;]*m//g' || true)
  [ -n "$lines" ] && printf 'run-example: the emulated device %s printed:\n%s\n' "$spec" "$lines"
  if grep -aq 'ZiprailGetProfilingData:[0-9]*.Condition failed' "$work/device$n.log"; then
    echo "run-example: the emulated device $spec asked about a link that had ended" >&2
    exit 1
  fi
done
