#!/usr/bin/env bash
# Builds the enumeration round trip (enum-wire/main.cpp) against the installed prefix as an
# application would, with pkg-config's flags only (no -fno-strict-aliasing), with g++ and
# clang++ at -O2 and -O3, and runs each build.
# Usage: enum-wire-test.sh PREFIX [COMPILER...]   (default: g++ clang++)
set -euo pipefail
prefix=$1
shift
compilers=("$@")
[ ${#compilers[@]} -gt 0 ] || compilers=(g++ clang++)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvik-enum-wire.XXXXXX")
trap 'rm -rf "$work"' EXIT
export PKG_CONFIG_PATH
PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name tarvik-core.pc | head -n 1)")
flags=$(pkg-config --cflags --libs tarvik-core)
rpath=-Wl,-rpath,$(pkg-config --variable=libdir tarvik-core)
status=0
for cxx in "${compilers[@]}"; do
  for level in -O2 -O3; do
    program="$work/enum-wire-$cxx$level"
    # shellcheck disable=SC2086
    "$cxx" $level "$here/enum-wire/main.cpp" $flags "$rpath" -o "$program"
    output=$("$program" 2>&1) || status=1
    echo "$cxx $level: $output"
  done
done
[ "$status" = 0 ] && echo PASS || echo FAIL
exit "$status"
