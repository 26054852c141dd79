#!/usr/bin/env bash
# falloff-blur's batch (-o) beside xargs -P of a run a picture and of
# vips copy, the batch's floor: 40 photographs of 2000 x 1500, JPEG in and
# PNG out, through 15 and 101 cells. Every output is checked against a run
# of one first; then medians of alternating runs (hyperfine), and each
# form's peak memory, its processes' resident sets summed
# (bench/tree_peak.py). Then a picture of 40000 x 30000 (1.2 gigapixels,
# deflate-tiled TIFF) through 15 cells with -limit, beside vips copy of it.
# Its own section of bench/RESULTS.md is written anew.
#   bench/batch.sh           (about 10 minutes)
#   bench/batch.sh --smoke   8 small pictures, one round, no gigapixel; RESULTS.md untouched
set -euo pipefail
cd "$(dirname "$0")/.."
case "$*" in
  "") smoke=false ;;
  --smoke) smoke=true ;;
  *) echo "usage: bench/batch.sh [--smoke]" >&2; exit 2 ;;
esac
if $smoke; then
  count=8 size=400x300 rounds=1
else
  count=40 size=2000x1500 rounds=5
fi
if ! { command -v hyperfine && command -v vips && python3 -c 'import numpy, PIL'; } >/dev/null 2>&1; then
  apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    hyperfine libvips-tools python3-numpy python3-pil >/dev/null
