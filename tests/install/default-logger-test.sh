#!/usr/bin/env bash
# Builds default-logger/ against the installed prefix with its CMake package, linking the
# library before and after libspdlog, and runs both: each must receive the library's line on
# its own sink of spdlog's default logger.
# Usage: default-logger-test.sh PREFIX
set -euo pipefail
prefix=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvik-default-logger.XXXXXX")
trap 'rm -rf "$work"' EXIT
cmake -S "$here/default-logger" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ \
  -DCMAKE_PREFIX_PATH="$prefix" >"$work/cmake.log" 2>&1 || { cat "$work/cmake.log" >&2; exit 1; }
cmake --build "$work/build" >>"$work/cmake.log" 2>&1 || { cat "$work/cmake.log" >&2; exit 1; }
status=0
for program in library-first spdlog-first; do
  needed=$(readelf -d "$work/build/$program" | sed -n 's/.*Shared library: \[\(libtarvik-core\|libspdlog\)[^]]*\].*/\1/p' | paste -sd ' ')
  output=$("$work/build/$program" 2>&1) || status=1
  echo "$program (needs $needed): $output"
done
[ "$status" = 0 ] && echo PASS || echo FAIL
exit "$status"
