#!/usr/bin/env bash
# Installs the build into PREFIX (emptied first) for the install tests, and checks that every
# installed header includes only installed headers.
# Usage: install-prefix.sh BUILD_DIR PREFIX
set -euo pipefail
build=$1
prefix=$2
rm -rf "$prefix"
mkdir -p "$prefix"
cmake --install "$build" --prefix "$prefix" >"$prefix.log"
echo "installed $(grep -c '^-- Installing' "$prefix.log") files into the prefix"
python3 "$(dirname "$0")/check-installed-headers.py" "$prefix/include"
