#!/usr/bin/env bash
# Cross-builds the libraries that planar.exe needs and Debian has no MinGW build of, from
# Debian's own source packages, into a prefix inside the build folder:
#   build-deps.sh DEPS_DIR
# DEPS_DIR/apt holds an apt configuration of its own (a deb-src entry for the archive this
# machine installs from, its package lists and cache), so the machine's apt setup is read for
# nothing and changed in nothing. Each library is built once: its stamp in DEPS_DIR/stamps
# holds the recipe it was built by, and a second run skips it unless the recipe changed.
# zlib is Debian's libz-mingw-w64-dev.
set -euo pipefail
deps=$(mkdir -p "$1" && cd "$1" && pwd)
triplet=x86_64-w64-mingw32
prefix=$deps/prefix
jobs=${DEPS_JOBS:-6}
here=$(cd "$(dirname "$0")" && pwd)
toolchain=$here/../cmake/mingw-w64-x86_64.cmake
mkdir -p "$deps/stamps" "$deps/src" "$prefix/lib" "$prefix/include"
log=$deps/build.log

# The packages, and the sources of this build: the same archive and suites as the machine's.
packages=(libdeflate libpng1.6 bzip2 xz-utils libzstd libarchive)
apt_dir=$deps/apt
apt_options=(
  -o "Dir::Etc::sourcelist=$apt_dir/sources.list"
  -o "Dir::Etc::sourceparts=$apt_dir/sources.list.d"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o "Debug::NoLocking=1"
  -o "APT::Sandbox::User=root"
  -q)

fetch() {
  if [ -f "$deps/stamps/sources" ]; then return; fi
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  : >"$apt_dir/sources.list"
  cat >"$apt_dir/sources.list.d/debian-src.sources" <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  echo "windows deps: fetching Debian sources: ${packages[*]}"
  apt-get "${apt_options[@]}" update >>"$log" 2>&1
  rm -rf "$deps/src" && mkdir -p "$deps/src"
  # The newest version of each; where the mirror does not have it (a security update it has
  # not taken yet), the one of the release itself.
  local package
  for package in "${packages[@]}"; do
    (cd "$deps/src" && { apt-get "${apt_options[@]}" source "$package" ||
      apt-get "${apt_options[@]}" source "$package/bookworm"; }) >>"$log" 2>&1 || {
      echo "windows deps: apt-get source $package failed; the end of $log:" >&2
      tail -n 20 "$log" >&2
      exit 1
    }
  done
  touch "$deps/stamps/sources"
}

