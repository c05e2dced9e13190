#!/usr/bin/env bash
# Creates an installation in the given folder (default $VOLMORA_HOME, else /var/lib/volmora):
# its folders and a key store with the service parameters. An existing installation is left as
# it is.
set -euo pipefail
home=${1:-${VOLMORA_HOME:-/var/lib/volmora}}

if [ -f "$home/Settings/registry.ini" ]; then exit 0; fi
mkdir -p "$home"/{Settings,Logs,Reports,Patterns,Temp,WebRoot/Temp,run}
cat > "$home/Settings/registry.ini" <<INI
; Volmora key store. Written by the programs; edit only while they are stopped.
[SOFTWARE\\Volmora]
[SYSTEM\\CurrentControlSet\\Services\\VolmoraHost\\Parameters]
Start=dword:0
Inc=dword:1
INI
echo "Created the installation $home"
