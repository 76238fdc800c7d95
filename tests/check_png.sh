#!/usr/bin/env bash
# PNGs of our writer checked by other tools, and PNGs of other tools read by ours:
#   check_png.sh pngcheck|pillow|imagemagick PNG_HELPER BIN_DIR
# Exits 77 (skipped) when the tool is not installed.
set -eu
tool=$1 helper=$2 bin=$3
here=$(cd "$(dirname "$0")" && pwd)
python=/usr/bin/python3
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
"$helper" write "$work"

case $tool in
pngcheck)
  command -v pngcheck >/dev/null || { echo "skipped: no pngcheck (Debian's pngcheck)"; exit 77; }
  for png in "$work"/*.png; do
    pngcheck -q "$png" || { echo "FAIL: pngcheck refuses $(basename "$png")"; pngcheck -v "$png"; exit 1; }
    echo "$(basename "$png"): pngcheck finds no errors"
  done
  ;;
pillow)
  "$python" -c 'import PIL' 2>/dev/null || { echo "skipped: $python has no PIL (Debian's python3-pil)"; exit 77; }
  "$python" "$here/check_png.py" written "$work"
  mkdir "$work/read"
  "$python" "$here/check_png.py" read "$helper" "$work/read"
  ;;
imagemagick)
  if ! command -v convert >/dev/null || ! command -v identify >/dev/null; then
    echo "skipped: no ImageMagick (Debian's imagemagick)"; exit 77
  fi
  for png in "$work"/*.png; do
    name=$(basename "$png" .png)
    convert "$png" -depth 8 "rgb:$work/$name.im.rgb"
    cmp -s "$work/$name.im.rgb" "$work/$name.rgb" || { echo "FAIL: $name.png reads differently in ImageMagick"; exit 1; }
    echo "$name: $(identify -format '%wx%h %[type]' "$png") matches"
  done
  # ImageMagick's PNGs of the same pictures, interlaced and at 16 bits, through our reader.
  im_read() {  # NAME FORMAT OPTIONS...
    local name=$1 format=$2; shift 2
    convert "$work/$name.png" "$@" "$format:$work/$name.$format.png"
    "$helper" read "$work/$name.$format.png" "$work/$name.$format.rgb" >/dev/null
    cmp -s "$work/$name.$format.rgb" "$work/$name.rgb" || { echo "FAIL: ImageMagick's $format $* of $name reads differently"; exit 1; }
    echo "$name: ImageMagick's $format $* reads back exactly"
  }
  for name in card odd rgb; do
    im_read "$name" PNG24 -interlace PNG
    im_read "$name" PNG48
    im_read "$name" PNG64 -interlace PNG
  done
  # No larger than ImageMagick's own PNG of the same picture made from murket's BMP.
  if [ -x "$bin/murket" ]; then
    for name in card random; do
      "$bin/murket" TO_BMP "$work/$name.blk" "$work/$name.bmp" >/dev/null
      convert "$work/$name.bmp" "$work/$name.from-bmp.png"
      ours=$(stat -c %s "$work/$name.png") theirs=$(stat -c %s "$work/$name.from-bmp.png")
      [ "$ours" -le "$theirs" ] || { echo "FAIL: $name.png is $ours bytes, ImageMagick's $theirs"; exit 1; }
      echo "$name: $ours bytes, ImageMagick from the BMP $theirs"
    done
  else
    echo "no murket built: sizes not compared"
  fi
  ;;
*)
  echo "usage: check_png.sh pngcheck|pillow|imagemagick PNG_HELPER BIN_DIR"; exit 2 ;;
esac
