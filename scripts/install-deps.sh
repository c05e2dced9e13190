#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the demo need. Idempotent: the
# package lists are refreshed and apt runs only when something is missing.
set -euo pipefail

packages=(
  # build: ccache keeps compiled objects for the next build, mold links
  g++ cmake ninja-build pkg-config ccache mold
  # libraries of the system
  libxml2-dev zlib1g-dev liblzo2-dev unixodbc unixodbc-dev libsqliteodbc odbc-postgresql libcrypt-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev postgresql systemd python3 python3-lzo
  # the archive benchmark's references: SQLite's C API and libpq
  libsqlite3-dev libpq-dev
  # the whole suite under load (scripts/stress-suite.sh)
  stress-ng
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
# Spreadsheets: Calc driven over UNO, headless for every program and in its own window where
# Tavrin runs on a display (the full package: its X11 window toolkit comes with libreoffice-core);
# the SDK's cppumaker generates the office API headers from the type libraries at build time.
packages+=(libreoffice-calc libreoffice-dev ure)
# Tavrin on a display in the tests: a virtual X server, the X window list (xwininfo) and Qt's X11
# platform, through which the test takes its screenshots of the display.
packages+=(xvfb x11-utils qt6-qpa-plugins)
# Web server: curl as the client of the tests, headless Chromium for the pages (with a font that
# has Cyrillic), gzip to check members; wrk and nginx-light for the benchmark's reference.
packages+=(curl gzip chromium fonts-dejavu-core wrk nginx-light)
# Windowed programs: Qt 6 Widgets and QtTest (with the OpenGL headers that Qt's CMake files look
# for; the offscreen platform of the tests and their screenshots comes with Qt GUI).
packages+=(qt6-base-dev)
# The trend viewer's chart window draws with Qt Charts (whose CMake files need Qt's OpenGL module).
packages+=(qt6-charts-dev libqt6opengl6-dev)
# The report fill's query test builds a locale with a decimal comma (localedef, from the locales
# package's sources).
packages+=(locales)
# The device summary's PDF is read back as text in its test (pdftotext).
packages+=(poppler-utils)
# The shell opens help pages and a site's documents with the desktop's opener (xdg-open).
packages+=(xdg-utils)
# Printer service: libcups finds the CUPS destination of the printer port; the tests start a
# private scheduler (cupsd) and add queues with lpadmin.
packages+=(libcups2-dev cups-daemon cups-client)
# IEC 104 stations: the python master on scapy's IEC 104 layer, tshark to dissect captured
# exchanges (text2pcap comes with wireshark-common).
packages+=(python3-scapy tshark)
# SOAP exchange: zeep reads the service description in the tests.
packages+=(python3-zeep)
# Alarm media: the mail server of the mail link's tests, with the throw-away certificates of its
# STARTTLS made by python3-cryptography; the link itself speaks TLS through libssl-dev (above).
packages+=(python3-aiosmtpd python3-cryptography)
# EPQS meter emulator: the tests' reading program checks the frames with crcmod's CRC-16/ARC.
packages+=(python3-crcmod)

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
