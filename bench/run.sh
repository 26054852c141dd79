#!/usr/bin/env bash
# falloff against its design floor, its peers and the I/O floor. Installs
# what it needs, checks that every program writes the same bytes, measures
# each speed feature switched off and the floor (bench/features.sh), times
# the peers side by side (8-bit and -maxval 65535), what reading a kernel
# back costs and ImageMagick's blur beside blur.py's (bench/readers.py),
# what a blur through the kernel keeps (bench/blur_quality.py), and writes
# the report: the ratios, the tables and the plot.
#   bench/run.sh           8192 x 8192 and the scaling series up to 16384 x 16384;
#                          writes bench/RESULTS.md and bench/scaling.png (about 20 minutes)
#   bench/run.sh --smoke   the same at small sizes, a round or two (for CI); its
#                          report stays in build-bench/results/RESULTS.md
# Raw results: build-bench/results/ (scaling.dat, hyperfine JSON).
set -euo pipefail
cd "$(dirname "$0")/.."
smoke=false
case "$*" in
  "") ;;
  --smoke) smoke=true ;;
  *) echo "usage: bench/run.sh [--smoke]" >&2; exit 2 ;;
esac
if $smoke; then
  size=512 rounds=2 feature_rounds=1 scaling="128 256 512" scaling_rounds=1 startup_runs=10
  reader_runs=1 picture=400x300 magick_kernel=15
else
  size=8192 rounds=5 feature_rounds=7 scaling="1024 2048 4096 8192 16384" scaling_rounds=3
  startup_runs=50 reader_runs=5 picture=4000x3000 magick_kernel=31
fi
# The speed features that src/ can leave out for this (FALLOFF_BENCH_WITHOUT).
features=(HUGE_PAGES MIRROR TEXT_TABLE WIDE_PIPE SIMD_CLONES)

need=()
command -v hyperfine >/dev/null || need+=(hyperfine)
[ -x /usr/bin/time ] || need+=(time)
command -v convert >/dev/null || need+=(imagemagick)
python3 -c 'import numpy' 2>/dev/null || need+=(python3-numpy)
python3 -c 'import PIL' 2>/dev/null || need+=(python3-pil)
python3 -c 'import skimage' 2>/dev/null || need+=(python3-skimage)
command -v gnuplot >/dev/null || need+=(gnuplot-nox)
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${need[@]}" >/dev/null
fi

out=build-bench/results
rm -rf "$out" && mkdir -p "$out"
echo "== each speed feature switched off, and the design floor"
bench/features.sh "$out" "$size" "$feature_rounds" "${features[@]}"
cmake --build build-bench/full -j2 --target baseline >/dev/null
falloff=$PWD/build-bench/full/src/falloff
baseline=$PWD/build-bench/full/bench/baseline
numpy="python3 $PWD/bench/numpy_peer.py"
image=$out/image-8.pgm    # the floors' input, read from the page cache
image16=$out/image-16.pgm # the same for -maxval 65535

echo "== same bytes from falloff, the baseline and NumPy"
# shellcheck disable=SC2086 # $args is one command line and $numpy a command: split into words
for args in 3 5 "3.5 2" 2.001 1.0001 "-weight 0 3" "-weight -1 2.5" "-weight -1 3" "1001 999" \
  "-weight 0.01 700.5 300.25" "-maxval 65535 1001 999" "-maxval 1000 -weight -1 99.5" \
  "-maxval 65535 $size" $scaling; do
  cmp <($falloff $args) <($baseline $args)
  cmp <($falloff $args) <($numpy $args)
  echo "identical: $args"
done
cat "$image" "$image16" >/dev/null

echo "== $size x $size into a pipe, $rounds alternating rounds"
for round in $(seq "$rounds"); do
  hyperfine -r 1 -N --export-json "$out/round-$round.json" --style none \
    "sh -c '$falloff $size | cat >/dev/null'" \
    "sh -c '$baseline $size | cat >/dev/null'" \
    "sh -c '$numpy $size | cat >/dev/null'" \
    "sh -c 'cat $image | cat >/dev/null'" \
    "sh -c '$falloff -maxval 65535 $size | cat >/dev/null'" \
    "sh -c 'cat $image16 | cat >/dev/null'" >/dev/null
done
hyperfine -N -w 5 -r "$startup_runs" --export-json "$out/startup.json" --style none \
  --output=pipe "$falloff 101" /bin/true >/dev/null
peak_kb=$(/usr/bin/time -f %M "$falloff" "$size" 2>&1 >/dev/null)

echo "== reading a kernel back; ImageMagick's blur beside blur.py's"
python3 bench/readers.py "$falloff" "$size" "$reader_runs" "$picture" "$magick_kernel" "$out" \
  >"$out/readers.md"

echo "== scaling"
: >"$out/scaling.dat"
for n in $scaling; do
  for round in $(seq "$scaling_rounds"); do
    hyperfine -r 1 -N --export-json "$out/scale-$n-$round.json" --style none \
      "sh -c '$falloff $n | cat >/dev/null'" "sh -c '$baseline $n | cat >/dev/null'" \
      "sh -c '$numpy $n | cat >/dev/null'" >/dev/null
  done
  kb=$(/usr/bin/time -f %M "$falloff" "$n" 2>&1 >/dev/null)
  echo "$n $kb $(python3 bench/median.py "$out"/scale-"$n"-*.json)" >>"$out/scaling.dat"
  echo "$n x $n done"
done

echo "== the camera photograph blurred through the kernel at 8 and 16 bits"
python3 bench/blur_quality.py "$falloff" >"$out/blur_quality.md"

python3 bench/report.py "$out" "$size" "$peak_kb" >"$out/RESULTS.md"
cat "$out/RESULTS.md"
if ! $smoke; then
  gnuplot -e "data='$out/scaling.dat'; output='bench/scaling.png'" bench/plot.gp
  cp "$out/RESULTS.md" bench/RESULTS.md
  echo "wrote bench/RESULTS.md and bench/scaling.png"
fi
