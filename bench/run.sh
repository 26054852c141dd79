#!/usr/bin/env bash
# falloff against its peers and the I/O floor. Installs what it needs, checks
# that every program writes the same bytes, then times them side by side
# (8-bit and -maxval 65535), measures what a blur through the kernel keeps
# (bench/blur_quality.py), and writes the report: the ratios, the blur
# table, the scaling table and the plot.
#   bench/run.sh           8192 x 8192 and the scaling series up to 16384 x 16384;
#                          writes bench/RESULTS.md and bench/scaling.png (about 8 minutes)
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
  size=512 rounds=2 scaling="128 256 512" scaling_rounds=1 startup_runs=10
else
  size=8192 rounds=5 scaling="1024 2048 4096 8192 16384" scaling_rounds=3 startup_runs=50
fi

need=()
command -v hyperfine >/dev/null || need+=(hyperfine)
[ -x /usr/bin/time ] || need+=(time)
python3 -c 'import numpy' 2>/dev/null || need+=(python3-numpy)
python3 -c 'import PIL' 2>/dev/null || need+=(python3-pil)
python3 -c 'import skimage' 2>/dev/null || need+=(python3-skimage)
command -v gnuplot >/dev/null || need+=(gnuplot-nox)
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${need[@]}" >/dev/null
fi

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DFALLOFF_BENCH=ON \
  >/dev/null
cmake --build build-bench -j2 --target falloff baseline >/dev/null
out=build-bench/results
rm -rf "$out" && mkdir -p "$out"
falloff=$PWD/build-bench/src/falloff
baseline=$PWD/build-bench/bench/baseline
numpy="python3 $PWD/bench/numpy_peer.py"
image=$out/image.pgm     # the floor's input, read from the page cache
image16=$out/image16.pgm # the same for -maxval 65535

echo "== same bytes from falloff, the baseline and NumPy"
# shellcheck disable=SC2086 # $args is one command line and $numpy a command: split into words
for args in 3 5 "3.5 2" 2.001 1.0001 "-weight 0 3" "-weight -1 2.5" "-weight -1 3" "1001 999" \
  "-weight 0.01 700.5 300.25" "-maxval 65535 1001 999" "-maxval 1000 -weight -1 99.5" \
  "-maxval 65535 $size" $scaling; do
  cmp <($falloff $args) <($baseline $args)
  cmp <($falloff $args) <($numpy $args)
  echo "identical: $args"
done

$falloff "$size" >"$image"
$falloff -maxval 65535 "$size" >"$image16"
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
