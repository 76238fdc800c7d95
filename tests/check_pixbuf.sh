#!/usr/bin/env bash
# The gdk-pixbuf loaders of the build, without installing them:
#   check_pixbuf.sh BUILD_DIR SOURCE_DIR QUERY_LOADERS SYSTEM_MODULE_DIR
# A private loaders.cache made by gdk-pixbuf-query-loaders (QUERY_LOADERS) from the system's
# modules and the build's, found through GDK_PIXBUF_MODULE_FILE, and a MIME database made
# from desktop/planar.xml, found through XDG_DATA_DIRS; then tests/check_pixbuf.py with
# Debian's python3. Skipped (77) where planar is not built or a tool is missing.
set -u
build=$1 source=$2 query=$3 system_modules=$4
python=/usr/bin/python3
[ -x "$build/bin/planar" ] || { echo "skipped: planar is not built"; exit 77; }
[ -x "$query" ] || { echo "skipped: no $query"; exit 77; }
command -v update-mime-database >/dev/null ||
  { echo "skipped: no update-mime-database (shared-mime-info)"; exit 77; }
[ -x "$python" ] || { echo "skipped: no $python"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
shopt -s nullglob
modules=("$build"/loaders/gdk-pixbuf/libpixbufloader-planar-*.so)
[ ${#modules[@]} = 4 ] || { echo "FAIL: ${#modules[@]} loader modules in the build, not 4"; exit 1; }
if ! "$query" "$system_modules"/*.so "${modules[@]}" >"$work/loaders.cache" 2>"$work/query.log"; then
  cat "$work/query.log"
  echo "FAIL: $query"
  exit 1
fi
mkdir -p "$work/share/mime/packages" "$work/home"
cp "$source/desktop/planar.xml" "$work/share/mime/packages/"
update-mime-database "$work/share/mime" >/dev/null 2>&1 ||
  { echo "FAIL: update-mime-database"; exit 1; }
GDK_PIXBUF_MODULE_FILE=$work/loaders.cache XDG_DATA_HOME=$work/home \
XDG_DATA_DIRS=$work/share:/usr/share \
  "$python" "$source/tests/check_pixbuf.py" "$build/bin/planar" "$source/examples"
