#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz/) and runs each for a while.
#   scripts/fuzz.sh [seconds-per-target]   (default 60; CI runs a few seconds each)
# Corpora grow in build-fuzz/corpus/<target>, seeded from <module>/tests/corpus/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

cmake --preset fuzz >/dev/null
cmake --build build-fuzz --target fuzz_all -j"$(nproc)"

status=0
while read -r target seeds; do
  [ -n "$target" ] || continue
  corpus=build-fuzz/corpus/$target
  mkdir -p "$corpus"
  dirs=("$corpus")
  [ -d "$seeds" ] && dirs+=("$seeds")
  echo "== $target (${seconds}s)"
  if ! build-fuzz/fuzz/"$target" -max_total_time="$seconds" -max_len=65536 -print_final_stats=0 \
       "${dirs[@]}" >build-fuzz/fuzz/"$target".log 2>&1; then
    echo "   FAILED: see build-fuzz/fuzz/$target.log"; tail -30 build-fuzz/fuzz/"$target".log; status=1
  else
    grep -E '^Done|#[0-9]+.*DONE' build-fuzz/fuzz/"$target".log | tail -1 || true
  fi
done < build-fuzz/fuzz/targets.txt
exit $status
