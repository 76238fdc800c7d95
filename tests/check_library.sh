#!/usr/bin/env bash
# The installed library as a user meets it: `cmake --install` into a fresh prefix, then
#   - libplanar.so exports nothing but the planar_ symbols, and has its soname;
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
soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libplanar.so.1 ] || fail "soname is '$soname', not libplanar.so.1"

export PKG_CONFIG_PATH=$(dirname "$pc")
# shellcheck disable=SC2046
"$cc" -std=c99 -Wall -Wextra -Werror "${extra_flags[@]}" -o "$work/planar_info" "$source/examples/planar_info.c" \
  $(pkg-config --cflags --libs planar) || { echo "FAIL: the C example does not build"; exit 1; }
libdir=$(pkg-config --variable=libdir planar)
for name in vhp mki kty blk; do
  out=$(LD_LIBRARY_PATH=$libdir "$work/planar_info" "$source/examples/testcard.$name") || {
    fail "planar_info testcard.$name failed: $out"
    continue
  }
  grep -q "^$source/examples/testcard.$name: $name, 640 x [24]00, aspect 1:[12]$" <<<"$out" ||
    fail "planar_info testcard.$name printed: $(head -n 1 <<<"$out")"
  [ "$(grep -c '^[ 1][0-9]: ' <<<"$out")" -eq 16 ] || fail "testcard.$name: not 16 palette lines"
done
printf 'MAKI01Xjunk' >"$work/bad.mki"
out=$(LD_LIBRARY_PATH=$libdir "$work/planar_info" "$work/bad.mki" 2>&1) && fail "a bad MAKI file decoded"
grep -q 'bad.mki: \[MKI-DECODER\] Bad ID$' <<<"$out" || fail "bad MAKI file said: $out"

[ $failures -eq 0 ] && echo "library installed and usable"
exit $((failures > 0))
