#!/usr/bin/env bash
# The installed library as a user meets it: `cmake --install` into a fresh prefix, then
#   - libplanar.so exports nothing but the planar_ symbols, and has its soname;
#   - planar.pc names the prefix given, and installed into /usr gives only -lplanar;
#   - the C example builds with plain `cc` through `pkg-config --cflags --libs planar` and
#     prints the example pictures' sizes and palettes.
#   check_library.sh BUILD_DIR SOURCE_DIR [CFLAG...]
# CFLAG... go to cc as well: a sanitizer build's library needs the sanitizer in the program.
# Skipped (77) where there is no C compiler or no pkg-config.
set -u
build=$1 source=$2
shift 2
extra_flags=()
for flag in "$@"; do [ -n "$flag" ] && extra_flags+=("$flag"); done
cc=$(command -v cc || command -v gcc || true)
if [ -z "$cc" ] || ! command -v pkg-config >/dev/null; then
  echo "skipped: needs cc and pkg-config"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || {
  cat "$work/install.log"
  echo "FAIL: cmake --install"
  exit 1
}
pc=$(find "$prefix" -name planar.pc | head -n 1)
[ -n "$pc" ] || { echo "FAIL: no planar.pc installed"; exit 1; }
[ -f "$prefix/include/planar.h" ] || fail "planar.h is not installed in include"
library=$(find "$prefix" -name 'libplanar.so.*.*' | head -n 1)
[ -n "$library" ] || { echo "FAIL: no libplanar.so installed"; exit 1; }

others=$(nm -D --defined-only "$library" | awk '$2 ~ /^[TDBRVW]$/ {print $3}' | sed 's/@.*//' | grep -v '^planar_' || true)
[ -z "$others" ] || fail "libplanar exports more than planar_ symbols: $(echo $others | head -c 300)"
for symbol in planar_decode planar_encode planar_detect planar_inspect planar_warning_text planar_status_text; do
  nm -D --defined-only "$library" | grep -q " T $symbol@" || fail "libplanar does not export $symbol"
done
soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libplanar.so.1 ] || fail "soname is '$soname', not libplanar.so.1"

export PKG_CONFIG_PATH=$(dirname "$pc")
[ "$(pkg-config --variable=prefix planar)" = "$prefix" ] ||
  fail "planar.pc of --prefix $prefix names prefix $(pkg-config --variable=prefix planar)"
# Installed into /usr (here under DESTDIR), it is a system library: only -lplanar.
DESTDIR=$work/stage cmake --install "$build" --prefix /usr >"$work/install-usr.log" 2>&1 ||
  fail "cmake --install --prefix /usr: $(tail -n 3 "$work/install-usr.log")"
usr_pc=$(find "$work/stage" -name planar.pc | head -n 1)
flags=$(PKG_CONFIG_PATH=$(dirname "$usr_pc") pkg-config --cflags --libs planar | sed 's/ *$//')
[ "$flags" = -lplanar ] || fail "installed into /usr, pkg-config --cflags --libs planar gives '$flags'"
# shellcheck disable=SC2046
"$cc" -std=c99 -Wall -Wextra -Werror "${extra_flags[@]}" -o "$work/planar_info" "$source/examples/planar_info.c" \
  $(pkg-config --cflags --libs planar) || { echo "FAIL: the C example does not build"; exit 1; }
libdir=$(pkg-config --variable=libdir planar)
for name in vhp mki kty blk; do
  out=$(LD_LIBRARY_PATH=$libdir "$work/planar_info" "$source/examples/testcard.$name") || {
    fail "planar_info testcard.$name failed: $out"
    continue
  }
  grep -q "^$source/examples/testcard.$name: $name, 640 x [24]00, aspect 1:[12], 1\?[68] colours$" <<<"$out" ||
    fail "planar_info testcard.$name printed: $(head -n 1 <<<"$out")"
  [ "$(grep -c '^[ 1][0-9]: ' <<<"$out")" -eq 16 ] || fail "testcard.$name: not 16 palette lines"
done
printf 'MAKI01Xjunk' >"$work/bad.mki"
out=$(LD_LIBRARY_PATH=$libdir "$work/planar_info" "$work/bad.mki" 2>&1) && fail "a bad MAKI file decoded"
grep -q 'bad.mki: \[MKI-DECODER\] Bad ID$' <<<"$out" || fail "bad MAKI file said: $out"

# Every call is checked: what cannot be read or is no picture fails, with the reason.
mkdir "$work/folder.blk"
: >"$work/empty.kty"
printf '\211PNG\r\n\032\n\0\0\0\rIHDR' >"$work/png.blk"
head -c 1000 "$source/examples/testcard.blk" >"$work/short.blk"
for case in "folder.blk:Is a directory" "empty.kty:empty file" "png.blk:looks like a PNG picture, not BLK" \
  "missing.vhp:No such file or directory"; do
  name=${case%%:*} reason=${case#*:}
  out=$(LD_LIBRARY_PATH=$libdir "$work/planar_info" "$work/$name" 2>&1) && fail "planar_info $name succeeded: $out"
  [ "$out" = "$work/$name: $reason" ] || fail "planar_info $name said: $out"
done
out=$(LD_LIBRARY_PATH=$libdir "$work/planar_info" "$work/short.blk" 2>&1) || fail "short.blk failed: $out"
grep -q '^warning: 1000 bytes long, where a BLK file is 128048 (what is missing is colour 0)$' <<<"$out" ||
  fail "short.blk gave no warning: $out"
out=$(LD_LIBRARY_PATH=$libdir "$work/planar_info" "$source/examples/testcard.blk" 2>&1 >/dev/full) &&
  fail "a full standard output was not reported"
grep -q 'cannot write standard output: No space left on device' <<<"$out" || fail "/dev/full said: $out"

[ $failures -eq 0 ] && echo "library installed and usable"
exit $((failures > 0))
