#!/usr/bin/env bash
# Installs what is missing, builds, creates a demo installation if there is none, and runs
# VolmoraHost in the foreground as the service manager would (Ctrl-C stops it).
#   VOLMORA_HOME   the installation folder (default: ./demo beside this checkout)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset debug
cmake --build --preset debug -j"$(nproc)" --target VolmoraHost

export VOLMORA_HOME=${VOLMORA_HOME:-$PWD/demo}
scripts/create-installation.sh "$VOLMORA_HOME"
echo "Installation: $VOLMORA_HOME (operator log Logs/volmora.log, events Logs/EventLog.log)"
# Supervised in the foreground: the marker of a start by the service manager.
export INVOCATION_ID=${INVOCATION_ID:-foreground}
exec build/bin/VolmoraHost
