# The Debian packages of what this build installs: `cpack -G DEB` in the build folder writes
# planar-converters_<version>_<architecture>.deb and one package for each other install
# component that installs anything.
#
# Included at the end of the top-level CMakeLists.txt, after every folder has made its
# install() calls: whatever is installed goes into a package, so a new program, library or
# data file needs only its own install() line. Installs without a COMPONENT land in `runtime`
# (the package planar-converters); COMPONENT development sends a header or pkg-config file to
# planar-converters-dev, and each image loader has a component and a package of its own
# (pixbuf, qt5, qt6), as has the GIMP plug-in (gimp), so that the tools install without GTK,
# Qt or GIMP.
include(GNUInstallDirs)

# Every install component is one binary package, declared here by planar_package():
#   planar_package(COMPONENT PACKAGE SUMMARY text [SECTION section] [DEPENDS depends...]
#                  DESCRIPTION text)
# A new package needs only such a line and the install(... COMPONENT <component>) of its
# files; every package gets the copyright file and the changelog. An install component that
# no line declares stops the configure. The description is wrapped to Debian's width.
set(package_components)
set(package_names)
macro(planar_package component package)
  cmake_parse_arguments(planar_package "" "SUMMARY;SECTION;DESCRIPTION" "DEPENDS" ${ARGN})
  string(TOUPPER ${component} package_upper)
  list(APPEND package_components ${component})
  list(APPEND package_names ${package})
  set(CPACK_DEBIAN_${package_upper}_PACKAGE_NAME ${package})
  set(CPACK_DEBIAN_${package_upper}_FILE_NAME DEB-DEFAULT)
  if(planar_package_SECTION)
    set(CPACK_DEBIAN_${package_upper}_PACKAGE_SECTION ${planar_package_SECTION})
  endif()
  if(planar_package_DEPENDS)
    list(JOIN planar_package_DEPENDS ", " CPACK_DEBIAN_${package_upper}_PACKAGE_DEPENDS)
  endif()
  # The first line is the summary.
  wrap_words("${planar_package_DESCRIPTION}" 78 package_wrapped)
  set(CPACK_DEBIAN_${package_upper}_DESCRIPTION "${planar_package_SUMMARY}\n${package_wrapped}")
endmacro()

# The description says what this build holds, in lines short enough for Debian (no
# semicolons: they would split the words as a list).
function(wrap_words text width out)
  string(REPLACE " " ";" words "${text}")
  set(wrapped "")
  set(line "")
  foreach(word IN LISTS words)
    string(LENGTH "${line} ${word}" length)
    if(line STREQUAL "")
      set(line "${word}")
    elseif(length GREATER width)
      string(APPEND wrapped "${line}\n")
      set(line "${word}")
    else()
      string(APPEND line " ${word}")
    endif()
  endforeach()
  set(${out} "${wrapped}${line}" PARENT_SCOPE)
endfunction()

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
set(package_text "Small command-line programs that convert 16-colour planar pictures of \
640 x 400 or 640 x 200 pixels (VHP, MAKI, KTY and BLK) into files that today's tools read, \
and each has a manual page. Programs: ${packaged_programs}.")
if(TARGET libplanar)
  string(APPEND package_text " The shared library libplanar decodes the four formats from memory")
  if(planar_python_module)
    string(APPEND package_text ", and a Pillow plug-in (planar_pillow) opens them in Python")
  endif()
  string(APPEND package_text ".")
endif()
if(planar_desktop_files)
  string(APPEND package_text " The desktop knows their MIME types")
  if(TARGET planar)
    string(APPEND package_text " and shows thumbnails of them")
  endif()
  string(APPEND package_text ".")
endif()

# Library users' and the desktop hosts' packages: each depends on the one that holds the
# library (the shlibs file dpkg-shlibdeps would read is made only as that package is built).
set(library_depends "planar-converters (>= ${PROJECT_VERSION})")
planar_package(runtime planar-converters
  SUMMARY "converters of 16-colour planar pictures"
  DESCRIPTION "${package_text}")
