#!/usr/bin/env bash
# falloff's speed and memory beside its design floor and its peers, and
# falloff-blur's beside libvips copying the same picture (its floor), the
# recipes' OpenCV line and ImageMagick: every output checked first, then
# alternating runs (hyperfine, one run a command a round), and the report,
# bench/RESULTS.md.
#   bench/run.sh           8192 x 8192 cells, a 4000 x 3000 photograph (about 15 minutes)
#   bench/run.sh --smoke   small sizes, one round; the report stays in build-bench/results
set -euo pipefail
cd "$(dirname "$0")/.."
case "$*" in
  "") smoke=false ;;
  --smoke) smoke=true ;;
  *) echo "usage: bench/run.sh [--smoke]" >&2; exit 2 ;;
esac
if $smoke; then
  size=512 rounds=1 picture=400x300 kernels="15 31" pairs=1
else
  size=8192 rounds=9 picture=4000x3000 kernels="15 31 101 1001" pairs=5
fi
if ! { command -v hyperfine && command -v convert && command -v vips && [ -x /usr/bin/time ] &&
  python3 -c 'import numpy, PIL, cv2'; } >/dev/null 2>&1; then
  apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    hyperfine time imagemagick libvips-tools python3-numpy python3-pil python3-opencv >/dev/null
fi
out=build-bench/results
rm -rf "$out" && mkdir -p "$out"
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DFALLOFF_BENCH=ON >/dev/null
cmake --build build-bench -j"$(nproc)" >/dev/null
bin=$PWD/build-bench
falloff=$bin/src/falloff floor=$bin/bench/floor baseline=$bin/bench/baseline
numpy="python3 $PWD/bench/numpy_peer.py"

echo "== every program's bytes: falloff, the floor, the baseline, NumPy"
commands=()
add() { commands+=(-n "$1" "sh -c '$2'"); } # add NAME COMMAND
# shellcheck disable=SC2086 # $args is one command line, $numpy a command: split into words
for depth in 8 16 raw; do
  case $depth in 8) args="" ;; 16) args="-maxval 65535" ;; raw) args="-raw -maxval 65535" ;; esac
  image=$out/image-$depth.pgm
  "$falloff" $args "$size" >"$image"
  "$floor" "$image" "$size" "$size" | cmp "$image" -
  for who in falloff floor; do
    run="$falloff $args $size"
    [ $who = falloff ] || run="$floor $image $size $size"
    add "$who $depth pipe" "$run | cat >/dev/null"
    add "$who $depth null" "$run >/dev/null"
  done
done
for args in 3 "3.5 2" 2.001 "-weight -1 2.5" "-weight 0.01 700.5 300.25" "-maxval 1000 -weight -1 99.5" \
  "$size" "-maxval 65535 $size"; do
  "$falloff" $args >"$out/expected.pgm"
  $baseline $args | cmp "$out/expected.pgm" -
  $numpy $args | cmp "$out/expected.pgm" -
done
echo "identical: the floor, the baseline and NumPy"
add "baseline 8 pipe" "$baseline $size | cat >/dev/null"
add "numpy 8 pipe" "$numpy $size | cat >/dev/null"
add "cat 8 pipe" "cat $out/image-8.pgm | cat >/dev/null"
add "cat 16 pipe" "cat $out/image-16.pgm | cat >/dev/null"

echo "== $size x $size, $rounds alternating rounds"
for round in $(seq "$rounds"); do
  hyperfine -N -r 1 --style none --export-json "$out/round-$round.json" "${commands[@]}" >/dev/null
done
hyperfine -N -w 5 -r 50 --style none --output=pipe --export-json "$out/startup.json" \
  -n "falloff 101" "$falloff 101" -n true /bin/true >/dev/null
/usr/bin/time -o "$out/peak-$size.kb" -f %M "$falloff" "$size" >/dev/null

echo "== falloff-blur on a $picture photograph, kernels of $kernels cells"
python3 bench/blur.py "$falloff" "$bin/falloff-blur/falloff-blur" "$picture" "$kernels" "$pairs" "$out"

python3 bench/report.py "$out" "$size" >"$out/RESULTS.md"
cat "$out/RESULTS.md"
if ! $smoke; then # the sections other scripts of bench/ wrote stay, after its own
  { cat "$out/RESULTS.md"; sed -n '/^<!-- [a-z_/]*\.\(sh\|py\)\(: begin\)\? -->$/,$p' bench/RESULTS.md |
    sed '1s/^/\n/'; } \
    >"$out/RESULTS.all.md"
  cp "$out/RESULTS.all.md" bench/RESULTS.md
  echo "wrote bench/RESULTS.md"
fi
