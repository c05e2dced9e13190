#!/usr/bin/env bash
# Creates an installation in the given folder (default $VOLMORA_HOME, else /var/lib/volmora): its
# folders, a key store with the service parameters and the web root's own files (the tree scripts
# of the pages). It is the one program that creates an installation; the others refuse to run
# without one. Run on an existing installation it adds what is missing (a half-made one is
# completed) and keeps what is there.
#   scripts/create-installation.sh [--demo] [--admin NAME] [folder]
# --demo: the installation of scripts/demo.sh, whose services listen on ports that need no
# privileges (the control console on 2323 in place of 25, the other low ports moved likewise).
# --admin NAME: adds the installation's first administrator NAME (every right) with
# volmora-users; the password is read from the terminal, or as a line of the standard input when
# that is no terminal. Where the installation has users already, volmora-users asks first for the
# logon of a user with the right to administer users.
# Run as root on a machine with the service user "volmora" (the package creates it), the
# installation is given to that user; its files are for the user and its group only.
set -euo pipefail
usage="usage: create-installation.sh [--demo] [--admin NAME] [folder]"
demo=0
admin=""
folder=""
while [ $# -gt 0 ]; do
  case "$1" in
    --demo) demo=1 ;;
    --admin)
      [ $# -ge 2 ] && [ -n "$2" ] || { echo "$usage" >&2; exit 2; }
      admin=$2
      shift ;;
    --help)
      echo "create-installation.sh: creates an installation (or completes a half-made one), the only program that does."
      echo "$usage"
      exit 0 ;;
    -*) echo "create-installation.sh: unknown argument '$1'" >&2; echo "$usage" >&2; exit 2 ;;
    *)
      [ -z "$folder" ] || { echo "$usage" >&2; exit 2; }
      folder=$1 ;;
  esac
  shift
done
home=${folder:-${VOLMORA_HOME:-/var/lib/volmora}}
umask 027
here=$(cd "$(dirname "$0")" && pwd)

# A program of the system: beside this script's installed folder (<prefix>/share/volmora ->
# <prefix>/bin), else on the PATH, else in a build of the checkout this script belongs to.
program() {
  local candidate
  for candidate in "$here/../../bin/$1" "$(command -v "$1" || true)" "$here/../build-release/bin/$1" \
                   "$here/../build/bin/$1"; do
    if [ -n "$candidate" ] && [ -x "$candidate" ]; then echo "$candidate"; return 0; fi
  done
  echo "create-installation.sh: $1 not found (beside this script, on the PATH or in a build)" >&2
  return 1
}

folders=(Settings Logs Reports Patterns Temp WebRoot/Temp run)
created=0
[ -d "$home" ] || created=1
added=()
for f in "${folders[@]}"; do
  if [ ! -d "$home/$f" ]; then mkdir -p "$home/$f"; added+=("$f"); fi
done
if [ ! -f "$home/Settings/registry.ini" ]; then
  settings=""
  if [ "$demo" = 1 ]; then
    # Every listening port of the start list above 1024, so that the demo runs unprivileged;
    # GATE's socket side on the loopback address only (volmora-demo does so for the others).
    settings='Start.CONSOLE=sz:SERVICE=CONSOLE PORT=2323
Start.VMODEM=sz:SERVICE=VMODEM PORT=1002 MODE=3
GATE.Incom=sz:TCP:1950/SOCKET:*127.0.0.1'
  fi
  cat > "$home/Settings/registry.ini" <<INI
; Volmora key store. Written by the programs; edit only while they are stopped.
[SOFTWARE\\Volmora]
$settings
[SYSTEM\\CurrentControlSet\\Services\\VolmoraHost\\Parameters]
Start=dword:0
Inc=dword:1
INI
  chmod 0640 "$home/Settings/registry.ini"
  added+=(Settings/registry.ini)
fi
# The web root's files come from beside this script where it is installed (share/volmora/webroot),
# else from the source tree (web/webroot); a file already in the web root stays as it is.
for source in "$here/webroot" "$here/../web/webroot"; do
  [ -d "$source" ] || continue
  while IFS= read -r file; do
    file=${file#./}
    if [ ! -e "$home/WebRoot/$file" ]; then
      mkdir -p "$(dirname "$home/WebRoot/$file")"
      cp "$source/$file" "$home/WebRoot/$file"
      added+=("WebRoot/$file")
    fi
  done < <(cd "$source" && find . -type f | sort)
  break
done
if [ "$created" = 1 ]; then
  echo "Created the installation $home"
elif [ ${#added[@]} -gt 0 ]; then
  echo "Completed the installation $home: added ${added[*]}"
fi
status=0
if [ -n "$admin" ]; then
  users=$(program volmora-users) || status=1
  # volmora-users adds a user without a logon only while there is none.
  [ "$status" = 0 ] && { VOLMORA_HOME=$home "$users" add "$admin" 127 || status=$?; }
fi
if [ "$(id -u)" -eq 0 ] && getent passwd volmora >/dev/null; then
  chown -R volmora:volmora "$home"
fi
exit "$status"
