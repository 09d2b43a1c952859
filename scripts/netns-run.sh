#!/usr/bin/env bash
# Runs a command inside a private network namespace: loopback up, and a veth pair on its own
# subnet with a default route, so broadcasts (directed or 255.255.255.255) stay inside.
# Usage: scripts/netns-run.sh <command> [args...]
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: netns-run.sh <command> [args...]" >&2; exit 2; }
if [ "${TARVIK_IN_NETNS:-}" != 1 ]; then
  as_root=()
  [ "$(id -u)" -ne 0 ] && as_root=(--map-root-user)
  exec env TARVIK_IN_NETNS=1 unshare --net "${as_root[@]}" "$0" "$@"
fi
ip link set lo up
ip link add tvk0 type veth peer name tvk1
ip addr add 10.77.0.1/24 broadcast 10.77.0.255 dev tvk0
ip addr add 10.77.0.2/24 broadcast 10.77.0.255 dev tvk1
ip link set tvk0 up
ip link set tvk1 up
ip route add default via 10.77.0.2 dev tvk0
exec "$@"
