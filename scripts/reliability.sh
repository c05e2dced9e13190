#!/usr/bin/env bash
# Reliability runs of a built tree (builds nothing): kill -9 of the host during an XML import and
# during archive writes, then a restart, on SQLite and on PostgreSQL (nothing committed lost, the
# databases pass their checks, the host starts clean), and load runs of ten clients against the
# client-request server, the control console and GATE (no error, steady resident size).
#   scripts/reliability.sh [--brief] [build-folder]
# The full runs import a million values and load the host for a minute each; --brief (CI) imports
# 100,000 values and loads for 10 s, and checks the same. Exits non-zero when any check fails.
set -euo pipefail
cd "$(dirname "$0")/.."

values=1000000
seconds=60
if [ "${1:-}" = "--brief" ]; then values=100000; seconds=10; shift; fi
build=${1:-build}
runs="$build/reliability"
for prog in reliability_kill reliability_load; do
  [ -x "$runs/$prog" ] || { echo "$runs/$prog is not built (cmake --build $build --target $prog)"; exit 2; }
done
# The sanitizers of a debug build keep freed memory aside for a while; a small quarantine keeps
# the resident size about the host's own memory.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=16"

status=0
"$runs/reliability_kill" --engine sqlite --values "$values" || status=1
"$runs/reliability_kill" --engine postgresql --values "$values" || status=1
"$runs/reliability_load" --seconds "$seconds" || status=1
[ $status -eq 0 ] && echo "== reliability: every check passed" || echo "== reliability: FAILED"
exit $status
