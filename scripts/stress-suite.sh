#!/usr/bin/env bash
# Runs the whole test suite several times in a row (3 by default) while stress-ng keeps every core
# busy, and stops at the first run that fails. Needs a built tree (scripts/test.sh builds one).
#   scripts/stress-suite.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-3}
command -v stress-ng >/dev/null || { echo "stress-ng is missing: run scripts/install-deps.sh" >&2; exit 1; }
[ -d build ] || { echo "no build/ here: run scripts/test.sh first" >&2; exit 1; }

cores=$(nproc)
stress-ng --cpu "$cores" --quiet &
load=$!
trap 'kill "$load" 2>/dev/null; wait "$load" 2>/dev/null || true' EXIT

export VOLMORA_STRICT_TESTS=1
for i in $(seq 1 "$runs"); do
  echo "== run $i of $runs, beside stress-ng --cpu $cores"
  start=$(date +%s)
  ctest --preset debug -j"$cores" --output-on-failure
  echo "== run $i passed in $(( $(date +%s) - start )) s"
done
