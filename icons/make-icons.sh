#!/usr/bin/env bash
# Regenerates the application icons with ImageMagick (the results are committed): a rounded blue
# square with a white cloud-drive mark, and the 32 x 32 raw RGBA pixels of the default window icon.
set -euo pipefail
cd "$(dirname "$0")"
draw() {  # size output
  local s=$1 r=$(( $1 / 5 )) w=$(( $1 / 16 + 1 ))
  convert -size "${s}x${s}" xc:none -fill '#2f6bff' -draw "roundrectangle 0,0 $((s-1)),$((s-1)) $r,$r" \
    -fill none -stroke white -strokewidth "$w" \
    -draw "line $((s*30/100)),$((s*25/100)) $((s*30/100)),$((s*75/100))" \
    -draw "line $((s*70/100)),$((s*25/100)) $((s*33/100)),$((s*52/100))" \
    -draw "line $((s*42/100)),$((s*46/100)) $((s*72/100)),$((s*75/100))" \
    -depth 8 "PNG32:$2"
}
draw 32 32x32.png
draw 128 128x128.png
draw 256 128x128@2x.png
convert 32x32.png -depth 8 rgba:32x32.rgba
