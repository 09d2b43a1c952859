#!/usr/bin/env bash
# Configures and builds into build/ (or build-<sanitizers>/ with --sanitize NAME[,NAME]).
# Extra arguments after -- go to cmake --build (e.g. -- --target tarvik-core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sanitize=""
build_type=RelWithDebInfo
while [ $# -gt 0 ]; do
  case "$1" in
    --sanitize) sanitize="$2"; shift 2 ;;
    --debug) build_type=Debug; shift ;;
    --) shift; break ;;
    *) echo "build.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
dir="$root/build${sanitize:+-${sanitize//,/-}}"
jobs=${TARVIK_JOBS:-$(nproc)}
# One whole build with debug information is larger than ccache's default 5 GB: with less, the
# first units of a build are evicted before a clone in another folder could reuse them.
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-20G}
# TARVIK_WARNINGS_AS_ERRORS=ON (set by CI) makes a warning in the project's own code fail the build.
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" -DTARVIK_SANITIZE="$sanitize" \
  ${TARVIK_WARNINGS_AS_ERRORS:+-DTARVIK_WARNINGS_AS_ERRORS="$TARVIK_WARNINGS_AS_ERRORS"} >/dev/null
# Everything by default, the benchmarks included; the caller's targets otherwise.
if [ $# -eq 0 ]; then set -- --target all benchmarks; fi
cmake --build "$dir" -j "$jobs" "$@" >&2
echo "$dir"
