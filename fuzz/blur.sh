#!/usr/bin/env bash
# Builds falloff-blur's fuzz targets with clang and runs them all at once,
# each for a while.
#   fuzz/blur.sh [SECONDS]       (default 60: each target's time)
# The targets: the structure walks of PNG, JPEG, GIF, TIFF, WebP, HEIF (and
# AVIF) and JPEG XL, the PBM/PGM/PPM reader, the kernel reader and its fold,
# the quoting of outside text, and the EXIF kept. Built in build-fuzz as fuzz/run.sh builds it
# (AddressSanitizer, UndefinedBehaviorSanitizer, libFuzzer's coverage),
# which needs libvips, FFTW, zlib and libjpeg found. Each starts from its
# seeds in fuzz/seeds/TARGET and grows its corpus in fuzz/blur-corpus/TARGET
# (not checked in). Each run starts with an empty fuzz/blur-findings, where
# the findings land as TARGET-crash-..., TARGET-leak-..., TARGET-timeout-...
# or TARGET-oom-...; an earlier run's are moved aside first. Prints each
# target's executions and coverage, and exits non-zero when a target fails,
# to start or on a fault, or leaves a finding.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
if [ $# -gt 1 ] || ! [[ $seconds =~ ^[0-9]+$ ]]; then
  echo "usage: fuzz/blur.sh [SECONDS]" >&2
  exit 2
fi
# Each target: its name, the longest input, its memory (MB) and the time
# one input may take (s). TIFFs up to 64 KiB: there a directory walk that
# grows faster than the file (a loop walked again and again) takes longer
# than the time allowed.
targets=(
  "png 16384 1024 10"
  "jpeg 16384 2048 10"
  "gif 16384 1024 10"
  "tiff 65536 1024 10"
  "webp 4096 1024 10"
  "heif 8192 1024 10"
  "jxl 4096 1024 10"
  "pnm 4096 1024 10"
  "kernel 8192 1024 10"
  "quote 512 512 10"
  "exif 8192 2048 20"
)
names=()
for t in "${targets[@]}"; do names+=("${t%% *}_fuzz"); done
# fuzz/run.sh configures and builds the same folder: one at a time.
mkdir -p build-fuzz
{
  flock 9
  CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
    -DFALLOFF_FUZZ=ON -DFALLOFF_MAX_CELLS=4096 \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all" \
    >build-fuzz/blur-configure.log
  if grep -q 'falloff-blur is not built' build-fuzz/blur-configure.log; then
    grep 'falloff-blur is not built' build-fuzz/blur-configure.log >&2
    echo "fuzz/blur.sh: nothing to fuzz" >&2
    exit 1
  fi
  cmake --build build-fuzz -j"$(nproc)" --target "${names[@]}" >/dev/null
} 9>build-fuzz/configure.lock
findings=fuzz/blur-findings
if [ -n "$(ls -A "$findings" 2>/dev/null)" ]; then
  kept=$findings.$(date +%Y%m%dT%H%M%S)
  mv "$findings" "$kept"
  echo "fuzz/blur.sh: an earlier run's findings moved to $kept"
fi
mkdir -p "$findings"
declare -A running=()
for t in "${targets[@]}"; do
  read -r name max_len rss timeout <<<"$t"
  mkdir -p "fuzz/blur-corpus/$name"
  build-fuzz/fuzz/"${name}_fuzz" -max_total_time="$seconds" -max_len="$max_len" \
    -rss_limit_mb="$rss" -timeout="$timeout" -print_final_stats=1 \
    -artifact_prefix="$findings/$name-" "fuzz/blur-corpus/$name" "fuzz/seeds/$name" \
    >"build-fuzz/blur-$name.log" 2>&1 &
  running[$name]=$!
done
failed=()
for t in "${targets[@]}"; do
  name=${t%% *}
  status=0
  wait "${running[$name]}" || status=$?
  log=build-fuzz/blur-$name.log
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  last=$(grep -E '^#[0-9]+[[:space:]]' "$log" | tail -n 1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  found=$(find "$findings" -maxdepth 1 -name "$name-*" | wc -l)
  echo "$name: ${runs:-?} executions, cov ${cov:-?}, ft ${ft:-?}, $found findings, status $status"
  if [ "$status" != 0 ] || [ "$found" != 0 ]; then
    failed+=("$name")
    tail -n 60 "$log"
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz/blur.sh: failed: ${failed[*]}; findings: $(ls -A "$findings" | paste -sd' ')" >&2
  exit 1
fi
