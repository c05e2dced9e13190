#!/bin/sh
# Stands in for systemctl in the tests of the remote access manager, which cannot start real
# units. A unit is a file of the folder $VOLMORA_HOME/units holding its active state ("active",
# "inactive", ...); a unit without a file is not loaded. Every call is appended to
# $VOLMORA_HOME/units/calls.log. A start sets the state written in "<unit>.on-start" (default
# "active"); a stop sets "inactive". A shell script: it starts in a moment even on a busy machine.
#
#     fake_systemctl.sh show --property=LoadState --value UNIT
#     fake_systemctl.sh is-active UNIT
#     fake_systemctl.sh --no-block start UNIT
#     fake_systemctl.sh --no-block stop UNIT
set -u
folder="$VOLMORA_HOME/units"
printf '%s\n' "$*" >>"$folder/calls.log"
[ "${1:-}" = --no-block ] && shift
command="${1:-}"
unit=""
for unit in "$@"; do :; done  # the last argument
case "$unit" in
  */* | .*) exit 2 ;;
esac

# The state of a unit, or nothing (status 1) when it has no file.
state() {
  [ -f "$folder/$1" ] || return 1
  read -r value <"$folder/$1" || true
  printf '%s' "$value"
}

set_state() {
  if [ ! -f "$folder/$1" ]; then
    echo "Unit $1 not found." >&2
    exit 5
  fi
  printf '%s\n' "$2" >"$folder/$1.tmp"
  mv -f "$folder/$1.tmp" "$folder/$1"
}

case "$command" in
  show)
    [ "${2:-}" = --property=LoadState ] && [ "${3:-}" = --value ] || exit 1
    if state "$unit" >/dev/null; then echo loaded; else echo not-found; fi
    ;;
  is-active)
    current="$(state "$unit")" || current=""
    [ -n "$current" ] || current=inactive
    echo "$current"
    [ "$current" = active ] || exit 3
    ;;
  start)
    on_start="$(state "$unit.on-start")" || on_start=""
    set_state "$unit" "${on_start:-active}"
    ;;
  stop)
    set_state "$unit" inactive
    ;;
  *)
    exit 1
    ;;
esac
