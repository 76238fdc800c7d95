# The Debian package of the programs built here and their manual pages: `cpack -G DEB` in
# the build folder writes planar-converters_<version>_<architecture>.deb.
set(packaged_programs)
foreach(pair rondix:VHP tesmar:MAKI gavrel:KTY murket:BLK)
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 program)
  list(GET pair 1 format)
  if(TARGET ${program})
    list(APPEND packaged_programs "${program} (${format})")
  endif()
endforeach()
if(TARGET planar)
  list(APPEND packaged_programs "planar (all four, to PNG as well, whole folders at once)")
endif()
list(JOIN packaged_programs ", " packaged_programs)

set(CPACK_PACKAGE_NAME planar-converters)
set(CPACK_PACKAGE_VENDOR "planar-converters project")
set(CPACK_PACKAGE_CONTACT "planar-converters maintainers <maintainers@planar-converters.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "converters of 16-colour planar pictures to DJP, BMP and PMT")
set(CPACK_PACKAGE_DESCRIPTION "Small command-line programs that convert 16-colour planar pictures of
640 x 400 or 640 x 200 pixels into DJP, BMP or PMT files, one program for
each input format; each has a manual page.
Programs: ${packaged_programs}.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies (the C library) are read from the programs themselves.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
