#!/usr/bin/env bash
# Runs the end-to-end table (with --help and --version) and the
# differential vectors against the Windows build under wine (the suites that
# tests/CMakeLists.txt lists for it), then makes the release zip and runs the
# falloff.exe inside it.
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
scratch=$(mktemp -d)
export WINEPREFIX=${WINEPREFIX:-$scratch/wine}
exe=$(realpath "$windows/src/falloff.exe")
# The server and its services outlive the runs: keep them off our streams,
# and stop them at the end.
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$scratch"' EXIT
wine "$exe" 3 </dev/null >/dev/null 2>&1 || true # creates the prefix (some seconds)
wineserver -w </dev/null >/dev/null 2>&1
wineserver -p 600 </dev/null >/dev/null 2>&1 # so each run starts in tens of ms
wine "$exe" 3 </dev/null >/dev/null 2>&1
# The suites tests/CMakeLists.txt lists for wine; each must select a test.
suites=$(cat "$native/tests/wine.filter")
for suite in ${suites//:/ }; do
  "$native/tests/falloff_test" --gtest_list_tests --gtest_filter="$suite" | grep -q '^  ' ||
    { echo "wine.sh: no test in suite $suite" >&2; exit 1; }
done
log=$scratch/falloff_test.log
FALLOFF_EXE=$exe FALLOFF_WRAPPER=wine "$native/tests/falloff_test" --gtest_filter="$suites" \
  >"$log" 2>&1 || { cat "$log"; exit 1; }
tail -1 "$log"

(cd "$windows" && cpack >/dev/null)
zips=("$windows"/falloff-*-win64.zip)
zip=${zips[0]}
cmake -E chdir "$scratch" cmake -E tar xf "$(realpath "$zip")"
name=$(basename "$zip" .zip)
test "$(cd "$scratch/$name" && ls)" = $'LICENSE\nREADME.md\nfalloff.exe'
wine "$scratch/$name/falloff.exe" 3 </dev/null | cmp - "$(dirname "$0")/falloff-3.pgm"
echo "$(basename "$zip"): LICENSE, README.md, falloff.exe; falloff.exe 3 gives the image"
echo "falloff.exe -weight -1 5: sha256 $(wine "$exe" -weight -1 5 </dev/null | sha256sum | cut -c1-16)..."
