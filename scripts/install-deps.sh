#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the demo need. Idempotent: the
# package lists are refreshed and apt runs only when something is missing.
set -euo pipefail

packages=(
  # build
  g++ cmake ninja-build pkg-config
  # libraries of the system
  libxml2-dev zlib1g-dev liblzo2-dev unixodbc unixodbc-dev libsqliteodbc odbc-postgresql libcrypt-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev postgresql systemd python3 python3-lzo
  # communications library tests and benchmark: pseudo-terminal pairs, stty
  socat coreutils
  # fuzzing
  clang libclang-rt-14-dev
  # MD5 checks: the openssl program (tests) and OpenSSL's MD5 (benchmark reference)
  openssl libssl-dev
  # socket link tests: an HTTP CONNECT proxy and a SOCKS server on loopback
  tinyproxy dante-server
  # client-request tests and benchmark: LZO for the python client, lzop as the reference
  lzop
)
# XML documents: xmllint checks every saved document in the tests.
packages+=(libxml2-utils)
# Virtual modem tests: chat (ppp) is the AT client that dials the NPort emulator.
packages+=(ppp)
# Host life: the crash handler's call stack (libunwind); the control console's test session with
# the real telnet client, driven by expect.
packages+=(libunwind-dev telnet expect)
# Printer service: libcups finds the CUPS destination of the printer port; the tests start a
# private scheduler (cupsd) and add queues with lpadmin.
packages+=(libcups2-dev cups-daemon cups-client)
# Alarm media: the mail server of the mail link's tests.
packages+=(python3-aiosmtpd)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
