#!/usr/bin/env bash
# Draws the application's mark with ImageMagick and writes every icon the
# program uses: icons/32x32.png, icons/128x128.png, icons/128x128@2x.png, the
# desktop set icons/hicolor/<size>x<size>/apps/corvamote.png (tray and .desktop
# file) and pages/icon.png (the popover's header image, opaque white ground).
# The results are committed; run this again only to change the artwork.
#
# The mark: three sound-wave bars and a record dot.
set -euo pipefail
cd "$(dirname "$0")/.."
convert=/usr/bin/convert
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

S=1024
# Bars (x0,y0,x1,y1, radius 44) and the dot (centre, radius) on a 1024 canvas.
bars="roundrectangle 170,404 258,620 44,44 roundrectangle 306,284 394,740 44,44 roundrectangle 442,352 530,672 44,44"
dot_cx=706; dot_cy=512; dot_r=124

# Desktop tile: a blue rounded square, white bars, a red dot in a white ring.
$convert -size ${S}x${S} gradient:'#3b9eff'-'#0058c8' "$work/grad.png"
$convert -size ${S}x${S} xc:black -fill white -draw "roundrectangle 40,40 983,983 224,224" "$work/mask.png"
$convert "$work/grad.png" "$work/mask.png" -alpha off -compose CopyOpacity -composite "$work/tile.png"
$convert "$work/tile.png" \
  -fill white -draw "$bars" \
  -fill white -draw "circle $dot_cx,$dot_cy $((dot_cx + dot_r + 26)),$dot_cy" \
  -fill '#ef4444' -draw "circle $dot_cx,$dot_cy $((dot_cx + dot_r)),$dot_cy" \
  "PNG32:$work/desktop.png"

resize() { $convert "$work/desktop.png" -filter Lanczos -resize "$1x$1" -strip "PNG32:$2"; }

mkdir -p icons
resize 32 icons/32x32.png
resize 128 icons/128x128.png
resize 256 icons/128x128@2x.png
for size in 16 22 24 32 48 64 128 256 512; do
  mkdir -p "icons/hicolor/${size}x${size}/apps"
  resize "$size" "icons/hicolor/${size}x${size}/apps/corvamote.png"
done

# Header image: the same mark in colour on an opaque white ground, 512 x 512 RGBA.
$convert -size ${S}x${S} xc:white \
  -fill '#0071e3' -draw "$bars" \
  -fill '#ef4444' -draw "circle $dot_cx,$dot_cy $((dot_cx + dot_r)),$dot_cy" \
  -filter Lanczos -resize 512x512 -strip "PNG32:pages/icon.png"
