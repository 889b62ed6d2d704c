#!/usr/bin/env bash
# Draws the updater's bundled images (Update/Resources/*.png) with ImageMagick:
# the window panel with its heading, the window icon, the progress groove and
# the close button, at the sizes the window uses. Rerun after changing a row
# below and commit the PNG files.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out="$here/Update/Resources"
mkdir -p "$out"
# Drop metadata so reruns give the same bytes.
strip=(-depth 8 -strip -define png:exclude-chunks=date,time)
font=$(fc-match -f '%{file}' 'Noto Sans CJK SC:style=Bold' 2>/dev/null || true)
fontarg=()
[ -n "$font" ] && fontarg=(-font "$font")

# 416 x 244: a light panel with rounded corners and a thin frame on a
# transparent ground, the heading at the top centre.
convert -size 416x244 xc:none \
  -fill "#f7fbff" -stroke "#9cc9f5" -strokewidth 1 \
  -draw "roundrectangle 0.5,0.5 415.5,243.5 12,12" \
  -stroke none -fill "#128bfd" -draw "roundrectangle 1,1 414,44 11,11" \
  -fill "#128bfd" -draw "rectangle 1,30 414,44" \
  "${fontarg[@]}" -pointsize 18 -fill white -gravity north -annotate +0+10 "更新提示" \
  "${strip[@]}" "$out/UpdateUI.png"

# 128 x 128 window icon: a rounded square with a downward arrow.
convert -size 128x128 xc:none -fill "#128bfd" \
  -draw "roundrectangle 0,0 127,127 22,22" \
  -fill white -draw "rectangle 54,24 74,72" \
  -draw "polygon 34,66 94,66 64,100" \
  -draw "rectangle 30,106 98,112" \
  "${strip[@]}" "$out/003.png"

# 340 x 16 progress groove.
convert -size 340x16 xc:none -fill "#dde6ef" \
  -draw "roundrectangle 0,0 339,15 8,8" \
  "${strip[@]}" "$out/jd_bj.png"

# 40 x 40 close button face: a white cross on the heading's blue.
convert -size 40x40 xc:none -stroke white -strokewidth 3 \
  -draw "line 13,13 27,27" -draw "line 27,13 13,27" \
  "${strip[@]}" "$out/Update_close.png"