# The unpacked source folder of a package: PACKAGE-VERSION beside its .dsc.
source_dir() {
  local dsc
  dsc=$(ls "$deps/src/$1"_*.dsc | head -n 1)
  local version=${dsc##*/$1_}; version=${version%.dsc}; version=${version#*:}
  echo "$deps/src/$1-${version%-*}"
}

cmake_configure() { # NAME SOURCE_DIR CMAKE_OPTIONS...
  local name=$1 src=$2; shift 2
  rm -rf "$deps/build/$name"
  cmake -S "$src" -B "$deps/build/$name" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_FIND_ROOT_PATH="$prefix" -DCMAKE_PREFIX_PATH="$prefix" -DBUILD_SHARED_LIBS=OFF "$@"
}
cmake_build() { # NAME SOURCE_DIR CMAKE_OPTIONS...
  cmake_configure "$@"
  cmake --build "$deps/build/$1" -j "$jobs"
  cmake --install "$deps/build/$1"
}

build() { # NAME: builds one library unless its stamp says it was built by the same recipe
  local name=$1 src recipe
  recipe=$(declare -f "build_$name" cmake_configure cmake_build | md5sum)
  [ "$(cat "$deps/stamps/$name" 2>/dev/null)" = "$recipe" ] && return
  echo "windows deps: building $name"
  src=$(source_dir "$name")
  # Not in a condition, where the shell would ignore set -e inside.
  local status=0
  set +e
  (set -e; "build_$name" "$src") >>"$log" 2>&1
  status=$?
  set -e
  [ "$status" -eq 0 ] || {
    echo "windows deps: building $name failed; the end of $log:" >&2
    tail -n 30 "$log" >&2
    exit 1
  }
  echo "$recipe" >"$deps/stamps/$name"
}

cc="$triplet-gcc-posix"
# A pkg-config file for a library whose own build writes none: NAME VERSION LIBS.
pkg_config_file() {
  mkdir -p "$prefix/lib/pkgconfig"
  cat >"$prefix/lib/pkgconfig/$1.pc" <<PC
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: $1
Description: $1, cross-built from Debian's source package
Version: $2
Cflags: -I\${includedir}
Libs: -L\${libdir} $3
PC
}
build_libdeflate() {
  # Its Makefile names the static library libdeflatestatic.lib for MinGW; the suffix of every
  # other system keeps the name the linker looks for.
  make -C "$1" -j "$jobs" libdeflate.a CC="$cc" AR="$triplet-ar" STATIC_LIB_SUFFIX=.a
  cp "$1/libdeflate.a" "$prefix/lib/"
  cp "$1/libdeflate.h" "$prefix/include/"
  pkg_config_file libdeflate "$(sed -n 's/^#define LIBDEFLATE_VERSION_STRING[^"]*"\(.*\)"/\1/p' "$1/libdeflate.h")" -ldeflate
}
build_libpng1.6() {
  cmake_build libpng "$1" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
    -DZLIB_ROOT=/usr/$triplet
}
build_bzip2() {
  make -C "$1" -j "$jobs" libbz2.a CC="$cc" AR="$triplet-ar" RANLIB="$triplet-ranlib"
  cp "$1/libbz2.a" "$prefix/lib/"
  cp "$1/bzlib.h" "$prefix/include/"
}
build_xz-utils() {
  mkdir -p "$deps/build/xz" && cd "$deps/build/xz"
  "$1/configure" --host=$triplet --prefix="$prefix" CC="$cc" --enable-static --disable-shared \
    --disable-xz --disable-xzdec --disable-lzmadec --disable-lzmainfo --disable-lzma-links \
    --disable-scripts --disable-doc --disable-nls
  make -j "$jobs" -C src/liblzma install
}
build_libzstd() {
  make -C "$1/lib" -j "$jobs" libzstd.a CC="$cc" AR="$triplet-ar" ZSTD_LEGACY_SUPPORT=0 \
    ZSTD_MULTITHREAD_SUPPORT=0
  cp "$1/lib/libzstd.a" "$prefix/lib/"
  cp "$1/lib/zstd.h" "$1/lib/zstd_errors.h" "$1/lib/zdict.h" "$prefix/include/"
}
# libarchive with the compressors its formats need. Without a cryptography library (its
# Windows one, CNG, does not build with MinGW-w64 here) encrypted zip members cannot be read.
build_libarchive() {
  cmake_configure libarchive "$1" -DENABLE_TEST=OFF -DENABLE_TAR=OFF -DENABLE_CPIO=OFF \
    -DENABLE_CAT=OFF -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF \
    -DENABLE_LIBB2=OFF -DENABLE_LZ4=OFF -DENABLE_LZO=OFF -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF \
    -DENABLE_PCREPOSIX=OFF -DPOSIX_REGEX_LIB=NONE -DENABLE_CNG=OFF \
    -DENABLE_ACL=OFF -DENABLE_XATTR=OFF -DENABLE_ICONV=OFF -DENABLE_ZLIB=ON -DENABLE_BZip2=ON \
    -DENABLE_LZMA=ON -DENABLE_ZSTD=ON -DZLIB_ROOT=/usr/$triplet \
    -DZLIB_LIBRARY=/usr/$triplet/lib/libz.a
  # The static library only: nothing here uses its DLL. Found as zlib's static library, zlib is
  # called directly rather than through its DLL's imports.
  cmake --build "$deps/build/libarchive" -j "$jobs" --target archive_static
  cp "$deps/build/libarchive/libarchive/libarchive_static.a" "$prefix/lib/libarchive.a"
  cp "$1/libarchive/archive.h" "$1/libarchive/archive_entry.h" "$prefix/include/"
  pkg_config_file libarchive "$(sed -n 's/^#define[[:space:]]*ARCHIVE_VERSION_ONLY_STRING[[:space:]]*"\(.*\)"/\1/p' \
    "$1/libarchive/archive.h")" "-larchive -lz -lbz2 -llzma -lzstd"
  sed -i 's/^Cflags: .*/& -DLIBARCHIVE_STATIC/' "$prefix/lib/pkgconfig/libarchive.pc"
}

fetch
for package in "${packages[@]}"; do build "$package"; done
echo "windows deps: ready in $prefix"
