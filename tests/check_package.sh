#!/usr/bin/env bash
# The Debian package of the build, made with cpack into a folder of its own:
#   check_package.sh lint BUILD_DIR SOURCE_DIR
#     the package holds the copyright file, the changelog and everything the build installs;
#     every library its binaries need comes from the package itself or from a package it
#     depends on; lintian (when installed) reports neither errors nor warnings.
#   check_package.sh install BUILD_DIR SOURCE_DIR
#     `apt-get install ./planar-converters_*.deb` and the loader packages as a user does it,
#     then the installed programs, MIME types, thumbnailer, Python plug-in, gdk-pixbuf
#     loaders (tests/check_pixbuf.py), Qt plug-ins (BUILD_DIR/bin/qt*_reader_check) and the
#     GIMP plug-in (a gimp-console of GIMP's own defaults) are used, then `apt-get remove`
#     must take them all away. It changes the machine, so it runs only as root and only when
#     asked: CI=true or PLANAR_TEST_PACKAGE_INSTALL=1, and never over an installed package of
#     these.
# Skipped (77) where a tool it needs is missing or, for install, where it may not run.
set -u
check=$1 build=$(cd "$2" && pwd) source=$(cd "$3" && pwd)
skip() {
  echo "skipped: $*"
  exit 77
}
for tool in cpack dpkg-deb dpkg-shlibdeps; do
  command -v $tool >/dev/null || skip "no $tool (Debian's dpkg-dev)"
done
case $check in
  lint) ;;
  install)
    [ "$(id -u)" = 0 ] || skip "not root"
    [ "${CI:-}" = true ] || [ "${PLANAR_TEST_PACKAGE_INSTALL:-}" = 1 ] ||
      skip "installs on this machine: only with CI=true or PLANAR_TEST_PACKAGE_INSTALL=1"
    command -v apt-get >/dev/null || skip "no apt-get"
    ;;
  *)
    echo "unknown check: $check"
    exit 2
    ;;
esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"  # apt reads the package as its own user
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
finish() {
  if [ $failures -gt 0 ]; then
    echo "$failures failures"
    exit 1
  fi
  echo "package checked: $check"
  exit 0
}