planar_package(development planar-converters-dev
  SUMMARY "converters of 16-colour planar pictures"
  SECTION libdevel
  DEPENDS "planar-converters (= ${PROJECT_VERSION})"
  DESCRIPTION "Development files of libplanar: the C header and the pkg-config file of \
libplanar, which decodes 16-colour planar pictures (VHP, MAKI, KTY and BLK) from memory.")
planar_package(pixbuf planar-converters-gdk-pixbuf
  SUMMARY "gdk-pixbuf loaders of 16-colour planar pictures"
  DEPENDS "${library_depends}"
  DESCRIPTION "Loader modules that let every program that reads images through gdk-pixbuf \
(GTK image viewers, the GTK file chooser, thumbnailers) open VHP, MAKI, KTY and BLK \
pictures, decoded by libplanar. Pictures of 640 x 200 pixels are shown with every row twice, \
in their true shape.")
foreach(version 5 6)
  planar_package(qt${version} planar-converters-qt${version}
    SUMMARY "Qt ${version} image plug-in for 16-colour planar pictures"
    DEPENDS "${library_depends}"
    DESCRIPTION "An image-format plug-in that lets every Qt ${version} program that reads \
images through Qt (image viewers, photo browsers, paint programs) open VHP, MAKI, KTY and \
BLK pictures, decoded by libplanar, as 16-colour indexed images. Pictures of 640 x 200 \
pixels are shown with every row twice, in their true shape.")
endforeach()
# The GIMP plug-in's libraries come from libgimp2.0, which does not bring GIMP itself.
planar_package(gimp planar-converters-gimp
  SUMMARY "GIMP plug-in for 16-colour planar pictures"
  DEPENDS "${library_depends}" "gimp (>= 2.10)"
  DESCRIPTION "A file plug-in that lets GIMP 2.10 open VHP, MAKI, KTY and BLK pictures as indexed images of 16 colours, and export indexed images of at most 16 colours in those formats with the checks of what each format holds that planar convert makes, from the menus and from scripts (gimp-console -b) alike. All decoding and encoding is libplanar's.")

# The packages of this build: those whose components install anything.
get_cmake_property(installed_components COMPONENTS)
list(REMOVE_DUPLICATES installed_components)
set(built_components)
set(built_packages)
foreach(component ${installed_components})
  list(FIND package_components ${component} index)
  if(index LESS 0)
    message(FATAL_ERROR "install component '${component}' has no package: declare it with "
                        "planar_package() in cmake/Package.cmake")
  endif()
  list(GET package_names ${index} name)
  list(APPEND built_components ${component})
  list(APPEND built_packages ${name})
endforeach()

# Documents every package carries: the copyright file in Debian's machine-readable format,
# its licence text taken from LICENSE, and the changelog, compressed as Debian ships it.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE licence_lines)
set(licence_body "")
set(in_body FALSE)
foreach(line IN LISTS licence_lines)
  if(in_body)
    if(line STREQUAL "")
      string(APPEND licence_body " .\n")
    else()
      string(APPEND licence_body " ${line}\n")
    endif()
  elseif(line MATCHES "^Copyright \\(c\\) (.*)$")
    set(licence_holder "${CMAKE_MATCH_1}")
    set(in_body TRUE)
  endif()
endforeach()
# The body starts after the blank line that follows the copyright line.
string(REGEX REPLACE "^ \\.\n" "" licence_body "${licence_body}")
set(copyright_file ${PROJECT_BINARY_DIR}/package/copyright)
file(WRITE ${copyright_file}
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: planar-converters\n"
  "\n"
  "Files: *\n"
  "Copyright: ${licence_holder}\n"
  "License: Expat\n"
  "${licence_body}")

file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^planar-converters \\(${PROJECT_VERSION}\\) ")
  message(WARNING "packaging/changelog does not start with version ${PROJECT_VERSION}")
endif()
set(changelog_file ${PROJECT_SOURCE_DIR}/packaging/changelog)
find_program(GZIP_PROGRAM gzip)
if(GZIP_PROGRAM)
  # -n keeps the name and time out of the archive, so the package is the same on every build.
  set(packed_changelog ${PROJECT_BINARY_DIR}/package/changelog.gz)
  add_custom_command(OUTPUT ${packed_changelog}
    COMMAND ${GZIP_PROGRAM} -9 -n -c ${changelog_file} > ${packed_changelog}
    DEPENDS ${changelog_file})
  add_custom_target(package_changelog ALL DEPENDS ${packed_changelog})
  set(changelog_file ${packed_changelog})
endif()

foreach(component name IN ZIP_LISTS built_components built_packages)
  install(FILES ${copyright_file} ${changelog_file}
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${name} COMPONENT ${component})
endforeach()

