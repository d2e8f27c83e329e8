#!/usr/bin/env bash
# Rebuilds the rasters from their vector sources:
#   background.svg -> background.jpg  (521 x 300 baseline JFIF, YCbCr, quality 90, no metadata)
#   mainicon.svg   -> mainicon.png    (72 x 72 RGBA)
#                  -> mainicon.ico    (one 72 x 72 image, 32 bits with alpha)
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

rsvg-convert --width 72 --height 72 "$here/mainicon.svg" --output "$work/mainicon.png"
# An explicit 8-bit RGBA PNG, so a fully opaque or grey-looking icon never loses its alpha channel.
convert "$work/mainicon.png" -strip -define png:color-type=6 -define png:bit-depth=8 "PNG32:$here/mainicon.png"
convert "$here/mainicon.png" -define icon:auto-resize=72 "ICO:$here/mainicon.ico"
