#!/usr/bin/env bash
# Installs what is missing, builds the optimised programs (the Release preset, into build-release/:
# no sanitizers, unlike the test build in build/), creates a demo installation if there is none
# (both databases on the embedded default, a few meters and their parameters, the console's first
# user), and runs VolmoraHost in the foreground as the service manager would (scripts/run-host.sh):
# it is started again after an abnormal end or a stop for a restart; Ctrl-C or a SIGTERM to the
# script stops it.
#   VOLMORA_HOME   the installation folder (default: ./demo beside this checkout)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)" --target VolmoraHost volmora-demo volmora-status
bin=build-release/bin

export VOLMORA_HOME=${VOLMORA_HOME:-$PWD/demo}
scripts/create-installation.sh --demo "$VOLMORA_HOME"
"$bin/volmora-demo"
echo "Installation: $VOLMORA_HOME (operator log Logs/volmora.log, events Logs/EventLog.log)"
echo "Control console: telnet 127.0.0.1 2323   Status: $bin/volmora-status list VOLMORAHOST"
echo "Scheduled jobs: $bin/volmora-status list VOLMORAHOST%SERVICES%DISP   (run every job now:"
echo "  $bin/volmora-status set VOLMORAHOST%SERVICES%DISP%ForcedJob 9999; failed runs: Logs/DispTask.log)"
exec scripts/run-host.sh "$bin/VolmoraHost"
