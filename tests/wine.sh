#!/usr/bin/env bash
# Runs the end-to-end table against the Windows build under wine.
#   tests/wine.sh BUILD_DIR WINDOWS_BUILD_DIR
# BUILD_DIR holds the native falloff_test; WINDOWS_BUILD_DIR a build made with
# cmake/mingw-w64.cmake. Output must be byte-identical, with no carriage return.
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: tests/wine.sh BUILD_DIR WINDOWS_BUILD_DIR" >&2
  exit 2
fi
native=$1 windows=$2
export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-$(mktemp -d)/wine}
exe=$(realpath "$windows/src/falloff.exe")
# The server and its services outlive the runs: keep them off our streams,
# and stop them at the end.
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wine "$exe" 3 </dev/null >/dev/null 2>&1 || true # creates the prefix (some seconds)
wineserver -w </dev/null >/dev/null 2>&1
wineserver -p 600 </dev/null >/dev/null 2>&1 # so each run starts in tens of ms
wine "$exe" 3 </dev/null >/dev/null 2>&1
FALLOFF_EXE=$exe FALLOFF_WRAPPER=wine "$native/tests/falloff_test" --gtest_filter='command_line.*:differential.*'
