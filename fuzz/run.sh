#!/usr/bin/env bash
# Builds the command-line fuzzer with clang and runs it for a while.
#   fuzz/run.sh [SECONDS]        (default 120)
# The build folder build-fuzz is configured for it: AddressSanitizer,
# UndefinedBehaviorSanitizer and libFuzzer's coverage on every object, and
# kernels capped at 4096 cells. The corpus grows in fuzz/corpus (not checked
# in). Each run starts with an empty fuzz/findings, where its findings land;
# an earlier run's are moved aside to fuzz/findings.TIME first, not lost.
# Exits non-zero when the fuzzer fails, to start or on a fault, or leaves a
# finding.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-120}
if [ $# -gt 1 ] || ! [[ $seconds =~ ^[0-9]+$ ]]; then
  echo "usage: fuzz/run.sh [SECONDS]" >&2
  exit 2
fi
# fuzz/blur.sh configures and builds the same folder: one at a time.
mkdir -p build-fuzz
{
  flock 9
  CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
    -DFALLOFF_FUZZ=ON -DFALLOFF_MAX_CELLS=4096 \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all" \
    >/dev/null
  cmake --build build-fuzz -j2 --target falloff_fuzz make_seeds >/dev/null
} 9>build-fuzz/configure.lock
if [ -n "$(ls -A fuzz/findings 2>/dev/null)" ]; then
  kept=fuzz/findings.$(date +%Y%m%dT%H%M%S)
  mv fuzz/findings "$kept"
  echo "fuzz/run.sh: an earlier run's findings moved to $kept"
fi
mkdir -p fuzz/corpus fuzz/findings build-fuzz/seeds
build-fuzz/fuzz/make_seeds build-fuzz/seeds
log=build-fuzz/fuzz.log
status=0
build-fuzz/fuzz/falloff_fuzz -max_total_time="$seconds" -max_len=256 -timeout=10 \
  -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix=fuzz/findings/ \
  fuzz/corpus build-fuzz/seeds >"$log" 2>&1 || status=$?
if [ "$status" != 0 ] || [ -n "$(ls -A fuzz/findings)" ]; then
  cat "$log"
  echo "fuzz/run.sh: the fuzzer exited with status $status; findings: $(ls -A fuzz/findings | paste -sd' ')" >&2
  exit 1
fi
grep -E '^(#[0-9]+[[:space:]]+DONE|stat::)' "$log"
