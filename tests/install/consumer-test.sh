#!/usr/bin/env bash
# Uses the installed prefix as an application would: builds a small application out of tree
# twice (CMake package with g++, pkg-config with clang++), runs each against the installed
# emulator on a loopback address until a frame arrives, asks the installed device tool for its
# usage, and builds the named examples against the prefix.
# Usage: consumer-test.sh PREFIX SOURCE_DIR ADDRESS [EXAMPLE...]
set -euo pipefail
prefix=$1
source=$2
address=$3
shift 3
here="$source/tests/install"
source "$source/scripts/lib/emulator-ready.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvik-install.XXXXXX")
emulator=""
stop_emulator() {
  if [ -n "$emulator" ]; then
    kill "$emulator" 2>/dev/null || true
    wait "$emulator" 2>/dev/null || true
    emulator=""
  fi
}
trap 'stop_emulator; rm -rf "$work"' EXIT


export TARVIK_TELEMETRY=0 TARVIK_DISABLE_STARTUP_NOTIFICATIONS=1 TARVIK_DISABLE_CRASHDUMP_COLLECTION=1
# Runs an application against a freshly started installed emulator; a frame must arrive.
run_against_emulator() {
  local what=$1
  shift
  "$prefix/bin/tarvik-emulator" --address "$address" --profile qrnc4-poe >"$work/emulator.log" 2>&1 &
  emulator=$!
  local started
  started=$(wait_for_emulator "$work/emulator.log" "$emulator" 60 "FAIL: the installed emulator") || exit 1
  echo "emulator: $started"
  if ! "$@" >"$work/app.log" 2>&1; then
    cat "$work/app.log" >&2
    echo "FAIL: $what got no frame" >&2
    exit 1
  fi
  stop_emulator
  sed "s/^/$what: /" "$work/app.log"
  grep -q "^frame " "$work/app.log"
}

# An application's CMake build: find_package(tarvik-core) with the prefix on CMAKE_PREFIX_PATH.
cmake -S "$here/consumer" -B "$work/with-cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_COMPILER=g++ -DCMAKE_PREFIX_PATH="$prefix" >"$work/cmake.log" 2>&1 || { cat "$work/cmake.log" >&2; exit 1; }
cmake --build "$work/with-cmake" >>"$work/cmake.log" 2>&1 || { cat "$work/cmake.log" >&2; exit 1; }
echo "built with find_package(tarvik-core): $(grep -o 'tarvik-core_DIR[^ ]*' "$work/with-cmake/CMakeCache.txt" | sed "s#$prefix#PREFIX#")"
run_against_emulator find_package "$work/with-cmake/consumer" "$address"

# The same application with pkg-config alone, and the other compiler.
pc=$(dirname "$(find "$prefix" -name tarvik-core.pc | head -n 1)")
export PKG_CONFIG_PATH="$pc"
flags=$(pkg-config --cflags --libs tarvik-core vernier_fit)
# A sanitizer build's library carries g++'s sanitizer runtime, which clang++ cannot share:
# its test passes TARVIK_PKG_CONFIG_CXX=g++.
cxx=${TARVIK_PKG_CONFIG_CXX:-clang++}
echo "built with pkg-config: $cxx main.cpp $(echo "$flags" | sed "s#$prefix#PREFIX#g")"
"$cxx" -O1 "$here/consumer/main.cpp" $flags -Wl,-rpath,"$(pkg-config --variable=libdir tarvik-core)" \
  -o "$work/consumer-pkg-config"
run_against_emulator pkg-config "$work/consumer-pkg-config" "$address"

# The installed tool answers --help, and is found beside the emulator.
"$prefix/bin/tarvik-devices" --help | sed 's/^/tarvik-devices: /'
"$prefix/bin/tarvik-devices" --help | grep -q "^usage: tarvik-devices"

# The examples build on their own against the prefix, as an application's project would.
for example in "$@"; do
  cmake -S "$source/examples/$example" -B "$work/example-$example" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$prefix" >"$work/example.log" 2>&1 &&
    cmake --build "$work/example-$example" >>"$work/example.log" 2>&1 ||
    { cat "$work/example.log" >&2; echo "FAIL: example $example does not build against the prefix" >&2; exit 1; }
  echo "example $example built against the prefix"
done
echo "PASS"