fi
out=build-bench/batch
rm -rf "$out" && mkdir -p "$out/in"
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DFALLOFF_BENCH=ON >/dev/null
cmake --build build-bench -j"$(nproc)" >/dev/null
falloff=$PWD/build-bench/src/falloff blur=$PWD/build-bench/falloff-blur/falloff-blur
cores=$(nproc)
python3 - "$out/in" "$count" "$size" <<'EOF'
import sys
import numpy as np
from PIL import Image
folder, count, size = sys.argv[1], int(sys.argv[2]), sys.argv[3]
width, height = (int(v) for v in size.split("x"))
rng = np.random.default_rng(2000)
for i in range(count):  # smooth shapes and grain, as a photograph's
    coarse = rng.random((height // 16 + 1, width // 16 + 1, 3))
    smooth = np.kron(coarse, np.ones((16, 16, 1)))[:height, :width] * 200
    grain = rng.normal(0, 8, (height, width, 3))
    Image.fromarray(np.clip(smooth + grain + 20, 0, 255).astype(np.uint8)).save(f"{folder}/p{i:02d}.jpg", quality=90)
EOF
forms=(batch xargs xargs-1 vips)
# form CELLS NAME: the command line of a form, run in $out.
form() {
  case $2 in
    batch) echo "$blur -o b/%s.png k$1.pgm in/*.jpg" ;;
    xargs) echo "cd in && ls | xargs -P$cores -I{} $blur ../k$1.pgm {} ../x/{}.png" ;;
    xargs-1) echo "cd in && ls | VIPS_CONCURRENCY=1 xargs -P$cores -I{} $blur ../k$1.pgm {} ../x/{}.png" ;;
    vips) echo "cd in && ls | xargs -P$cores -I{} vips copy {} ../v/{}.png" ;;
  esac
}
for cells in 15 101; do
  echo "== $count pictures of $size through $cells cells, $rounds alternating rounds"
  "$falloff" -maxval 65535 "$cells" >"$out/k$cells.pgm"
  rm -rf "$out/b" "$out/x" "$out/v" && mkdir -p "$out/b" "$out/x" "$out/v"
  for name in batch xargs; do
    (cd "$out" && bash -c "$(form "$cells" "$name")")
  done
  for picture in "$out"/in/*.jpg; do # the batch's bytes are a run of one's
    base=$(basename "$picture" .jpg)
    cmp "$out/b/$base.png" "$out/x/$base.jpg.png"
  done
  args=()
  for name in "${forms[@]}"; do
    args+=(-n "$name" "cd $out && rm -rf b x v && mkdir b x v && $(form "$cells" "$name")")
  done
  for round in $(seq "$rounds"); do
    hyperfine -r 1 --style none --export-json "$out/times-$cells-$round.json" "${args[@]}" >/dev/null
  done
  for name in "${forms[@]}"; do
    rm -rf "$out/b" "$out/x" "$out/v" && mkdir -p "$out/b" "$out/x" "$out/v"
    (cd "$out" && python3 "$OLDPWD/bench/tree_peak.py" bash -c "$(form "$cells" "$name")") >"$out/peak-$cells-$name"
  done
done
if ! $smoke; then
  echo "== 40000 x 30000, deflate-tiled TIFF, through 15 cells with -limit 2000000000, beside vips copy"
  vips black "$out/giga.tif[tile,compression=deflate]" 40000 30000 --bands 3
  giga=(-n blur "$blur -limit 2000000000 $out/k15.pgm $out/giga.tif $out/giga-blurred.tif"
    -n vips "vips copy $out/giga.tif $out/giga-copy.tif[compression=deflate]")
  hyperfine -N -r 3 --style none --export-json "$out/giga.json" "${giga[@]}" >/dev/null
  /usr/bin/time -o "$out/giga-blur.kb" -f %M "$blur" -limit 2000000000 "$out/k15.pgm" "$out/giga.tif" \
    "$out/giga-blurred.tif"
  /usr/bin/time -o "$out/giga-vips.kb" -f %M vips copy "$out/giga.tif" "$out/giga-copy.tif[compression=deflate]"
fi
python3 - "$out" "$count" "$size" "$cores" "$smoke" >"$out/section.md" <<'EOF'
import glob, json, os, statistics, sys
out, count, size, cores, smoke = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5] == "true"
names = {"batch": "`falloff-blur -o` (one run)", "xargs": f"`xargs -P{cores}`, a falloff-blur a picture",
         "xargs-1": f"`xargs -P{cores}`, a falloff-blur a picture, `VIPS_CONCURRENCY=1`",
         "vips": f"`xargs -P{cores}` of `vips copy` (the floor)"}
print("<!-- bench/batch.sh -->")
print("## falloff-blur batches\n")
print(f"bench/batch.sh: {count} JPEGs of {size} into PNG on {cores} cores; medians of alternating runs, "
      "and each form's peak, the resident sets of all its processes at once summed, shared libraries counted in each (bench/tree_peak.py).\n")
print("| cells | form | seconds | / floor | / xargs | peak MiB |\n|---|---|---|---|---|---|")
for cells in ("15", "101"):
    times = {}
    for path in glob.glob(f"{out}/times-{cells}-*.json"):
        for r in json.load(open(path))["results"]:
            times.setdefault(r["command"], []).extend(r["times"])
    median = {n: statistics.median(t) for n, t in times.items()}
    for name, title in names.items():
        peak = open(f"{out}/peak-{cells}-{name}").read().split()[1]
        print(f"| {cells} | {title} | {median[name]:.2f} | {median[name] / median['vips']:.2f} | "
              f"{median[name] / median['xargs']:.2f} | {peak} |")
if not smoke:
    giga = {r["command"]: statistics.median(r["times"]) for r in json.load(open(f"{out}/giga.json"))["results"]}
    kb = {n: int(open(f"{out}/giga-{n}.kb").read()) / 1024 for n in ("blur", "vips")}
    print("\nA picture of 40000 x 30000 (1.2 gigapixels, RGB, deflate-tiled TIFF) into TIFF, through 15 cells "
          "with `-limit 2000000000`, beside `vips copy` of it (medians of 3):\n")
    print("| command | seconds | peak MiB |\n|---|---|---|")
    print(f"| falloff-blur | {giga['blur']:.1f} | {kb['blur']:.0f} |")
    print(f"| vips copy | {giga['vips']:.1f} | {kb['vips']:.0f} |")
EOF
cat "$out/section.md"
if ! $smoke; then # its own section of RESULTS.md, the rest as it was
  python3 - "$out/section.md" <<'EOF'
import re, sys
section = open(sys.argv[1]).read()
text = open("bench/RESULTS.md").read()
kept = re.sub(r"<!-- bench/batch\.sh -->\n.*?(?=^<!-- [a-z_/]+\.(?:sh|py)(?:: begin)? -->$|\Z)", "", text,
              flags=re.S | re.M).rstrip("\n")
open("bench/RESULTS.md", "w").write(kept + "\n\n" + section)
EOF
  echo "wrote its section of bench/RESULTS.md"
fi
