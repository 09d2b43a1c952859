#!/usr/bin/env bash
# Prints what a cold build costs: total CPU time (user + system) of every compile and link
# step, the wall time, and the heaviest units, so the cost can be watched as the code grows.
# Builds into build-cost/ from scratch without the compiler cache (the directory is removed
# first), with the same configuration as scripts/build.sh.
# Usage: scripts/build-cost.sh [--top N] [--keep] [-- cmake --build arguments]
#   --top N   how many of the heaviest units to list (default 30)
#   --keep    reuse build-cost/ instead of starting from an empty directory
# TARVIK_JOBS sets the number of parallel steps (default: the number of cores).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
top=30
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --top) top="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    --) shift; break ;;
    *) echo "build-cost.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
dir="$root/build-cost"
log="$dir/step-times.tsv"
[ "$keep" = 1 ] || rm -rf "$dir"
mkdir -p "$dir"
rm -f "$log"
timer="$root/scripts/compile-timer.py;$log"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVIK_SANITIZE= \
  -DTARVIK_USE_CCACHE=OFF "-DCMAKE_C_COMPILER_LAUNCHER=$timer" "-DCMAKE_CXX_COMPILER_LAUNCHER=$timer" \
  "-DCMAKE_C_LINKER_LAUNCHER=$timer" "-DCMAKE_CXX_LINKER_LAUNCHER=$timer" >/dev/null
jobs=${TARVIK_JOBS:-$(nproc)}
start=$(date +%s)
if [ $# -eq 0 ]; then set -- --target all benchmarks; fi
cmake --build "$dir" -j "$jobs" "$@" >"$dir/build.log" 2>&1 || { tail -n 40 "$dir/build.log" >&2; exit 1; }
wall=$(( $(date +%s) - start ))
python3 - "$log" "$top" "$wall" "$jobs" "$root" <<'PY'
import sys
from collections import defaultdict
log, top, wall, jobs, root = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
steps = []
for line in open(log):
    user, system, rss, out = line.rstrip("\n").split("\t", 3)
    steps.append((float(user) + float(system), float(user), float(system), int(rss), out))
total = sum(s[0] for s in steps)
links = [s for s in steps if not s[4].endswith(".o")]
by_area = defaultdict(float)
for cpu, _, _, _, out in steps:
    parts = out.split("/")
    area = parts[0] if parts[0] != "CMakeFiles" else parts[1].split(".")[0]
    by_area[area] += cpu
print(f"steps {len(steps)} ({len(links)} links), jobs {jobs}, wall {wall // 60} min {wall % 60} s")
print(f"total CPU {total / 60:.1f} min (user {sum(s[1] for s in steps) / 60:.1f}, "
      f"system {sum(s[2] for s in steps) / 60:.1f}); links {sum(s[0] for s in links) / 60:.1f} min")
print("by folder (CPU min): " + ", ".join(f"{a} {c / 60:.1f}" for a, c in
                                        sorted(by_area.items(), key=lambda x: -x[1])))
print(f"\n{'CPU s':>7} {'user':>7} {'sys':>6} {'peak MB':>8}  unit")
for cpu, user, system, rss, out in sorted(steps, reverse=True)[:top]:
    print(f"{cpu:7.1f} {user:7.1f} {system:6.1f} {rss / 1024:8.0f}  {out}")
PY
