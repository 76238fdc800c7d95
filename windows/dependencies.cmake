# libdeflate, libpng and libarchive (with bzip2, xz and zstd for libarchive's formats) for
# Windows, cross-built from Debian's source packages into a prefix inside the build folder by
# build-deps.sh, once: the script skips what it has built before. zlib is Debian's own MinGW
# build (libz-mingw-w64-dev).
set(WINDOWS_DEPS_DIR ${CMAKE_BINARY_DIR}/deps)
set(WINDOWS_DEPS_PREFIX ${WINDOWS_DEPS_DIR}/prefix)
execute_process(
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/build-deps.sh ${WINDOWS_DEPS_DIR}
  RESULT_VARIABLE deps_status)
if(NOT deps_status EQUAL 0)
  message(FATAL_ERROR "The Windows libraries could not be built (see ${WINDOWS_DEPS_DIR}/build.log)")
endif()
# Found there first, then in the MinGW sysroot; pkg-config reads only their .pc files, never
# the machine's.
list(PREPEND CMAKE_FIND_ROOT_PATH ${WINDOWS_DEPS_PREFIX})
list(PREPEND CMAKE_PREFIX_PATH ${WINDOWS_DEPS_PREFIX})
set(ENV{PKG_CONFIG_LIBDIR} "${WINDOWS_DEPS_PREFIX}/lib/pkgconfig:/usr/x86_64-w64-mingw32/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
