#!/usr/bin/env bash
# The release zip as a user unpacks it: check_zip.sh ZIP EXAMPLES_DIR PROGRAM...
# Every file is there, the programs and the DLL import nothing but Windows' own DLLs, and
# each program converts its example from the unpacked folder under Wine.
set -euo pipefail
zip=$1 examples=$2; shift 2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
(cd "$work" && cmake -E tar xf "$zip")
top=$(basename "$zip" .zip)
dir=$work/$top
fail=0
for file in planar.dll lib/planar.lib include/planar.h README.txt LICENSE.txt; do
  [ -f "$dir/$file" ] || { echo "missing: $file"; fail=1; }
done
for program in "$@"; do
  [ -f "$dir/$program.exe" ] || { echo "missing: $program.exe"; fail=1; }
done
# Windows' own DLLs; a compiler runtime (libstdc++, libgcc, winpthread) or a library such as
# zlib would have to ship beside the program.
system='^(kernel32|msvcrt|advapi32|user32|shell32|ole32|bcrypt|ws2_32|shlwapi)\.dll$'
for binary in "$dir"/*.exe "$dir"/planar.dll; do
  while read -r dll; do
    if ! [[ ${dll,,} =~ $system ]]; then
      echo "$(basename "$binary") needs $dll"
      fail=1
    fi
  done < <("$OBJDUMP" -p "$binary" | sed -n 's/^[[:space:]]*DLL Name: //p')
done
declare -A extension=([rondix]=vhp [tesmar]=mki [gavrel]=kty [murket]=blk)
for program in "$@"; do
  [ -n "${extension[$program]:-}" ] || continue
  run=$work/run-$program; mkdir "$run"
  cp "$examples/testcard.${extension[$program]}" "$run/"
  if ! (cd "$run" && bash "$here/under_wine.sh" "$dir/$program.exe" TO_BMP \
          "testcard.${extension[$program]}" card.bmp >stdout 2>stderr); then
    echo "$program.exe failed:"; cat "$run/stdout"; fail=1; continue
  fi
  [ "$(head -c 2 "$run/card.bmp")" = BM ] || { echo "$program.exe wrote no BMP"; fail=1; }
done
# planar from the unpacked folder: the four examples to PNG, beside them.
if [[ " $* " == *" planar "* ]]; then
  run=$work/run-planar; mkdir "$run"
  for kind in vhp mki kty blk; do cp "$examples/testcard.$kind" "$run/$kind.$kind"; done
  if ! (cd "$run" && RUN_AS_UTF8=1 bash "$here/under_wine.sh" "$dir/planar.exe" convert -q \
          vhp.vhp mki.mki kty.kty blk.blk >stdout 2>stderr); then
    echo "planar.exe failed:"; cat "$run/stderr"; fail=1
  fi
  for kind in vhp mki kty blk; do
    [ "$(head -c 4 "$run/$kind.png" 2>/dev/null | tail -c 3)" = PNG ] || {
      echo "planar.exe wrote no $kind.png"; fail=1
    }
  done
fi
[ "$fail" -eq 0 ] && echo "the zip holds everything, and its programs run"
exit "$fail"