if ! (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out") \
    >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAIL: cpack"
  exit 1
fi
shopt -s nullglob
packages=("$work"/out/*.deb)
main=("$work"/out/planar-converters_*.deb)
[ ${#main[@]} = 1 ] || { echo "FAIL: no single planar-converters_*.deb: ${packages[*]##*/}"; exit 1; }
main=${main[0]}
echo "built: ${packages[*]##*/}"

# What `cmake --install` puts into the prefix, relative to it.
installed=$(sed "s|^.*/_CPack_Packages/[^/]*/DEB/[^/]*/usr/||" \
  <(find "$work/out/_CPack_Packages" -path '*/usr/*' \( -type f -o -type l \)) | sort -u)

check_lint() {
  local deb name contents
  for deb in "${packages[@]}"; do
    name=$(dpkg-deb -f "$deb" Package)
    contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
    for doc in copyright changelog.gz; do
      grep -qx "./usr/share/doc/$name/$doc" <<<"$contents" || fail "$name has no $doc"
    done
    # The changelog's latest entry is this version.
    local version head
    version=$(dpkg-deb -f "$deb" Version)
    head=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/doc/$name/changelog.gz" |
      gzip -dc | head -n 1)
    [[ $head == "planar-converters ($version) "* ]] ||
      fail "$name: the changelog starts '$head', not version $version"
  done
  local files
  files=$(for deb in "${packages[@]}"; do dpkg-deb -c "$deb" | awk '{print $6}'; done |
    sed -n 's|^\./usr/||p' | grep -v '/$' | sort -u)
  for wanted in share/mime/packages/planar.xml; do
    grep -qx "$wanted" <<<"$files" || fail "the packages lack $wanted"
  done
  [ ! -x "$build/bin/planar" ] || grep -qx share/thumbnailers/planar.thumbnailer <<<"$files" ||
    fail "planar is built, its thumbnailer entry is not packaged"
  [ ! -x "$build/bin/planar" ] || grep -qx bin/planar <<<"$files" || fail "planar is not packaged"
  if compgen -G "$build/lib/libplanar.so.*" >/dev/null; then
    grep -q 'libplanar\.so\.[0-9]*$' <<<"$files" || fail "libplanar is not packaged"
    grep -q 'python3/dist-packages/planar_pillow.py$' <<<"$files" ||
      fail "the Python plug-in is not packaged"
  fi

  # The image loaders, each in its own package, and none of them in planar-converters, so that
  # the tools install without GTK or Qt.
  local loader package wanted
  for loader in "$build"/loaders/gdk-pixbuf/libpixbufloader-planar-*.so \
      "$build"/loaders/qt5/imageformats/*.so "$build"/loaders/qt6/imageformats/*.so; do
    case $loader in
      */gdk-pixbuf/*) package=planar-converters-gdk-pixbuf wanted="gdk-pixbuf-2.0/[^/]*/loaders/${loader##*/}" ;;
      */qt5/*) package=planar-converters-qt5 wanted="qt5/plugins/imageformats/${loader##*/}" ;;
      *) package=planar-converters-qt6 wanted="qt6/plugins/imageformats/${loader##*/}" ;;
    esac
    deb=("$work"/out/${package}_*.deb)
    if [ ! -f "${deb[0]:-}" ]; then
      fail "${loader##*/} is built, the package $package is not"
      continue
    fi
    dpkg-deb -c "${deb[0]}" | awk '{print $6}' | grep -q "/$wanted$" ||
      fail "$package lacks $wanted"
  done
  dpkg-deb -c "$main" | awk '{print $6}' | grep -qE 'gdk-pixbuf|plugins/imageformats' &&
    fail "planar-converters holds an image loader"
  dpkg-deb -f "$main" Depends | grep -qiE 'pixbuf|qt' &&
    fail "planar-converters depends on GTK or Qt: $(dpkg-deb -f "$main" Depends)"
  # Likewise the GIMP plug-in.
  if [ -x "$build/gimp-plug-ins/file-planar/file-planar" ]; then
    deb=("$work"/out/planar-converters-gimp_*.deb)
    if [ -f "${deb[0]:-}" ]; then
      dpkg-deb -c "${deb[0]}" | awk '{print $6}' |
        grep -q '/lib/gimp/2\.0/plug-ins/file-planar/file-planar$' ||
        fail "planar-converters-gimp lacks the plug-in"
    else
      fail "the GIMP plug-in is built, the package planar-converters-gimp is not"
    fi
  fi
  dpkg-deb -c "$main" | awk '{print $6}' | grep -q '/gimp/' &&
    fail "planar-converters holds the GIMP plug-in"
  dpkg-deb -f "$main" Depends | grep -qi 'gimp' &&
    fail "planar-converters depends on GIMP: $(dpkg-deb -f "$main" Depends)"

  # Each library that a binary of a package needs is in that package, or in a package of this
  # build or of the system that it depends on.
  local unpacked=$work/unpacked depends needed library owner binary
  for deb in "${packages[@]}"; do
    name=$(dpkg-deb -f "$deb" Package)
    mkdir -p "$unpacked/$name"
    dpkg-deb -x "$deb" "$unpacked/$name"
  done
  for deb in "${packages[@]}"; do
    name=$(dpkg-deb -f "$deb" Package)
    depends=" $(dpkg-deb -f "$deb" Depends | sed 's/([^)]*)//g; s/[,|]/ /g') "
    while IFS= read -r binary; do
      for needed in $(readelf -d "$binary" 2>/dev/null | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        [ -n "$(find "$unpacked/$name" -name "$needed")" ] && continue
        owner=$(find "$unpacked" -name "$needed" | sed -n "s|^$unpacked/\([^/]*\)/.*|\1|p" | head -n 1)
        if [ -z "$owner" ]; then
          library=$(ldconfig -p | awk -v n="$needed" '$1 == n {print $NF; exit}')
          [ -n "$library" ] || { fail "${binary#$unpacked}: $needed is not on this machine"; continue; }
          owner=$(dpkg-query -S "$(readlink -f "$library")" 2>/dev/null | head -n 1 | cut -d: -f1)
          [ -n "$owner" ] || owner=$(dpkg-query -S "$library" 2>/dev/null | head -n 1 | cut -d: -f1)
        fi
        [[ $depends == *" $owner "* ]] ||
          fail "${binary#$unpacked} needs $needed of $owner; $name depends on:$depends"
      done
    done < <(find "$unpacked/$name" -type f -exec sh -c 'head -c 4 "$1" | grep -q ELF' _ {} \; -print)
  done

  if command -v lintian >/dev/null; then
    if ! lintian "${packages[@]}" >"$work/lintian.log" 2>&1; then :; fi
    grep -E '^[EW]: ' "$work/lintian.log" | while IFS= read -r line; do echo "lintian: $line"; done
    grep -qE '^[EW]: ' "$work/lintian.log" && fail "lintian reports errors or warnings"
    grep -qE '^[EW]: |^N: |^O: ' "$work/lintian.log" || echo "lintian: nothing to report"
  else
    echo "not run: lintian (Debian's lintian) is not installed"
  fi
}

