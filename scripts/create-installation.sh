#!/usr/bin/env bash
# Creates an installation in the given folder (default $VOLMORA_HOME, else /var/lib/volmora): its
# folders, a key store with the service parameters and the web root's own files (the tree scripts
# of the pages). It is the one program that creates an installation; the others refuse to run
# without one. Run on an existing installation it adds what is missing (a half-made one is
# completed) and keeps what is there.
#   scripts/create-installation.sh [--demo] [folder]
# --demo: the installation of scripts/demo.sh, whose services listen on ports that need no
# privileges (the control console on 2323 in place of 25).
# Run as root on a machine with the service user "volmora" (the package creates it), the
# installation is given to that user; its files are for the user and its group only.
set -euo pipefail
demo=0
if [ "${1:-}" = "--demo" ]; then demo=1; shift; fi
home=${1:-${VOLMORA_HOME:-/var/lib/volmora}}
umask 027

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
    settings='Start.CONSOLE=sz:SERVICE=CONSOLE PORT=2323'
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
here=$(cd "$(dirname "$0")" && pwd)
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
if [ "$(id -u)" -eq 0 ] && getent passwd volmora >/dev/null; then
  chown -R volmora:volmora "$home"
fi
if [ "$created" = 1 ]; then
  echo "Created the installation $home"
elif [ ${#added[@]} -gt 0 ]; then
  echo "Completed the installation $home: added ${added[*]}"
fi
