#!/usr/bin/env bash
# Each speed feature switched off alone, against the full build and the
# design floor (bench/floor.cpp), side by side: falloff SIZE and falloff
# -maxval 65535 SIZE, into a pipe read by cat and into /dev/null, ROUNDS
# alternating rounds. Every variant's bytes are first checked against the
# full build's. Writes OUT/features.md (one row a feature: min, median and
# max of its wall time over the full build's median, and whether it stays)
# and OUT/floor.txt (falloff's medians over the floor's, into the pipe).
#   bench/features.sh OUT SIZE ROUNDS FEATURE...
# A feature is a name that src/ turns off with -DFALLOFF_BENCH_WITHOUT=NAME.
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 4 ] || { echo "usage: bench/features.sh OUT SIZE ROUNDS FEATURE..." >&2; exit 2; }
out=$1 size=$2 rounds=$3
shift 3
features=("$@")
variants=(full "${features[@]}")
for v in "${variants[@]}"; do
  without=$v
  [ "$v" = full ] && without=
  cmake -S . -B "build-bench/$v" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DFALLOFF_BENCH=ON \
    -DFALLOFF_BENCH_WITHOUT="$without" >/dev/null
  cmake --build "build-bench/$v" -j2 --target falloff floor >/dev/null
done
full=build-bench/full/src/falloff
floor=$PWD/build-bench/full/bench/floor
mkdir -p "$out"
"$full" "$size" >"$out/image8.pgm"
"$full" -maxval 65535 "$size" >"$out/image16.pgm"
for v in "${features[@]}"; do
  cmp "$out/image8.pgm" <("build-bench/$v/src/falloff" "$size")
  cmp "$out/image16.pgm" <("build-bench/$v/src/falloff" -maxval 65535 "$size")
done
echo "identical: the full build and without ${features[*]}, at 8 and 16 bits"

commands=() names=()
for depth in 8 16; do
  args=$size
  [ $depth = 16 ] && args="-maxval 65535 $size"
  for v in "${variants[@]}"; do
    for into in pipe null; do
      tail='| cat >/dev/null'
      [ $into = null ] && tail='>/dev/null'
      commands+=("sh -c '$PWD/build-bench/$v/src/falloff $args $tail'")
      names+=("$v $depth $into")
    done
  done
  commands+=("sh -c '$floor $out/image$depth.pgm $size $size | cat >/dev/null'")
  names+=("floor $depth pipe")
done
printf '%s\n' "${names[@]}" >"$out/features.names"
for round in $(seq "$rounds"); do
  hyperfine -r 1 -N --export-json "$out/features-$round.json" --style none "${commands[@]}" >/dev/null
  echo "round $round of $rounds"
done
python3 bench/features.py "$out" "$size" >"$out/features.md"
cat "$out/features.md"
