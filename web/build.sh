#!/usr/bin/env bash
# Builds the picture page: the library compiled to WebAssembly with emscripten, next to the
# page's own files, into one folder that any static web server can serve as it is.
#
#   bash web/build.sh OUTPUT_DIR
#
# Needs Debian's emscripten (and node-acorn for its optimiser). Exits 77 when emcc is missing,
# so a caller can tell "cannot build here" from a failed build.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
out=${1:?usage: build.sh OUTPUT_DIR}

if ! command -v em++ >/dev/null; then
  echo "build.sh: em++ not found (Debian package emscripten)" >&2
  exit 77
fi
# Debian's emscripten finds its JavaScript optimiser's parser (node-acorn) only through
# NODE_PATH when the node on PATH is not Debian's own. Its prebuilt system libraries are used
# only when EM_CACHE is left unset; any other cache is frozen and empty.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
unset EM_CACHE

# The library as the native build has it: the C interface over the four format modules and
# the part of the front end they draw on.
sources=("$root"/lib/planar.cpp "$root"/lib/inspect.cpp "$root"/vhp/vhp.cpp "$root"/maki/maki.cpp "$root"/kty/kty.cpp
         "$root"/blk/blk.cpp "$root"/front/picture.cpp "$root"/front/input_stream.cpp
         "$here"/draw.cpp)
# The version the native library reports, from the project's own line.
version=$(sed -n 's/^project([a-z_]* VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")

exports=_planar_web_draw,_planar_detect,_planar_decode,_planar_inspect,_planar_warning_text,_planar_status_text,_planar_format_name,_planar_version,_malloc,_free
mkdir -p "$out"
# The decoders stop on a damaged file by throwing; the library catches that at its edge, so
# exception catching must be on (-fexceptions). One ES module for the browser alone: the
# page imports it and it fetches planar.wasm beside itself. The library needs one picture
# (256 064 bytes) and a fixed working state; the memory grows only for a file larger than
# these pictures ever are (a BLK file may carry anything after its planes), up to 256 MiB.
em++ -std=c++20 -O3 -fexceptions -Wall -Wextra -I"$root" -I"$root/include" \
  -DPLANAR_VERSION_TEXT="\"$version\"" \
  "${sources[@]}" \
  -sMODULARIZE=1 -sEXPORT_ES6=1 -sEXPORT_NAME=createPlanar -sENVIRONMENT=web \
  -sFILESYSTEM=0 -sINITIAL_MEMORY=16777216 -sALLOW_MEMORY_GROWTH=1 -sMAXIMUM_MEMORY=268435456 \
  -sEXPORTED_FUNCTIONS="$exports" \
  -sEXPORTED_RUNTIME_METHODS=UTF8ToString,stringToUTF8,lengthBytesUTF8 \
  -o "$out/planar.js"
cp "$here/index.html" "$here/app.js" "$here/png.js" "$here/style.css" "$out/"
# The bundled examples, which the page offers to open and decodes once to warm up.
mkdir -p "$out/examples"
cp "$root"/examples/testcard.{vhp,mki,kty,blk} "$out/examples/"
echo "build.sh: $out/planar.wasm $(stat -c %s "$out/planar.wasm") bytes"
