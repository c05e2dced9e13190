#!/usr/bin/env bash
# Creates an installation in the given folder (default $VOLMORA_HOME, else /var/lib/volmora): its
# folders and a key store with the service parameters. An existing installation is left as it is.
#   scripts/create-installation.sh [--demo] [folder]
# --demo: the installation of scripts/demo.sh, whose services listen on ports that need no
# privileges (the control console on 2323 in place of 25).
set -euo pipefail
demo=0
if [ "${1:-}" = "--demo" ]; then demo=1; shift; fi
home=${1:-${VOLMORA_HOME:-/var/lib/volmora}}

if [ -f "$home/Settings/registry.ini" ]; then exit 0; fi
mkdir -p "$home"/{Settings,Logs,Reports,Patterns,Temp,WebRoot/Temp,run}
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
echo "Created the installation $home"
