#!/usr/bin/env bash
# The Debian package of the build, made with cpack into a folder of its own:
#   check_package.sh lint BUILD_DIR SOURCE_DIR
#     the package holds the copyright file, the changelog and everything the build installs;
#     every library its binaries need comes from the package itself or from a package it
#     depends on; lintian (when installed) reports neither errors nor warnings.
#   check_package.sh install BUILD_DIR SOURCE_DIR
#     `apt-get install ./planar-converters_*.deb` as a user does it, then the installed
#     programs, MIME types, thumbnailer and Python plug-in are used, then `apt-get remove`
#     must take them all away. It changes the machine, so it runs only as root and only when
#     asked: CI=true or PLANAR_TEST_PACKAGE_INSTALL=1, and never over an installed
#     planar-converters.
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
    [[ $(dpkg-query -W -f='${Status}' planar-converters 2>/dev/null) != *" installed" ]] ||
      skip "planar-converters is installed already"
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

  # Each library that a binary of the main package needs is in the package or comes from a
  # package it depends on.
  local unpacked=$work/unpacked depends needed library owner
  mkdir "$unpacked"
  dpkg-deb -x "$main" "$unpacked"
  depends=" $(dpkg-deb -f "$main" Depends | sed 's/([^)]*)//g; s/[,|]/ /g') "
  while IFS= read -r binary; do
    for needed in $(readelf -d "$binary" 2>/dev/null | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
      [ -n "$(find "$unpacked" -name "$needed")" ] && continue
      library=$(ldconfig -p | awk -v n="$needed" '$1 == n {print $NF; exit}')
      [ -n "$library" ] || { fail "${binary#$unpacked}: $needed is not on this machine"; continue; }
      owner=$(dpkg-query -S "$(readlink -f "$library")" 2>/dev/null | head -n 1 | cut -d: -f1)
      [ -n "$owner" ] || owner=$(dpkg-query -S "$library" 2>/dev/null | head -n 1 | cut -d: -f1)
      [[ $depends == *" $owner "* ]] ||
        fail "${binary#$unpacked} needs $needed of $owner; the package depends on:$depends"
    done
  done < <(find "$unpacked" -type f -exec sh -c 'head -c 4 "$1" | grep -q ELF' _ {} \; -print)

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

check_install() {
  local log=$work/apt.log run=$work/run
  mkdir "$run"
  cp "$source"/examples/testcard.* "$run/"
  if ! (cd "$work/out" && DEBIAN_FRONTEND=noninteractive apt-get install -y "./${main##*/}") \
      >"$log" 2>&1; then
    cat "$log"
    echo "FAIL: apt-get install ./${main##*/}"
    exit 1
  fi
  echo "installed ${main##*/}"
  # Whatever happens below, the machine is left as it was.
  trap 'DEBIAN_FRONTEND=noninteractive apt-get purge -y planar-converters >/dev/null 2>&1;
        rm -rf "$work"' EXIT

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

  if ! DEBIAN_FRONTEND=noninteractive apt-get remove -y planar-converters >"$log" 2>&1; then
    cat "$log"
    fail "apt-get remove planar-converters"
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
  DEBIAN_FRONTEND=noninteractive apt-get purge -y planar-converters >/dev/null 2>&1 ||
    fail "apt-get purge planar-converters"
  trap 'rm -rf "$work"' EXIT
  echo "removed planar-converters"
}

check_$check
finish
