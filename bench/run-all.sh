#!/usr/bin/env bash
# Runs every benchmark within a total bound (20 minutes by default) and prints one table:
# benchmark, figure, baseline, ratio median [min-max], goal, met.
# Usage: bench/run-all.sh [--no-build] [--total SECONDS] [--only REGEX]
# Each benchmark gets an equal share of the total as its budget (TARVIK_BENCH_BUDGET) and is
# stopped at three times that, or at three times 20 s for one that takes a budget of its own.
# Everything runs inside a private network namespace, since some benchmarks search for devices
# by broadcast. Each run's logs go to a folder of its own,
# build/bench-logs/<start time>-<process id>/ (build/bench-logs/latest names the last one to
# finish), so two runs at once never write into each other's logs; their builds take turns.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=1
total=1200
only=""
while [ $# -gt 0 ]; do
  case "$1" in
    --no-build) build=0; shift ;;
    --total) total="$2"; shift 2 ;;
    --only) only="$2"; shift 2 ;;
    *) echo "run-all.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
dir="$root/build"
started=${TARVIK_RUN_ALL_STARTED:-$(date +%s)}
# A folder of this run's own under build/bench-logs/.
new_logs() {
  mkdir -p "$dir/bench-logs"
  local made
  made=$(mktemp -d "$dir/bench-logs/$(date -d "@$started" +%Y%m%d-%H%M%S)-$$-XXXX")
  chmod 755 "$made"
  echo "$made"
}
if [ "${TARVIK_IN_NETNS:-}" != 1 ]; then
  logs=$(new_logs)
  if [ "$build" = 1 ]; then
    # Two builds in one folder at once corrupt ninja's state: the second waits for the first.
    flock "$dir/bench-logs/.build.lock" env TARVIK_JOBS="${TARVIK_JOBS:-2}" "$root/scripts/build.sh" \
      -- --target benchmarks >/dev/null
  fi
  exec env TARVIK_RUN_ALL_STARTED="$started" TARVIK_RUN_ALL_LOGS="$logs" "$root/scripts/netns-run.sh" "$0" \
    --no-build --total "$total" ${only:+--only "$only"}
fi

# The run's own folder, made before the namespace (a run started inside one directly makes it here).
logs=${TARVIK_RUN_ALL_LOGS:-}
[ -n "$logs" ] || logs=$(new_logs)
echo "logs in $logs" >&2
# The soak run streams for minutes and gives a verdict, not a ratio: it is run on its own.
mapfile -t programs < <(find "$dir/bench" -type f -executable -not -path '*/CMakeFiles/*' -not -name bench_soak | sort)
if [ -n "$only" ]; then
  mapfile -t programs < <(printf '%s\n' "${programs[@]}" | grep -E "$only" || true)
