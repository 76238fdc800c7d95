#!/usr/bin/env bash
# Converts the bundled examples to BMP with the built programs and opens each result with a
# real image reader (Debian's python3-pil): check_example_bmp.sh BIN_DIR EXAMPLES_DIR.
set -eu
bin=$1 examples=$2
python=/usr/bin/python3
if ! "$python" -c 'import PIL' 2>/dev/null; then
  echo "skipped: $python has no PIL (Debian's python3-pil)"
  exit 77
fi
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT

# The test card: 16 stripes of 40 pixels across the top quarter, colour c at x = 40c + 20.
card_pixels=(20,10,0,0,0 60,10,0,0,0xA0 100,10,0xA0,0,0 180,10,0,0xA0,0
             340,10,0x50,0x50,0x50 380,10,0x30,0x30,0xF0 620,99,0xF0,0xF0,0xF0)

check() {  # program example width height pixels...
  local program=$1 example=$2; shift 2
  [ -x "$bin/$program" ] || { echo "no $program built; not checked"; return 0; }
  "$bin/$program" TO_BMP "$examples/$example" "$work/$example.bmp" >/dev/null
  "$python" "$here/check_bmp.py" "$work/$example.bmp" "$@"
}

check murket testcard.blk 640 400 "${card_pixels[@]}"
check tesmar testcard.mki 640 400 "${card_pixels[@]}" 0,150,0,0,0xA0 300,399,0x50,0x50,0x50
# The 200-row, 8-colour card in the fixed palette: stripe c shows colour c mod 8; below the
# stripes (rows 50 to 99) a checkerboard of colours 1 and 7 in 8 x 8 squares.
check gavrel testcard.kty 640 200 20,10,0,0,0 60,10,0,0,0xF0 100,10,0xF0,0,0 180,10,0,0xF0,0 \
  300,10,0xF0,0xF0,0xF0 340,10,0,0,0 620,49,0xF0,0xF0,0xF0 4,52,0,0,0xF0 12,52,0xF0,0xF0,0xF0
check rondix testcard.vhp 640 400 "${card_pixels[@]}"
