#!/usr/bin/env bash
# falloff's speed and memory beside its design floor and its peers, and
# falloff-blur's beside OpenCV's and ImageMagick's recipes: every output
# checked first, then alternating runs (hyperfine, one run a command a
# round), and the report, bench/RESULTS.md, with bench/scaling.png.
#   bench/run.sh           8192 x 8192 cells, a 4000 x 3000 photograph (about 25 minutes)
#   bench/run.sh --smoke   small sizes, one round; the report stays in build-bench/results
set -euo pipefail
cd "$(dirname "$0")/.."
case "$*" in
  "") smoke=false ;;
  --smoke) smoke=true ;;
  *) echo "usage: bench/run.sh [--smoke]" >&2; exit 2 ;;
esac
if $smoke; then
  size=512 rounds=1 scaling="128 256" scaling_rounds=1 picture=400x300 kernels="15 31" pairs=1
else
  size=8192 rounds=9 scaling="1024 2048 4096 16384" scaling_rounds=3 picture=4000x3000
  kernels="15 31 101 1001" pairs=5
fi
features=(HUGE_PAGES MIRROR TEXT_TABLE WIDE_PIPE SIMD_CLONES) # src/speed.hpp
if ! { command -v hyperfine && command -v convert && command -v gnuplot && [ -x /usr/bin/time ] &&
  python3 -c 'import numpy, PIL, cv2'; } >/dev/null 2>&1; then
  apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    hyperfine time imagemagick gnuplot-nox python3-numpy python3-pil python3-opencv >/dev/null
fi
out=build-bench/results
rm -rf "$out" && mkdir -p "$out"
for v in full "${features[@]}"; do
  cmake -S . -B "build-bench/$v" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DFALLOFF_BENCH=ON \
    -DFALLOFF_BENCH_WITHOUT="${v#full}" >/dev/null
  cmake --build "build-bench/$v" -j2 >/dev/null
done
bin=$PWD/build-bench/full
falloff=$bin/src/falloff floor=$bin/bench/floor baseline=$bin/bench/baseline
numpy="python3 $PWD/bench/numpy_peer.py"

echo "== every program's bytes: the features switched off, the floor, the baseline, NumPy"
commands=()
add() { commands+=(-n "$1" "sh -c '$2'"); } # add NAME COMMAND
# shellcheck disable=SC2086 # $args is one command line, $numpy a command: split into words
for depth in 8 16 raw; do
  case $depth in 8) args="" ;; 16) args="-maxval 65535" ;; raw) args="-raw -maxval 65535" ;; esac
  image=$out/image-$depth.pgm
  "$falloff" $args "$size" >"$image"
  for v in full "${features[@]}"; do
    "build-bench/$v/src/falloff" $args "$size" | cmp "$image" -
    add "$v $depth pipe" "build-bench/$v/src/falloff $args $size | cat >/dev/null"
    add "$v $depth null" "build-bench/$v/src/falloff $args $size >/dev/null"
  done
  "$floor" "$image" "$size" "$size" | cmp "$image" -
  add "floor $depth pipe" "$floor $image $size $size | cat >/dev/null"
  add "floor $depth null" "$floor $image $size $size >/dev/null"
done
for args in 3 "3.5 2" 2.001 "-weight -1 2.5" "-weight 0.01 700.5 300.25" "-maxval 1000 -weight -1 99.5" \
  "$size" "-maxval 65535 $size" $scaling; do
  "$falloff" $args >"$out/expected.pgm"
  $baseline $args | cmp "$out/expected.pgm" -
  $numpy $args | cmp "$out/expected.pgm" -
done
echo "identical: without each of ${features[*]}, the floor, the baseline and NumPy"
add "baseline 8 pipe" "$baseline $size | cat >/dev/null"
add "numpy 8 pipe" "$numpy $size | cat >/dev/null"
add "cat 8 pipe" "cat $out/image-8.pgm | cat >/dev/null"
add "cat 16 pipe" "cat $out/image-16.pgm | cat >/dev/null"

echo "== $size x $size, $rounds alternating rounds"
for round in $(seq "$rounds"); do
  hyperfine -N -r 1 --style none --export-json "$out/round-$round.json" "${commands[@]}" >/dev/null
  echo "round $round of $rounds"
done
hyperfine -N -w 5 -r 50 --style none --output=pipe --export-json "$out/startup.json" \
  -n "falloff 101" "$falloff 101" -n true /bin/true >/dev/null
/usr/bin/time -o "$out/peak-$size.kb" -f %M "$falloff" "$size" >/dev/null

echo "== scaling: $scaling"
for n in $scaling; do
  for round in $(seq "$scaling_rounds"); do
    hyperfine -N -r 1 --style none --export-json "$out/scale-$n-$round.json" \
      -n "full 8 pipe" "sh -c '$falloff $n | cat >/dev/null'" \
      -n "baseline 8 pipe" "sh -c '$baseline $n | cat >/dev/null'" \
      -n "numpy 8 pipe" "sh -c '$numpy $n | cat >/dev/null'" >/dev/null
  done
  /usr/bin/time -o "$out/peak-$n.kb" -f %M "$falloff" "$n" >/dev/null
done

echo "== reading a kernel back, and blurring a photograph"
python3 bench/pictures.py "$falloff" "$size" "$picture" "$kernels" "$pairs" "$out"

python3 bench/report.py "$out" "$size" >"$out/RESULTS.md"
cat "$out/RESULTS.md"
if ! $smoke; then
  gnuplot -e "data='$out/scaling.dat'; output='bench/scaling.png'" bench/plot.gp
  cp "$out/RESULTS.md" bench/RESULTS.md
  echo "wrote bench/RESULTS.md and bench/scaling.png"
fi