fi
[ ${#programs[@]} -gt 0 ] || { echo "run-all.sh: no benchmarks under $dir/bench (build them first)" >&2; exit 1; }
# Half of what is left of the total after the build, shared equally: the other half is the
# start-up, set-up and last rounds that run outside the budgets.
left=$(( total - ($(date +%s) - started) ))
budget=$(( left / 2 / ${#programs[@]} ))
[ "$budget" -ge 2 ] || budget=2
[ "$budget" -le 20 ] || budget=20
export TARVIK_BENCH_BUDGET=$budget TARVIK_TELEMETRY=0 TARVIK_AUTOCALIBRATION=OFF
load_start=$(cut -d' ' -f1 /proc/loadavg)
echo "running ${#programs[@]} benchmarks, budget ${budget} s each, 1-minute load ${load_start}" >&2

results="$logs/results.txt"
: >"$results"
for program in "${programs[@]}"; do
  name=$(basename "$program")
  remaining=$(( total - ($(date +%s) - started) ))
  if [ "$remaining" -le 5 ]; then
    echo "result|$name|(not run: the total bound was spent)|-|-|-|-|-|-|-|-|-|0|-" >>"$results"
    continue
  fi
  # A program whose rounds are long takes a budget of its own of up to 20 s (Bench's least
  # budget), and its goal's last rounds up to three times that.
  least=$(( budget < 20 ? 20 : budget ))
  limit=$(( least * 3 + 30 ))
  # Beside busy loops a program whose rounds are a fixed work, not a budget, takes as many times
  # longer as the loops leave it of the processors: three AutoCalibration cycles took 82-86 s
  # there, and at 90 s one run lost its only goal line.
  if [ "${TARVIK_BENCH_BESIDE_LOAD:-}" = 1 ]; then limit=$(( limit + 90 )); fi
  [ "$limit" -le "$remaining" ] || limit=$remaining
  status=0
  args=()
  # The link benchmark sizes its rounds by a byte scale, not a budget: a third of its bytes
  # keeps it within about 45 s on a quiet machine. Beside busy loops the same bytes took about
  # 180 s, and a run stopped at 135 s lost its one-writer lines (the loops' 90 s above cover it).
  if [ "$name" = bench_link ]; then
    args=(0.3 5)
    limit=$(( limit + 45 ))
    [ "$limit" -le "$remaining" ] || limit=$remaining
  fi
  echo "  $name (at most ${limit} s)" >&2
  (cd "$(dirname "$program")" && timeout --kill-after=5 "$limit" stdbuf -oL "$program" "${args[@]}") \
    >"$logs/$name.log" 2>&1 || status=$?
  if grep -q '^result|' "$logs/$name.log"; then
    grep '^result|' "$logs/$name.log" >>"$results"
  else
    # The link benchmarks print "<figure> <m>x [<min>-<max>]   goal <goal>: met|NOT met|-" (a count
    # such as switches per round trip without the x), and "<figure> unavailable (<why>)" for a
    # figure they cannot measure.
    sed -nE -e 's/^ *(.*[^ ]) +([0-9.]+)x? \[([0-9.]+)-([0-9.]+)\] +goal (.*): (met|NOT met|-)$/\1|\2|\3|\4|\5|\6/p' \
      -e 's/^(.*[^ ]) +unavailable \((.*)\)$/\1|-|-|-|-|not measured: \2/p' \
      "$logs/$name.log" | while IFS='|' read -r figure m lo hi goal met; do
        [ "$met" = "NOT met" ] && met="not met"
        echo "result|$name|$figure|raw TCP|$m|$lo|$hi|$goal|$met|-|-|-|-|-" >>"$results"
      done
  fi
  if [ "$status" -ne 0 ]; then
    why="exit $status"
    [ "$status" -eq 124 ] && why="stopped at ${limit} s"
    echo "result|$name|(incomplete: $why, see $logs/$name.log)|-|-|-|-|-|-|-|-|-|0|-" >>"$results"
  fi
done
load_end=$(cut -d' ' -f1 /proc/loadavg)

awk -F'|' -v start="$load_start" -v end="$load_end" -v took="$(( $(date +%s) - started ))" '
  function cut(s, n) { return length(s) > n ? substr(s, 1, n - 1) "~" : s }
  function r(x) { return (x + 0 > 0 && x + 0 < 0.1) ? sprintf("%.3g", x) : sprintf("%.2f", x) }
  BEGIN {
    printf "%-30s %-52s %-34s %-24s %-18s %-10s %-9s %s\n", "benchmark", "figure", "baseline", "ratio median [min-max]",
           "median 95%, rounds", "goal", "met", "load"
  }
  {
    ratio = ($5 == "-") ? "-" : sprintf("%sx [%s-%s]", r($5), r($6), r($7))
    within = ($13 + 0 > 0) ? sprintf("%s-%s, %d", r($11), r($12), $13) : "-"
    verdict = $9
    if (verdict ~ /^not measured/) {
      verdict = "unmeasured"
      unmeasured++
      why[unmeasured] = $2 ": " $3 ": " substr($9, 15)
    } else if (verdict == "met") met++
    else if (verdict == "not met") missed++
    # A program stopped or not run printed fewer lines than it has: its goals count nowhere else.
    if ($3 ~ /^\((incomplete|not run)/) cut_short[++short] = $2 " " $3
    # A verdict whose goal lies within the median'"'"'s interval could still turn.
    if ($14 == "unsettled") { verdict = verdict "*"; open_++ }
    printf "%-30s %-52s %-34s %-24s %-18s %-10s %-9s %s\n", cut($2, 30), cut($3, 52), cut($4, 34), ratio, within, $8,
           verdict, $10
  }
  END {
    printf "\n%d figures: %d goals met, %d not met, %d not measured; %d s in all; 1-minute load %s at start, %s at end\n",
           NR, met, missed, unmeasured, took, start, end
    if (open_ > 0) printf "*: %d verdicts unsettled (the goal lies within the median'"'"'s 95%% interval)\n", open_
    for (i = 1; i <= unmeasured; i++) printf "not measured: %s\n", why[i]
    if (short > 0) printf "%d programs cut short, their goals not counted above:\n", short
    for (i = 1; i <= short; i++) printf "  %s\n", cut_short[i]
  }' "$results"
# The last run to finish; a run still going keeps its own folder.
ln -sfn "$(basename "$logs")" "$dir/bench-logs/latest.$$" && mv -Tf "$dir/bench-logs/latest.$$" "$dir/bench-logs/latest"