# What lintian says of this package that is as intended; each line explained.
set(overrides "")
# A program linked as a static position-independent executable is an ELF object of the
# shared kind with no interpreter and no needed libraries, which lintian takes for a shared
# library built without its prerequisites.
foreach(program rondix tesmar gavrel murket planar)
  if(TARGET ${program})
    get_target_property(link_options ${program} LINK_OPTIONS)
    if(link_options AND "-static-pie" IN_LIST link_options)
      string(APPEND overrides "# ${program} is a static position-independent executable.\n"
        "planar-converters: shared-library-lacks-prerequisites [usr/${CMAKE_INSTALL_BINDIR}/${program}]\n")
    endif()
    # planar reads PNG through libpng and zlib, linked in from Debian's own static libraries
    # (libpng-dev, zlib1g-dev) so that it stays one static program.
    if(program STREQUAL "planar" AND link_options AND
       ("-static-pie" IN_LIST link_options OR "-static" IN_LIST link_options))
      string(APPEND overrides "# planar links Debian's static libpng and zlib.\n"
        "planar-converters: embedded-library libpng [usr/${CMAKE_INSTALL_BINDIR}/planar]\n"
        "planar-converters: embedded-library zlib [usr/${CMAKE_INSTALL_BINDIR}/planar]\n")
      # And libarchive with what it needs, bzip2 among them (tool/CMakeLists.txt).
      get_property(archive_embedded GLOBAL PROPERTY PLANAR_LIBARCHIVE_STATIC)
      if(archive_embedded)
        string(APPEND overrides "# planar links Debian's static libarchive, and bzip2 for it.\n"
          "planar-converters: embedded-library bzip2 [usr/${CMAKE_INSTALL_BINDIR}/planar]\n")
      endif()
    endif()
  endif()
endforeach()
if(TARGET libplanar)
  # The library travels with the programs and the Python plug-in that load it, so that one
  # package installs everything. CPack's own maintainer scripts call ldconfig after the
  # library is installed and removed; the ldconfig trigger below does the same the way
  # Debian does it today.
  string(APPEND overrides
    "# libplanar ships in one package with the tools that use it.\n"
    "planar-converters: package-name-doesnt-match-sonames *\n"
    "# CPack's maintainer scripts call ldconfig, besides the trigger.\n"
    "planar-converters: maintscript-calls-ldconfig *\n")
  file(WRITE ${PROJECT_BINARY_DIR}/package/triggers "activate-noawait ldconfig\n")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/package/triggers)
endif()
if(overrides)
  file(WRITE ${PROJECT_BINARY_DIR}/package/lintian-overrides "${overrides}")
  install(FILES ${PROJECT_BINARY_DIR}/package/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME planar-converters
    COMPONENT runtime)
endif()

set(CPACK_PACKAGE_NAME planar-converters)
set(CPACK_PACKAGE_VENDOR "The planar authors")
set(CPACK_PACKAGE_CONTACT "planar-converters maintainers <maintainers@planar-converters.example>")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

# One package per install component, named as above.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${built_components})

# The dependencies are read from the binaries themselves (dpkg-shlibdeps). A shared library in
# the package gets a shlibs file and the ldconfig trigger, and the package's own binaries may
# link it without a dependency on themselves.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/lib)

# The Python plug-in is a module, not a binary, so no tool reads its needs: the interpreter
# and Pillow, whose package is the one that holds the PIL module Debian's python3 imports.
# They are recommended, not required: the converters run without them.
if(planar_python_module)
  set(python_recommends python3)
  execute_process(
    COMMAND /usr/bin/python3 -c "import PIL; print(PIL.__file__)"
    OUTPUT_VARIABLE pil_file OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE status)
  if(status EQUAL 0)
    execute_process(COMMAND dpkg-query -S ${pil_file}
      OUTPUT_VARIABLE pil_owner ERROR_QUIET RESULT_VARIABLE status)
    if(status EQUAL 0 AND pil_owner MATCHES "^([^:, ]+)")
      list(APPEND python_recommends ${CMAKE_MATCH_1})
    endif()
  endif()
  if(NOT python_recommends MATCHES ";")
    message(STATUS "no Debian package of Pillow found: the package recommends only python3")
  endif()
  list(JOIN python_recommends ", " CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS)
endif()
include(CPack)
