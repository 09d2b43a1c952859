#!/usr/bin/env bash
# Builds the project and runs the main example.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$("$root/scripts/build.sh" -- --target tarvik-demo | tail -n 1)
export TARVIK_TELEMETRY=${TARVIK_TELEMETRY:-0}
exec "$dir/examples/demo/tarvik-demo" "$@"
