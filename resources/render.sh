#!/usr/bin/env bash
# Rebuilds the rasters from their vector sources:
#   background.svg -> background.jpg     (521 x 300 baseline JFIF, YCbCr, quality 90, no metadata)
#   mainicon-16.svg -> mainicon-16.png   (16 x 16 RGBA, drawn on whole pixels for that size)
#   mainicon.svg   -> mainicon-24.png, mainicon-32.png, mainicon-48.png, mainicon-256.png (RGBA)
#                  -> mainicon.png       (72 x 72 RGBA; the Linux build installs this one)
#   all six        -> mainicon.ico       (16 to 72 as 32-bit BMP with alpha and mask, 256 as PNG)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bash "$here/../scripts/deps.sh" art

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

rsvg-convert --width 521 --height 300 "$here/background.svg" --output "$work/background.png"
# The picture has no transparency; flattening makes sure no alpha reaches the JPEG.
# 4:4:4 keeps the thin orange and black strokes crisp.
convert "$work/background.png" -background white -alpha remove -alpha off \
  -colorspace sRGB -type TrueColor -strip -interlace none \
  -sampling-factor 1x1,1x1,1x1 -quality 90 "JPEG:$here/background.jpg"

# render_icon SOURCE SIZE OUTPUT
render_icon() {
  rsvg-convert --width "$2" --height "$2" "$here/$1" --output "$work/icon.png"
  # An explicit 8-bit RGBA PNG, so a fully opaque or grey-looking icon never loses its alpha channel.
  convert "$work/icon.png" -strip -define png:color-type=6 -define png:bit-depth=8 "PNG32:$here/$3"
}

render_icon mainicon-16.svg 16 mainicon-16.png
render_icon mainicon.svg 24 mainicon-24.png
render_icon mainicon.svg 32 mainicon-32.png
render_icon mainicon.svg 48 mainicon-48.png
render_icon mainicon.svg 72 mainicon.png
render_icon mainicon.svg 256 mainicon-256.png

# ImageMagick stores images up to 255 px as 32-bit BMP with an AND mask and larger ones as PNG,
# which is what Windows expects of an icon; the directory lists them smallest first.
convert "$here/mainicon-16.png" "$here/mainicon-24.png" "$here/mainicon-32.png" "$here/mainicon-48.png" \
  "$here/mainicon.png" "$here/mainicon-256.png" "ICO:$here/mainicon.ico"
