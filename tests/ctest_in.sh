#!/usr/bin/env bash
# ctest in one build folder, two tests at a time (CTEST_PARALLEL_LEVEL
# tests where it is set), its output kept in
# BUILD/ctest.log: prints the summary (skipped tests included) when all
# pass, the whole output (every failing test's own) when one fails.
#   tests/ctest_in.sh BUILD
set -euo pipefail
[ $# = 1 ] || { echo "usage: tests/ctest_in.sh BUILD" >&2; exit 2; }
if ! ctest --test-dir "$1" --output-on-failure --no-tests=error -j"${CTEST_PARALLEL_LEVEL:-2}" >"$1/ctest.log" 2>&1; then
  cat "$1/ctest.log"
  exit 1
fi
sed -n '/tests passed/,$p' "$1/ctest.log"
