#!/usr/bin/env bash
# Draws the README's pictures from falloff's own output (needs ImageMagick,
# python3-numpy and python3-pil):  doc/make_pictures.sh [FALLOFF]
set -euo pipefail
cd "$(dirname "$0")"
falloff=$(realpath "${1:-../build/src/falloff}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$falloff" -weight 0.03 129 | convert pgm:- kernel.png

# Kernels at a few weights, side by side, scaled up without smoothing.
tiles=()
for weight in 0.01 0.05 0.2 1 6 -0.02; do
  "$falloff" -weight "$weight" 65 >"$work/w$weight.pgm"
  tiles+=(-label "weight $weight" "$work/w$weight.pgm")
done
montage "${tiles[@]}" -filter point -resize 200% -tile 6x1 -geometry +6+6 montage.png

# A test pattern, blurred by a 15 x 15 kernel of weight 0.3.
convert -size 240x160 xc:white -fill black \
  -draw "rectangle 20,20 100,140" -draw "circle 170,80 170,30" \
  -fill white -draw "rectangle 45,45 75,115" -stroke black -strokewidth 2 \
  -draw "line 120,150 230,10" "$work/pattern.png"
"$falloff" -weight 0.3 15 >"$work/blur.pgm"
/usr/bin/python3 blur.py "$work/blur.pgm" "$work/pattern.png" "$work/blurred.png"
montage -label before "$work/pattern.png" -label "after falloff -weight 0.3 15" "$work/blurred.png" \
  -tile 2x1 -geometry +8+8 blur.png