content_type() {
  env -u XDG_DATA_HOME -u XDG_DATA_DIRS gio info -a standard::content-type "$1" 2>/dev/null |
    sed -n 's/^ *standard::content-type: //p'
}

# Purges those of the packages that dpkg still knows (a package without maintainer scripts
# is gone with its removal).
purge_installed() {
  local name known=()
  for name in "${names[@]}"; do
    dpkg-query -W "$name" >/dev/null 2>&1 && known+=("$name")
  done
  [ ${#known[@]} = 0 ] || DEBIAN_FRONTEND=noninteractive apt-get purge -y "${known[@]}"
}

check_install() {
  local log=$work/apt.log run=$work/run deb debs=()
  names=()  # for the trap, after this function has returned
  mkdir "$run"
  cp "$source"/examples/testcard.* "$run/"
  # The tools and every loader package; the development package is not needed to use them.
  for deb in "${packages[@]}"; do
    [[ ${deb##*/} == planar-converters-dev_* ]] && continue
    debs+=("./${deb##*/}")
    names+=("$(dpkg-deb -f "$deb" Package)")
  done
  for name in "${names[@]}"; do
    [[ $(dpkg-query -W -f='${Status}' "$name" 2>/dev/null) != *" installed" ]] ||
      { echo "skipped: $name is installed already"; exit 77; }
  done
  if ! (cd "$work/out" && DEBIAN_FRONTEND=noninteractive apt-get install -y "${debs[@]}") \
      >"$log" 2>&1; then
    cat "$log"
    echo "FAIL: apt-get install ${debs[*]}"
    exit 1
  fi
  echo "installed ${debs[*]##*/}"
  # Whatever happens below, the machine is left as it was.
  trap 'purge_installed >/dev/null 2>&1; rm -rf "$work"' EXIT

  local program
  for program in rondix tesmar gavrel murket; do
    [ -x "$build/bin/$program" ] || continue
    [ "$(command -v $program)" = /usr/bin/$program ] || fail "$program is not /usr/bin/$program"
  done
  (cd "$run" && murket TO_BMP testcard.blk card.bmp >/dev/null) || fail "murket TO_BMP"
  if [ -x "$build/bin/planar" ]; then
    [ "$(command -v planar)" = /usr/bin/planar ] || fail "planar is not /usr/bin/planar"
    if (cd "$run" && planar convert -o card.png testcard.vhp) >"$work/convert.log" 2>&1; then
      [ "$(head -c 4 "$run/card.png" | od -An -tx1 | tr -d ' ')" = 89504e47 ] ||
        fail "planar convert wrote no PNG"
    else
      fail "planar convert -o card.png testcard.vhp: $(cat "$work/convert.log")"
    fi
    local entry=/usr/share/thumbnailers/planar.thumbnailer exec
    [ -f "$entry" ] || fail "no $entry"
    exec=$(sed -n 's/^Exec=//p' "$entry" 2>/dev/null)
    exec=${exec//%s/128}
    exec=${exec//%i/$run/testcard.mki}
    exec=${exec//%o/$run/thumbnail.png}
    (cd / && $exec) >/dev/null 2>&1 && [ -s "$run/thumbnail.png" ] ||
      fail "the thumbnailer entry's command failed: $exec"
  fi
  if command -v gio >/dev/null; then
    [ "$(content_type "$source/examples/testcard.vhp")" = image/x-vhp ] ||
      fail "gio gives testcard.vhp the type '$(content_type "$source/examples/testcard.vhp")'"
  fi
  if compgen -G "$build/lib/libplanar.so.*" >/dev/null; then
    (cd "$run" && env -u PYTHONPATH -u PLANAR_LIBRARY /usr/bin/python3 -c \
      'import planar_pillow, PIL.Image; PIL.Image.open("testcard.mki").load()') \
      >"$work/python.log" 2>&1 || fail "the Python plug-in: $(tail -n 3 "$work/python.log")"
  fi

  # The loaders, found the ordinary way: gdk-pixbuf's loaders.cache, which its trigger rebuilt
  # as the package was installed, and Qt's own plug-in folder.
  local cache
  cache=$(pkg-config --variable=gdk_pixbuf_cache_file gdk-pixbuf-2.0 2>/dev/null)
  local planar_built=false
  [ -x "$build/bin/planar" ] && planar_built=true  # it writes the reference PNGs
  if $planar_built && [[ " ${names[*]} " == *" planar-converters-gdk-pixbuf "* ]]; then
    grep -q 'libpixbufloader-planar-vhp\.so' "$cache" 2>/dev/null ||
      fail "gdk-pixbuf's $cache does not list the installed loaders"
    env -u GDK_PIXBUF_MODULE_FILE -u XDG_DATA_DIRS -u XDG_DATA_HOME /usr/bin/python3 \
      "$source/tests/check_pixbuf.py" /usr/bin/planar "$source/examples" >"$work/pixbuf.log" 2>&1 ||
      fail "the installed gdk-pixbuf loaders: $(grep -v '^$' "$work/pixbuf.log" | tail -n 5)"
  fi
  local version
  for version in 5 6; do
    $planar_built && [[ " ${names[*]} " == *" planar-converters-qt$version "* ]] &&
      [ -x "$build/bin/qt${version}_reader_check" ] || continue
    env -u QT_PLUGIN_PATH "$build/bin/qt${version}_reader_check" /usr/bin/planar \
      "$source/examples" >"$work/qt.log" 2>&1 ||
      fail "the installed Qt $version plug-in: $(tail -n 5 "$work/qt.log")"
  done

  # The GIMP plug-in, found where GIMP looks by itself: a fresh profile of GIMP's own
  # defaults, kept in the work folder, opens an example and exports it unchanged.
  if [[ " ${names[*]} " == *" planar-converters-gimp "* ]] && command -v gimp-console-2.10 >/dev/null; then
    mkdir -p "$work/gimp/profile/gradients"
    (cd "$work/gimp" && HOME=$work/gimp GIMP2_DIRECTORY=$work/gimp/profile TMPDIR=$work/gimp \
      XDG_CACHE_HOME=$work/gimp/cache XDG_CONFIG_HOME=$work/gimp/config XDG_DATA_HOME=$work/gimp/data \
      gimp-console-2.10 -i -d -f -n -b "(let ((image (car (gimp-file-load RUN-NONINTERACTIVE \"$run/testcard.vhp\" \"testcard.vhp\"))))
        (gimp-file-save RUN-NONINTERACTIVE image (car (gimp-image-get-active-drawable image)) \"$run/gimp.vhp\" \"gimp.vhp\"))" \
      -b '(gimp-quit 0)' </dev/null) >"$work/gimp.log" 2>&1
    cmp -s "$run/testcard.vhp" "$run/gimp.vhp" ||
      fail "GIMP with the installed plug-in: $(grep -v '^$' "$work/gimp.log" | tail -n 5)"
  fi

  if ! DEBIAN_FRONTEND=noninteractive apt-get remove -y "${names[@]}" >"$log" 2>&1; then
    cat "$log"
    fail "apt-get remove ${names[*]}"
  fi
  local path
  while IFS= read -r path; do
    [ -n "$path" ] || continue
    [ ! -e "/usr/$path" ] && [ ! -L "/usr/$path" ] || fail "/usr/$path is left after the removal"
  done <<<"$installed"
  if command -v gio >/dev/null; then
    [ "$(content_type "$source/examples/testcard.vhp")" != image/x-vhp ] ||
      fail "gio still knows image/x-vhp after the removal"
  fi
  ! ldconfig -p | grep -q 'libplanar\.so' || fail "ldconfig still lists libplanar"
  (cd "$run" && env -u PYTHONPATH /usr/bin/python3 -c 'import planar_pillow' 2>/dev/null) &&
    fail "planar_pillow is importable after the removal"
  # The removed package is still known to dpkg until it is purged (its maintainer scripts
  # are kept for that); purging leaves the machine as it was.
  ! grep -q 'libpixbufloader-planar' "$cache" 2>/dev/null ||
    fail "gdk-pixbuf's $cache still lists the loaders after the removal"
  purge_installed >/dev/null 2>&1 || fail "apt-get purge ${names[*]}"
  trap 'rm -rf "$work"' EXIT
  echo "removed ${names[*]}"
}

check_$check
finish
