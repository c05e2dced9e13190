#!/usr/bin/env bash
# Installs what is missing, builds into build/ (Debug with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test, then brief runs of the fuzz targets and the
# benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset debug
cmake --build --preset debug -j"$(nproc)"
ctest --preset debug -j"$(nproc)"
scripts/fuzz.sh 10
bench/run.sh --brief build
