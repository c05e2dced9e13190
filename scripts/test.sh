#!/usr/bin/env bash
# Installs what is missing, builds into build/ (Debug with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test, then brief runs of the fuzz targets, the
# benchmarks and the reliability runs. Each step prints how long it took, and the last lines sum
# them up.
set -euo pipefail
cd "$(dirname "$0")/.."

summary=()
step() {
  local name=$1 start=$SECONDS
  shift
  "$@"
  local took=$((SECONDS - start))
  summary+=("$(printf '%-12s %3dm%02ds' "$name" $((took / 60)) $((took % 60)))")
  echo "== $name took $((took / 60))m$((took % 60))s"
}

step install scripts/install-deps.sh
# Every component is installed now: a test that finds one missing fails instead of skipping.
export VOLMORA_STRICT_TESTS=1
cores=$(nproc)
step configure cmake --preset debug
step build cmake --build --preset debug -j"$cores"
# Most tests wait (for sockets, child processes, servers, an office) far more than they compute:
# CTest runs four of them a core.
step tests ctest --preset debug -j$((cores * 4))
step fuzz scripts/fuzz.sh 10
step benchmarks bench/run.sh --brief build
step reliability scripts/reliability.sh --brief build
echo "== steps (wall time on $cores cores, $SECONDS s in all):"
printf '   %s\n' "${summary[@]}"
