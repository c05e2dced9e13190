#!/usr/bin/env bash
# Installs what is missing, builds into build/ (Debug with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test, then brief runs of the fuzz targets, the
# benchmarks and the reliability runs.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
# Every component is installed now: a test that finds one missing fails instead of skipping.
export VOLMORA_STRICT_TESTS=1
cmake --preset debug
cmake --build --preset debug -j"$(nproc)"
ctest --preset debug -j"$(nproc)"
scripts/fuzz.sh 10
bench/run.sh --brief build
scripts/reliability.sh --brief build
