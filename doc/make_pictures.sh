#!/usr/bin/env bash
# Draws the README's pictures from falloff's own output: kernel.png,
# montage.png, the blur example's input pattern.png and blur.png, which
# falloff-blur draws. Needs the Debian packages imagemagick and
# fonts-dejavu-core (the labels' font, named by file so that no other font
# can stand in).
#   doc/make_pictures.sh [--check] [FALLOFF [FALLOFF_BLUR]]
#   (default: build/src/falloff and build/falloff-blur/falloff-blur)
# Each picture is drawn in a scratch folder and replaces the one in doc/
# only where a pixel differs (compare -metric AE), so an unchanged picture
# stays the same file; no time stamp or other metadata goes into a PNG. The
# blur is done by FFT, whose rounding may differ between machines by a
# level of 65535 where a pixel sits on a half level: blur.png is compared
# allowing that one level (-fuzz 0.002%, under 1.5 levels), the others
# exactly.
# With --check nothing is replaced, and the status is 1 if any differs.
set -euo pipefail
check=false
[ "${1:-}" = --check ] && { check=true; shift; }
if [ $# -gt 2 ] || [[ ${1:-} == -* ]]; then
  echo "usage: doc/make_pictures.sh [--check] [FALLOFF [FALLOFF_BLUR]]" >&2
  exit 2
fi
falloff=$(realpath "${1:-$(dirname "$0")/../build/src/falloff}")
blur=$(realpath "${2:-$(dirname "$falloff")/../falloff-blur/falloff-blur}")
font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
for need in "$falloff" "$blur" "$font"; do
  [ -e "$need" ] || { echo "make_pictures.sh: $need is missing" >&2; exit 1; }
done
for need in convert montage compare; do
  command -v "$need" >/dev/null || { echo "make_pictures.sh: no $need on PATH" >&2; exit 1; }
done
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
png=(-strip -define "png:exclude-chunks=date,time")

"$falloff" -weight 0.03 129 | convert pgm:- "${png[@]}" "$work/kernel.png"

# Kernels at a few weights, side by side, scaled up without smoothing.
tiles=()
for weight in 0.01 0.05 0.2 1 6 -0.02; do
  "$falloff" -weight "$weight" 65 >"$work/w$weight.pgm"
  tiles+=(-label "weight $weight" "$work/w$weight.pgm")
done
montage -font "$font" "${tiles[@]}" -filter point -resize 200% -tile 6x1 -geometry +6+6 "${png[@]}" \
  "$work/montage.png"

# A test pattern, blurred by a 15 x 15 kernel of weight 0.3.
convert -size 240x160 xc:white -fill black \
  -draw "rectangle 20,20 100,140" -draw "circle 170,80 170,30" \
  -fill white -draw "rectangle 45,45 75,115" -stroke black -strokewidth 2 \
  -draw "line 120,150 230,10" -colorspace gray "${png[@]}" "$work/pattern.png"
"$falloff" -weight 0.3 15 >"$work/blur.pgm"
"$blur" "$work/blur.pgm" "$work/pattern.png" "$work/blurred.png"
montage -font "$font" -label before "$work/pattern.png" \
  -label "after falloff -weight 0.3 15" "$work/blurred.png" -tile 2x1 -geometry +8+8 "${png[@]}" \
  "$work/blur.png"

status=0
for picture in kernel montage pattern blur; do
  fuzz=()
  [ "$picture" = blur ] && fuzz=(-fuzz 0.002%)
  # compare's status: 0 the same, 1 different, 2 it could not compare.
  compared=0
  differ=$(compare -metric AE "${fuzz[@]}" "$picture.png" "$work/$picture.png" null: 2>&1) || compared=$?
  [ -e "$picture.png" ] || differ="all (new)" compared=1
  if [ "$compared" -gt 1 ]; then
    echo "make_pictures.sh: compare failed on $picture.png: $differ" >&2
    exit 1
  fi
  if [ "$differ" = 0 ]; then
    echo "$picture.png: unchanged"
  elif $check; then
    echo "$picture.png: $differ pixels differ" >&2
    status=1
  else
    cp "$work/$picture.png" "$picture.png"
    echo "$picture.png: redrawn, $differ pixels differ"
  fi
done
exit $status
