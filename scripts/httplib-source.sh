#!/usr/bin/env bash
# Unpacks Debian's source package of the installed cpp-httplib into DIR, so that sanitizer builds
# compile the library from its single header (DIR/httplib.h) with their own instrumentation. The
# binary package ships only the split declarations and a prebuilt library, whose hand-overs to
# our handlers ThreadSanitizer cannot see.
# Usage: scripts/httplib-source.sh DIR
# Apt runs with a state of its own under DIR (a source list and package lists), so the machine's
# apt configuration is left as it is. Needs dpkg-source (dpkg-dev, part of build-essential).
set -euo pipefail
dir=$1
version=$(dpkg-query -W -f='${source:Version}' libcpp-httplib-dev)
if [ -f "$dir/httplib.h" ] && [ "$(cat "$dir/version" 2>/dev/null)" = "$version" ]; then exit 0; fi
rm -rf "$dir"
state="$dir/apt"
mkdir -p "$state/lists/partial" "$state/cache/archives/partial" "$dir/unpack"
. /etc/os-release
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
cat >"$state/sources.list" <<EOF
deb-src [signed-by=$keyring] http://deb.debian.org/debian $VERSION_CODENAME main
deb-src [signed-by=$keyring] http://deb.debian.org/debian $VERSION_CODENAME-updates main
deb-src [signed-by=$keyring] http://deb.debian.org/debian-security $VERSION_CODENAME-security main
EOF
apt_opts=(-q -o Dir::Etc::SourceList="$state/sources.list" -o Dir::Etc::SourceParts=/nonexistent
  -o Dir::State::Lists="$state/lists" -o Dir::Cache="$state/cache" -o Debug::NoLocking=1
  -o APT::Sandbox::User=root)
apt-get "${apt_opts[@]}" update >&2
(cd "$dir/unpack" && apt-get "${apt_opts[@]}" source "cpp-httplib=$version" >&2)
header=$(find "$dir/unpack" -mindepth 2 -maxdepth 2 -name httplib.h | head -n 1)
[ -n "$header" ] || { echo "httplib-source: no httplib.h in the source package" >&2; exit 1; }
cp "$header" "$dir/httplib.h"
echo "$version" >"$dir/version"
rm -rf "$state" "$dir/unpack"
