#!/usr/bin/env bash
# Builds the project, starts an emulated device (tarvik-emulator, profile qrnc4-poe, on
# 127.0.0.2) and runs the main example against it: camera frames into the application, with
# their rate, size, sequence number and latency. The emulator stops when the script ends.
# Arguments go to the example, e.g. --frames 300 or --save frame.png. With --viewer the frames
# are also published to the web viewer and the example prints the page's address (its servers
# listen on 127.0.0.1, so it runs outside the private namespace to be reachable by a browser).
#
# The device and the example run in a private network namespace (scripts/netns-run.sh), where
# the example's search for the first available device may broadcast. Where namespaces are not
# available they run here instead and the example is given the device's address, so no
# broadcast leaves the machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
address=127.0.0.2

if [ "${TARVIK_IN_NETNS:-}" != 1 ]; then
  dir=$("$root/scripts/build.sh" -- --target tarvik-demo tarvik-emulator | tail -n 1)
  export TARVIK_DEMO_BUILD_DIR="$dir"
  namespace_args=(--net)
  [ "$(id -u)" -ne 0 ] && namespace_args+=(--map-root-user)
  for arg in "$@"; do [ "$arg" = --viewer ] && export TARVIK_DEMO_NO_NETNS=1; done
  if [ "${TARVIK_DEMO_NO_NETNS:-0}" != 1 ] && unshare "${namespace_args[@]}" true 2>/dev/null; then
    exec "$root/scripts/netns-run.sh" "$0" "$@"
  fi
  echo "run-demo: running without a private network namespace; the example is given the device's address" >&2
  in_namespace=0
else
  dir=$TARVIK_DEMO_BUILD_DIR
  in_namespace=1
fi

export TARVIK_TELEMETRY=${TARVIK_TELEMETRY:-0}
export TARVIK_DISABLE_STARTUP_NOTIFICATIONS=${TARVIK_DISABLE_STARTUP_NOTIFICATIONS:-1}

log=$(mktemp)
emulator_args=(--address "$address" --profile qrnc4-poe)
[ "$in_namespace" = 1 ] && emulator_args+=(--broadcast)
"$dir/emulator/app/tarvik-emulator" "${emulator_args[@]}" >"$log" 2>&1 &
emulator=$!
cleanup() {
  kill "$emulator" 2>/dev/null || true
  wait "$emulator" 2>/dev/null || true
  rm -f "$log"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

source "$root/scripts/lib/emulator-ready.sh"
wait_for_emulator "$log" "$emulator" 60 "run-demo: the emulator" || exit 1

demo_args=()
[ "$in_namespace" = 0 ] && demo_args+=(--device "$address")
"$dir/examples/demo/tarvik-demo" "${demo_args[@]}" "$@"
