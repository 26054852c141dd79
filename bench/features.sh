#!/usr/bin/env bash
# Each speed feature switched off alone, against the full build and the
# design floor (bench/floor.cpp), side by side: falloff SIZE, falloff
# -maxval 65535 SIZE and falloff -raw -maxval 65535 SIZE, into a pipe read
# by cat and into /dev/null, ROUNDS alternating rounds. Every variant's bytes
# are first checked against the full build's. Writes OUT/features.md (one
# row a feature: its wall time over the full build's median, min, median
# and max, and whether it stays) and OUT/where.md (falloff against its
# floor, where the time goes).
#   bench/features.sh OUT SIZE ROUNDS FEATURE...
# A feature is a name that src/ turns off with -DFALLOFF_BENCH_WITHOUT=NAME.
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 4 ] || { echo "usage: bench/features.sh OUT SIZE ROUNDS FEATURE..." >&2; exit 2; }
out=$1 size=$2 rounds=$3
shift 3
variants=(full "$@")
for v in "${variants[@]}"; do
  without=$v
  [ "$v" = full ] && without=
  cmake -S . -B "build-bench/$v" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DFALLOFF_BENCH=ON \
    -DFALLOFF_BENCH_WITHOUT="$without" >/dev/null
  cmake --build "build-bench/$v" -j2 --target falloff floor >/dev/null
done
floor=$PWD/build-bench/full/bench/floor
mkdir -p "$out"
depths=(8 16 raw)
arguments() { # arguments DEPTH: falloff's options for it
  case $1 in 8) echo "" ;; 16) echo "-maxval 65535" ;; raw) echo "-raw -maxval 65535" ;; esac
}
commands=() names=()
add() { # add NAME COMMAND: the command twice, into the pipe and into /dev/null
  commands+=("sh -c '$2 | cat >/dev/null'" "sh -c '$2 >/dev/null'")
  names+=("$1 pipe" "$1 null")
}
for depth in "${depths[@]}"; do
  args="$(arguments "$depth") $size"
  image=$out/image-$depth.pgm
  # shellcheck disable=SC2086 # $args is one command line
  build-bench/full/src/falloff $args >"$image"
  for v in "${variants[@]}"; do
    # shellcheck disable=SC2086
    cmp "$image" <("build-bench/$v/src/falloff" $args)
    add "$v $depth" "$PWD/build-bench/$v/src/falloff $args"
  done
  cmp "$image" <("$floor" "$image" "$size" "$size")
  add "floor $depth" "$floor $image $size $size"
done
echo "identical: the full build, without ${*}, and the floor, at 8 bits, 16 bits and -raw"
printf '%s\n' "${names[@]}" >"$out/features.names"
for round in $(seq "$rounds"); do
  hyperfine -r 1 -N --export-json "$out/features-$round.json" --style none "${commands[@]}" >/dev/null
  echo "round $round of $rounds"
done
python3 bench/features.py "$out" "$size"
