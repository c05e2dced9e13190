#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz/) and runs each for a while.
#   scripts/fuzz.sh [seconds-per-target]   (default 60; CI runs a few seconds each)
# Corpora grow in build-fuzz/corpus/<target>, seeded from <module>/tests/corpus/<target>/: the
# configure refuses a target without that folder (volmora_fuzz in cmake/Volmora.cmake), and so
# does this script.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

# Undefined behaviour stops a target as a crash does (the fuzz build would report it and go on).
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

cmake --preset fuzz >/dev/null
cmake --build build-fuzz --target fuzz_all -j"$(nproc)"

# The targets run side by side, one a core (each run is one thread); their lines in order after.
run_one() {
  local target=$1 seeds=$2 corpus=build-fuzz/corpus/$1
  mkdir -p "$corpus"
  if build-fuzz/fuzz/"$target" -max_total_time="$seconds" -max_len=65536 -print_final_stats=0 \
       "$corpus" "$seeds" >build-fuzz/fuzz/"$target".log 2>&1; then
    echo ok >build-fuzz/fuzz/"$target".result
  else
    echo failed >build-fuzz/fuzz/"$target".result
  fi
}

targets=()
while read -r target seeds; do
  [ -n "$target" ] || continue
  targets+=("$target")
  while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do wait -n || true; done
  rm -f build-fuzz/fuzz/"$target".result
  run_one "$target" "$seeds" &
done < build-fuzz/fuzz/targets.txt
wait

status=0
for target in "${targets[@]}"; do
  echo "== $target (${seconds}s)"
  if [ "$(cat build-fuzz/fuzz/"$target".result 2>/dev/null)" != ok ]; then
    echo "   FAILED: see build-fuzz/fuzz/$target.log"; tail -30 build-fuzz/fuzz/"$target".log; status=1
  else
    grep -E '^Done|#[0-9]+.*DONE' build-fuzz/fuzz/"$target".log | tail -1 || true
  fi
done
exit $status
