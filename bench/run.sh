#!/usr/bin/env bash
# Runs every benchmark program and prints each figure with its ratio to the named reference.
#   bench/run.sh [--brief] [build-folder]
# Without a folder it builds and uses the Release build (build-release). --brief runs each case
# for a moment only (CI's smoke run).
set -euo pipefail
cd "$(dirname "$0")/.."

# A figure is the median of three runs of each case, the runs of every case of a program
# interleaved in random order, so that a slower or faster spell of the machine falls on a figure and
# its reference alike; --brief runs each case once, for a moment only.
min_time=0.5
repeat=(--benchmark_repetitions=3 --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true)
if [ "${1:-}" = "--brief" ]; then min_time=0.01; repeat=(); shift; fi
build=${1:-}
if [ -z "$build" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target bench_all >/dev/null
  build=build-release
fi

status=0
report=$(mktemp)
trap 'rm -f "$report"' EXIT
for prog in "$build"/bench/bench_*; do
  [ -x "$prog" ] || continue
  echo "== $(basename "$prog")"
  # The report goes to a file of its own, as JSON: the library's CSV report stops at a counter that
  # first comes in a case after one without it, as the interleaved runs may order them.
  if ! "$prog" --benchmark_min_time="$min_time" "${repeat[@]}" --benchmark_out="$report" \
      --benchmark_out_format=json >/dev/null 2>&1; then
    echo "   FAILED"; status=1; continue
  fi
  # The runs as name,iterations,real_time,cpu_time,time_unit.
  csv=$(python3 -c '
import json, sys
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if not b.get("error_occurred"):
        print("%s,%s,%s,%s,%s" % (b["name"], b.get("iterations", 0), b["real_time"], b["cpu_time"], b["time_unit"]))
' "$report")
  # The figures in the program's own order (the runs come interleaved).
  cases=$("$prog" --benchmark_list_tests 2>/dev/null | sed 's/^/case,/')
  # Columns: name,iterations,real_time,cpu_time,time_unit,...  Figures pair "<f>/ours" with
  # "<f>/ref:<reference>". A figure measured in wall-clock time (its name ends "/real_time" or
  # "/manual_time": several threads or processes) is compared by real_time, others by cpu_time.
  # bench/goals.txt gives a figure's goal: the largest ratio, or without a reference the longest
  # time in its unit, or with "ms" after the number the longest time of "ours" in milliseconds;
  # the figure's line then says whether it was met.
  # With repeated runs only the median row of each case counts.
  { sed 's/#.*//' bench/goals.txt | awk 'NF == 2 { print "goal," $1 "," $2 }'; printf '%s\n' "$cases" "$csv"; } | awk -F, '
    $1 == "goal" { goal[$2] = $3; next }
    $1 == "case" { split($2, p, "/"); if (p[2] == "ours" && !listed[p[1]]++) order[++n] = p[1]; next }
    /^"?[a-zA-Z0-9_]+\/(ours|ref:)/ {
      gsub(/"/, "", $1);
      if ($1 ~ /_(mean|stddev|cv)$/) next;
      sub(/_median$/, "", $1);
      split($1, p, "/"); fig = p[1]; who = p[2];
      t[fig, who] = ($1 ~ /\/(real|manual)_time$/) ? $3 : $4; unit[fig] = $5;
      if (who != "ours") ref[fig] = who;
    }
    function verdict(v, g) { return g == "" ? "" : sprintf("   goal %s %s", g, (v + 0) <= (g + 0) ? "met" : "not met"); }
    # A goal with a unit ("200ms") is the longest time of "ours" in that unit, also beside a reference.
    function timed(f, g) {
      if (unit[f] != "ms") return sprintf("   goal %s not met (figure in %s)", g, unit[f]);
      return sprintf("   goal %s %s", g, (t[f, "ours"] + 0) <= (substr(g, 1, length(g) - 2) + 0) ? "met" : "not met");
    }
    END {
      for (i = 1; i <= n; i++) {
        f = order[i]; r = ref[f];
        if (!((f, "ours") in t)) continue;
        if (r == "") {
          printf "   %-20s ours %10.1f %s (no reference)%s\n", f, t[f, "ours"], unit[f], verdict(t[f, "ours"], goal[f]);
          continue;
        }
        q = t[f, "ours"] / t[f, r];
        g = goal[f] ~ /ms$/ ? timed(f, goal[f]) : verdict(sprintf("%.2f", q), goal[f]);
        printf "   %-20s ours %10.1f %s   %-12s %10.1f %s   ratio %.2f%s\n", f, t[f, "ours"], unit[f],
               substr(r, 5), t[f, r], unit[f], q, g;
      }
    }'
done
exit $status
