#!/usr/bin/env bash
# Runs VolmoraHost in the foreground as the service manager would, for the installation that
# VOLMORA_HOME names: SIGTERM and SIGINT (Ctrl-C) are handed to the host, which stops, and the
# script ends when it has; after an abnormal end the host is started again (a stop for a restart,
# exit 75, too), as the unit's Restart=on-failure does, except after 170 (another instance runs)
# and 78 (no installation).
# Installed as <prefix>/bin/volmora-run-host, it runs the VolmoraHost beside it.
#   scripts/run-host.sh [program]     (default: the VolmoraHost beside the script, else the
#                                      optimised build-release/bin/VolmoraHost of the checkout)
#   volmora-run-host [program]
set -uo pipefail
case "${1:-}" in
  --help)
    echo "volmora-run-host: runs VolmoraHost in the foreground for the installation of VOLMORA_HOME, as the"
    echo "service manager would: Ctrl-C or SIGTERM stops it, an abnormal end starts it again."
    echo "usage: volmora-run-host [PROGRAM]     (default: the VolmoraHost beside it)"
    exit 0 ;;
  -*)
    echo "volmora-run-host: unknown argument '$1'" >&2
    echo "usage: volmora-run-host [PROGRAM]     (default: the VolmoraHost beside it)" >&2
    exit 2 ;;
esac
here=$(dirname "$0")
if [ -x "$here/VolmoraHost" ]; then default="$here/VolmoraHost"; else default="$here/../build-release/bin/VolmoraHost"; fi
program=${1:-"$default"}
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
  # 170: another instance runs; 78: there is no installation (starting again would not make one).
  if [ "$stopping" = 1 ] || [ "$status" -eq 0 ] || [ "$status" -eq 170 ] || [ "$status" -eq 78 ]; then
    exit "$status"
  fi
  if [ "$status" -eq 75 ]; then
    echo "VolmoraHost asked for a restart"
  else
    echo "VolmoraHost ended abnormally (status $status); starting it again"
    sleep 1
    [ "$stopping" = 1 ] && exit "$status"
  fi
done
