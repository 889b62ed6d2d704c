#!/usr/bin/env bash
# Draws the recorder's bundled images (RecordCourseTool/Resources/*.png) with
# ImageMagick. The pictures are simple flat shapes at the sizes the windows use;
# rerun after changing a row below and commit the PNG files. The files have
# ASCII names so that the build works in any locale; recordcoursetool.qrc gives
# them the names the windows use (":/Resources/背景.png" is background.png).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out="$here/RecordCourseTool/Resources"
mkdir -p "$out"

# Plain files: drop metadata so reruns give the same bytes.
png() { local name=$1; shift; convert "$@" -strip -define png:exclude-chunks=date,time "$out/$name"; }
# name size fill [radius]: a rounded rectangle on a transparent ground
box() {
  local name=$1 size=$2 fill=$3 r=${4:-4} w h
  w=${size%x*}; h=${size#*x}
  convert -size "$size" xc:none -fill "$fill" \
    -draw "roundrectangle 0,0 $((w - 1)),$((h - 1)) $r,$r" \
    -strip -define png:exclude-chunks=date,time "$out/$name"
}
# name size ground stroke draw-primitive: a glyph drawn on a ground colour
glyph() {
  local name=$1 size=$2 ground=$3 stroke=$4 prim=$5
  convert -size "$size" "xc:$ground" -fill none -stroke "$stroke" -strokewidth 2 \
    -draw "$prim" -strip -define png:exclude-chunks=date,time "$out/$name"
}
# name size ground: a cross (close) glyph centred in the size
cross() {
  local name=$1 size=$2 ground=$3 colour=$4 w h cx cy d
  w=${size%x*}; h=${size#*x}; cx=$((w / 2)); cy=$((h / 2)); d=$(( (w < h ? w : h) / 5 ))
  glyph "$name" "$size" "$ground" "$colour" \
    "line $((cx - d)),$((cy - d)) $((cx + d)),$((cy + d)) line $((cx + d)),$((cy - d)) $((cx - d)),$((cy + d))"
}
minus() {
  local name=$1 size=$2 ground=$3 colour=$4 w h cx cy d
  w=${size%x*}; h=${size#*x}; cx=$((w / 2)); cy=$((h / 2)); d=$(( (w < h ? w : h) / 5 ))
  glyph "$name" "$size" "$ground" "$colour" "line $((cx - d)),$cy $((cx + d)),$cy"
}
square() {
  local name=$1 size=$2 ground=$3 colour=$4 w h cx cy d
  w=${size%x*}; h=${size#*x}; cx=$((w / 2)); cy=$((h / 2)); d=$(( (w < h ? w : h) / 5 ))
  glyph "$name" "$size" "$ground" "$colour" "rectangle $((cx - d)),$((cy - d)) $((cx + d)),$((cy + d))"
}
logo() {
  local name=$1 s=$2
  convert -size "${s}x${s}" xc:none -fill "#0099ff" \
    -draw "roundrectangle 0,0 $((s - 1)),$((s - 1)) $((s / 6)),$((s / 6))" \
    -fill white -draw "circle $((s / 2)),$((s / 2)) $((s / 2)),$((s / 5))" \
    -fill "#0099ff" -draw "polygon $((s * 2 / 5)),$((s / 3)) $((s * 2 / 5)),$((s * 2 / 3)) $((s * 2 / 3)),$((s / 2))" \
    -strip -define png:exclude-chunks=date,time "$out/$name"
}

# main window
logo "Zarvik2014_program_icon.png" 32
logo "logo_tamr_128.png" 128
convert -size 360x281 gradient:"#ffffff"-"#dcefff" -fill none -stroke "#0099ff" -strokewidth 2 \
  -draw "roundrectangle 1,1 358,279 8,8" -strip -define png:exclude-chunks=date,time \
  "$out/lesson_type_background.png"
minus  "Zarvik2014_minimize.png"         34x29 none      "#5a6a7a"
minus  "Zarvik2014_minimize-hover.png"   34x29 "#d8ecff" "#0077cc"
minus  "Zarvik2014_minimize-pressed.png" 34x29 "#b0d8ff" "#005599"
cross  "Zarvik2014_exit.png"             34x29 none      "#5a6a7a"
cross  "Zarvik2014_exit-hover.png"       34x29 "#e81123" white
cross  "Zarvik2014_exit-pressed.png"     34x29 "#a50e1a" white
box "button13.png"         200x41 "#0099ff" 6
box "button_pressed13.png" 200x41 "#0077cc" 6

# message box
logo "003.png" 32
convert -size 416x249 xc:none -fill white -stroke "#0099ff" -strokewidth 2 \
  -draw "roundrectangle 1,1 414,247 8,8" -fill "#0099ff" -stroke none \
  -draw "roundrectangle 2,2 413,48 7,7" -strip -define png:exclude-chunks=date,time "$out/background.png"
cross "cross12.png"     40x40 none      white
cross "cross_click.png" 40x40 "#0077cc" white
box "ok-new.png"             100x34 "#0099ff" 5
box "ok-pressed-new.png"     100x34 "#0077cc" 5
box "cancel-new.png"         100x34 "#9aa5b1" 5
box "cancel-pressed-new.png" 100x34 "#77828e" 5

# recording toolbar
glyph "toolbar_list.png"  34x50 white "#5a6a7a" "line 9,18 25,18 line 9,25 25,25 line 9,32 25,32"
glyph "toolbar_list1.png" 34x50 "#d8ecff" "#0077cc" "line 9,18 25,18 line 9,25 25,25 line 9,32 25,32"
convert -size 34x50 xc:white -fill "#e81123" -draw "circle 17,25 17,15" \
  -strip -define png:exclude-chunks=date,time "$out/toolbar_play.png"
convert -size 34x50 xc:white -fill "#5a6a7a" -draw "rectangle 11,16 14,34 rectangle 20,16 23,34" \
  -strip -define png:exclude-chunks=date,time "$out/toolbar_pause.png"
convert -size 34x50 xc:white -fill "#5a6a7a" -draw "rectangle 10,18 24,32" \
  -strip -define png:exclude-chunks=date,time "$out/toolbar_ok.png"
cross "close-26x26.png" 26x26 "#9aa5b1" white

# review window and its trimming page
convert -size 499x438 xc:white -fill none -stroke "#c8c8c8" -draw "rectangle 0,0 498,437" \
  -strip -define png:exclude-chunks=date,time "$out/bj.png"
convert -size 80x80 xc:none -fill "#00000080" -draw "circle 40,40 40,2" \
  -fill white -draw "polygon 31,24 31,56 58,40" -strip -define png:exclude-chunks=date,time "$out/bf.png"
png "bot_bj.png" -size 500x60 xc:"#0099ff"
png "spjd_bj.png" -size 420x10 xc:"#d0d0d0"
png "spjd_bj_left.png" -size 20x10 xc:"#d0d0d0"
png "spjd_bj_right.png" -size 20x10 xc:"#d0d0d0"
png "spjd_bj_cen.png" -size 380x10 xc:"#d0d0d0"
convert -size 34x34 xc:none -fill white -stroke "#128bfd" -strokewidth 3 -draw "circle 17,17 17,7" \
  -strip -define png:exclude-chunks=date,time "$out/spjd-gb.png"
png "icon_jj.png" -size 11x20 xc:"#f1aa00"
cross  "ico_close2.png"          16x16 none      "#5a6a7a"
cross  "ico_close2_hover.png"    16x16 "#e81123" white
cross  "ico_close2_active.png"   16x16 "#a50e1a" white
square "ico_max2.png"            16x16 none      "#5a6a7a"
square "ico_max2_hover.png"      16x16 "#d8ecff" "#0077cc"
square "ico_max2_active.png"     16x16 "#b0d8ff" "#005599"
glyph "ico_restore.png"        16x16 none      "#5a6a7a" "rectangle 3,5 10,12 line 6,3 13,3 line 13,3 13,10"
glyph "ico_restore_hover.png"  16x16 "#d8ecff" "#0077cc" "rectangle 3,5 10,12 line 6,3 13,3 line 13,3 13,10"
glyph "ico_restore_active.png" 16x16 "#b0d8ff" "#005599" "rectangle 3,5 10,12 line 6,3 13,3 line 13,3 13,10"
glyph "check2-link.png"    20x20 white "#9aa5b1" "rectangle 2,2 17,17"
glyph "check2-checked.png" 20x20 white "#0099ff" "rectangle 2,2 17,17 polyline 5,10 9,14 15,6"
