#!/usr/bin/env bash
# Runs VolmoraHost in the foreground as the service manager would, for the installation that
# VOLMORA_HOME names: SIGTERM and SIGINT (Ctrl-C) are handed to the host, which stops, and the
# script ends when it has; after an abnormal end the host is started again (a stop for a restart,
# exit 75, too), as the unit's Restart=on-failure does, except after 170 (another instance runs).
#   scripts/run-host.sh [program]     (default: the optimised build-release/bin/VolmoraHost)
set -uo pipefail
program=${1:-"$(dirname "$0")/../build-release/bin/VolmoraHost"}
# Supervised in the foreground: the marker of a start by the service manager.
export INVOCATION_ID=${INVOCATION_ID:-foreground}

host=""
stopping=0
forward() {
  stopping=1
  if [ -n "$host" ]; then kill -TERM "$host" 2>/dev/null; fi
}
trap forward TERM INT

while :; do
  "$program" &
  host=$!
  status=0
  wait "$host" || status=$?
  # A trapped signal ends `wait` early; wait again until the host itself has ended.
  while kill -0 "$host" 2>/dev/null; do
    status=0
    wait "$host" || status=$?
  done
  host=""
  if [ "$stopping" = 1 ] || [ "$status" -eq 0 ] || [ "$status" -eq 170 ]; then exit "$status"; fi
  if [ "$status" -eq 75 ]; then
    echo "VolmoraHost asked for a restart"
  else
    echo "VolmoraHost ended abnormally (status $status); starting it again"
    sleep 1
    [ "$stopping" = 1 ] && exit "$status"
  fi
done
