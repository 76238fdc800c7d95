#!/usr/bin/env bash
# What a desktop sees of the installed tree: `cmake --install` into a fresh prefix, then
#   check_desktop.sh mime BUILD_DIR SOURCE_DIR
#     a MIME database built from the installed share/mime/packages/planar.xml (with
#     update-mime-database, in the prefix) gives each example its type through `gio info`,
#     whatever the case of its name, and a MAKI picture its type by content alone; the
#     thumbnailer entry names exactly the types the MIME file declares. Skipped (77) without
#     update-mime-database (Debian's shared-mime-info) or gio (libglib2.0-bin).
#   check_desktop.sh thumbnail BUILD_DIR SOURCE_DIR
#     the installed thumbnailer entry's Exec line, run as a file manager runs it (%s, %i and
#     %o replaced, the program found through PATH), makes a thumbnail of each example at 128
#     and 256 pixels, which Pillow reads and checks against the picture. Skipped (77) where
#     `planar` is not built or /usr/bin/python3 has no Pillow (python3-pil).
set -u
check=$1 build=$2 source=$3
python=/usr/bin/python3
here=$(cd "$(dirname "$0")" && pwd)
types=(vhp:image/x-vhp mki:image/x-mki kty:image/x-kty blk:image/x-blk)

case $check in
  mime)
    for tool in update-mime-database gio; do
      command -v $tool >/dev/null || { echo "skipped: no $tool"; exit 77; }
    done
    ;;
  thumbnail)
    [ -x "$build/bin/planar" ] || { echo "skipped: planar is not built"; exit 77; }
    "$python" -c 'import PIL' 2>/dev/null || { echo "skipped: $python has no PIL"; exit 77; }
    ;;
  *)
    echo "unknown check: $check"
    exit 2
    ;;
esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
if ! cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  echo "FAIL: cmake --install $build --prefix $prefix"
  exit 1
fi

check_mime() {
  local xml=$prefix/share/mime/packages/planar.xml
  [ -f "$xml" ] || { fail "no share/mime/packages/planar.xml installed"; return; }
  if ! update-mime-database "$prefix/share/mime" >"$work/update.log" 2>&1; then
    fail "update-mime-database: $(cat "$work/update.log")"
    return
  fi
  # Only this database and the system's, nobody's own.
  mkdir -p "$work/home" "$work/files"
  content_type() {
    XDG_DATA_HOME=$work/home XDG_DATA_DIRS=$prefix/share:/usr/share \
      gio info -a standard::content-type "$1" 2>&1 | sed -n 's/^ *standard::content-type: //p'
  }
  expect() {  # file type
    local got
    got=$(content_type "$1")
    [ "$got" = "$2" ] || fail "gio gives ${1##*/} the type '$got', not $2"
  }

  local pair extension type upper
  for pair in "${types[@]}"; do
    IFS=: read -r extension type <<<"$pair"
    expect "$source/examples/testcard.$extension" "$type"
    upper=$work/files/TESTCARD.${extension^^}
    cp "$source/examples/testcard.$extension" "$upper"
    expect "$upper" "$type"
    cp "$source/examples/testcard.$extension" "$work/files/Card.${extension^}"
    expect "$work/files/Card.${extension^}" "$type"
  done
  # A MAKI picture is known by its magic whatever its name; the other three have none.
  cp "$source/examples/testcard.mki" "$work/files/picture"
  expect "$work/files/picture" image/x-mki
  cp "$source/examples/testcard.mki" "$work/files/picture.dat"
  expect "$work/files/picture.dat" image/x-mki
  # The database still knows everything else.
  echo "plain words" >"$work/files/notes.txt"
  expect "$work/files/notes.txt" text/plain

  # The thumbnailer entry covers exactly the declared types.
  local declared listed
  declared=$(grep -o 'mime-type type="[^"]*"' "$xml" | cut -d'"' -f2 | sort | tr '\n' ' ')
  listed=$(sed -n 's/^MimeType=//p' "$source/desktop/planar.thumbnailer" | tr ';' '\n' |
    sed '/^$/d' | sort | tr '\n' ' ')
  [ "$declared" = "$listed" ] ||
    fail "the thumbnailer lists '$listed', the MIME file declares '$declared'"
}

check_thumbnail() {
  local entry=$prefix/share/thumbnailers/planar.thumbnailer
  [ -f "$entry" ] || { fail "no share/thumbnailers/planar.thumbnailer installed"; return; }
  local exec try
  exec=$(sed -n 's/^Exec=//p' "$entry")
  try=$(sed -n 's/^TryExec=//p' "$entry")
  [ "$try" = planar ] || fail "TryExec is '$try', not planar"
  PATH="$prefix/bin:$PATH" command -v "$try" >/dev/null || fail "TryExec $try is not in PATH"

  mkdir -p "$work/ref" "$work/run"
  local pair extension program size input output out_dir command word
  for pair in vhp:rondix mki:tesmar kty:gavrel blk:murket; do
    IFS=: read -r extension program <<<"$pair"
    input=$source/examples/testcard.$extension
    # The picture as the converter sees it, tall pixels doubled, to compare against.
    "$build/bin/$program" -a TO_BMP "$input" "$work/ref/$extension.bmp" >/dev/null ||
      { fail "$program could not convert $input"; continue; }
    # 128 and 256 are what file managers ask for; 1024 is more than the picture has.
    for size in 128 256 1024; do
      # A file manager writes into a folder of its own and expects only the PNG there.
      out_dir=$work/run/$extension-$size
      mkdir -p "$out_dir"
      output=$out_dir/thumbnail.png
      command=()
      for word in $exec; do
        case $word in
          %s) command+=("$size") ;;
          %i) command+=("$input") ;;
          %o) command+=("$output") ;;
          *) command+=("$word") ;;
        esac
      done
      if ! (cd "$work/run" && PATH="$prefix/bin:$PATH" "${command[@]}") >"$work/out.log" 2>&1; then
        fail "${command[*]}: $(cat "$work/out.log")"
        continue
      fi
      [ "$(ls -A "$out_dir")" = thumbnail.png ] ||
        fail "the thumbnail's folder holds: $(ls -A "$out_dir" | tr '\n' ' ')"
      "$python" "$here/check_thumbnail.py" "$output" "$size" "$work/ref/$extension.bmp" \
        "$extension" || fail "thumbnail of testcard.$extension at $size"
    done
  done
}

check_$check
if [ $failures -gt 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "desktop checked: $check"
