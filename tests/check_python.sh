#!/usr/bin/env bash
# The Pillow plug-in as installed: `cmake --install` into a fresh prefix, then Debian's
# /usr/bin/python3 imports planar_pillow from there (it finds the library installed beside
# it) and tests/check_pillow.py opens every example and a few damaged files.
#   check_python.sh BUILD_DIR SOURCE_DIR PYTHON_DIR
# PYTHON_DIR is the plug-in's folder under the prefix. Skipped (77) without python3-pil.
set -u
build=$1 source=$2 python_dir=$3
python=/usr/bin/python3
"$python" -c 'import PIL' 2>/dev/null || { echo "skipped: $python has no PIL"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
if ! cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  echo "FAIL: cmake --install $build --prefix $prefix"
  exit 1
fi
[ -f "$prefix/$python_dir/planar_pillow.py" ] || { echo "FAIL: planar_pillow.py not installed"; exit 1; }

mkdir "$work/bmp" "$work/run"
for pair in vhp:rondix mki:tesmar kty:gavrel blk:murket; do
  IFS=: read -r extension program <<<"$pair"
  "$build/bin/$program" TO_BMP "$source/examples/testcard.$extension" \
    "$work/bmp/testcard.$extension.bmp" >/dev/null || { echo "FAIL: $program TO_BMP"; exit 1; }
done
# From a folder of its own, so that nothing of the source tree is importable by accident.
cd "$work/run" && env -u PLANAR_LIBRARY PYTHONPATH="$prefix/$python_dir" PYTHONDONTWRITEBYTECODE=1 \
  "$python" "$source/tests/check_pillow.py" "$source/examples" "$work/bmp" "$work/run" &&
  echo "the Pillow plug-in opens every example"
