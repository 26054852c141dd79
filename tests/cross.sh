#!/usr/bin/env bash
# Builds falloff and its whole test suite for other Linux architectures with
# Debian's cross compilers, static, and runs the suite there under qemu user
# mode (qemu-user-static), the targets side by side. Every target must give
# the same bytes as the end-to-end table and the independent model of
# tests/differential.py. On i686 the tool must also refuse a CPU without
# SSE2 (qemu's pentium2) with its report and status 1, not die of an
# illegal instruction.
#   tests/cross.sh [TRIPLET...]   (default: all five below)
set -euo pipefail
cd "$(dirname "$0")/.."
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(i686-linux-gnu aarch64-linux-gnu powerpc64le-linux-gnu
  s390x-linux-gnu riscv64-linux-gnu)
for triplet in "${targets[@]}"; do
  if ! command -v "$triplet-g++" >/dev/null; then
    echo "cross.sh: no cross compiler $triplet-g++ (Debian package g++-$triplet)" >&2
    exit 2
  fi
done

target() { # target TRIPLET: builds and tests one, its report on standard output
  local triplet=$1 build=build-cross/$1 start=$SECONDS emulator report status digest
  mkdir -p "$build"
  cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/linux-cross.cmake \
    -DFALLOFF_TRIPLET="$triplet" -DCMAKE_BUILD_TYPE=Release \
    >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; return 1; }
  cmake --build "$build" -j2 >"$build/build.log" 2>&1 || { cat "$build/build.log"; return 1; }
  emulator=$(sed -n 's/^falloff_emulator:FILEPATH=//p' "$build/CMakeCache.txt")
  echo "== $triplet: $(file -b "$build/src/falloff" | cut -d, -f1-2), run by ${emulator:-the host}"
  tests/ctest_in.sh "$build" || return 1
  if [[ $triplet == i?86-* ]]; then
    status=0
    report=$($emulator -cpu pentium2 "$build/src/falloff" 3 2>&1 >/dev/null) || status=$?
    if [ "$status" != 1 ] || [ "$report" != "falloff: this build needs a CPU with SSE2" ]; then
      echo "cross.sh: on a CPU without SSE2: status $status, \"$report\"" >&2
      return 1
    fi
    echo "falloff 3 on a pentium2 (no SSE2): status 1, $report"
  fi
  digest=$($emulator "$build/src/falloff" -weight -1 5 | sha256sum)
  echo "falloff -weight -1 5: sha256 ${digest:0:16}... ($((SECONDS - start)) s)"
}

mkdir -p build-cross
pids=()
for triplet in "${targets[@]}"; do
  target "$triplet" >"build-cross/$triplet.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
  wait "${pids[$i]}" || { status=1; echo "cross.sh: ${targets[$i]} failed" >&2; }
  cat "build-cross/${targets[$i]}.log"
done
exit $status
