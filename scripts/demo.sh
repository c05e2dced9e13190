#!/usr/bin/env bash
# Installs what is missing, builds the optimised programs (the Release preset, into build-release/:
# no sanitizers, unlike the test build in build/), creates a demo installation if there is none
# (both databases on the embedded default, simulated meters, their parameters and scheduled poll,
# the first user, every listening service on a port that needs no privileges), prints where its
# programs, console and web pages are and how to log on, and runs VolmoraHost in the foreground as
# the service manager would (scripts/run-host.sh): it is started again after an abnormal end or a
# stop for a restart; Ctrl-C or a SIGTERM to the script stops it.
#   VOLMORA_HOME   the installation folder (default: ./demo beside this checkout)
#   VOLMORA_DEMO_TARGETS  what to build (default volmora_programs: every program; the run itself
#                  needs only VolmoraHost volmora-demo volmora-status)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset release >/dev/null
# shellcheck disable=SC2086  # a list of targets
cmake --build --preset release -j"$(nproc)" --target ${VOLMORA_DEMO_TARGETS:-volmora_programs}
bin=build-release/bin

export VOLMORA_HOME=${VOLMORA_HOME:-$PWD/demo}
scripts/create-installation.sh --demo "$VOLMORA_HOME"
"$bin/volmora-demo"

# The port of a service as the installation's key store gives it (Start.<name>), else its default.
port_of() {
  local value
  value=$(sed -n "s/^Start\.$1=sz:.*PORT=\([0-9]*\).*/\1/p" "$VOLMORA_HOME/Settings/registry.ini" | tail -1)
  echo "${value:-$2}"
}
echo "Installation: $VOLMORA_HOME (operator log Logs/volmora.log, events Logs/EventLog.log)"
echo "Programs: $bin (run them with VOLMORA_HOME=$VOLMORA_HOME)"
echo "Web pages: http://127.0.0.1:$(port_of WEB2 5081)/   Control console: telnet 127.0.0.1 $(port_of CONSOLE 25)"
echo "Logon: operator, with the password volmora-demo printed when it made this installation"
echo "Status: $bin/volmora-status list VOLMORAHOST   Scheduled jobs: $bin/volmora-status list VOLMORAHOST%SERVICES%DISP"
echo "  (run every job now: $bin/volmora-status set VOLMORAHOST%SERVICES%DISP%ForcedJob 9999; failed runs: Logs/DispTask.log)"
exec scripts/run-host.sh "$bin/VolmoraHost"
