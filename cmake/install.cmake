# Install: the filter, tgaconv and its man page, the host headers, and the
# files that let a host find them (pkg-config module tga-filter, CMake
# package TgaFilter), in components for the Debian package:
#   filter   duzod_uvi.so in TGA_INSTALL_FILTERDIR
#   standins the stand-in host libraries beside it; installed only when
#            asked (TGA_INSTALL_STANDINS, or --component standins), since a
#            real host brings its own; the filter finds them through $ORIGIN
#   tools    tgaconv and tgaconv(1)
#   dev      the headers, tga-filter.pc and the CMake package, tga_read(3)
#   doc      /usr/share/doc/tga-filter: guides, examples, copyright, changelog
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
option(TGA_INSTALL_STANDINS "Install the stand-in host libraries beside the filter" OFF)

install(TARGETS duzod_uvi LIBRARY DESTINATION ${TGA_INSTALL_FILTERDIR} COMPONENT filter)
if(TGA_INSTALL_STANDINS)
  set(tga_standins_optional)
else()
  set(tga_standins_optional EXCLUDE_FROM_ALL)
endif()
install(TARGETS reriz_ozod qd_ut LIBRARY DESTINATION ${TGA_INSTALL_FILTERDIR}
        COMPONENT standins ${tga_standins_optional})

if(TARGET tgaconv)
  install(TARGETS tgaconv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endif()

install(DIRECTORY ${PROJECT_SOURCE_DIR}/host/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tga-filter/host
        COMPONENT dev FILES_MATCHING PATTERN "*.h")

# libtga-read: the library with the filter (its soname link too), the
# linker's libtga-read.so and tga_read.h (beside the host headers) for
# building against it.
install(TARGETS tga_read EXPORT TgaFilterTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT filter NAMELINK_COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/read/tga_read.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tga-filter COMPONENT dev)

# CMake package: find_package(TgaFilter CONFIG) gives TgaFilter::host (the
# headers), TgaFilter::read (libtga-read) and TgaFilter_FILTER (the filter's path). Paths are relative to
# the package's own folder, so an installed tree may move.
set(TGA_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/TgaFilter)
install(TARGETS tga_filter_host EXPORT TgaFilterTargets COMPONENT dev)
install(EXPORT TgaFilterTargets NAMESPACE TgaFilter:: DESTINATION ${TGA_CMAKE_PACKAGE_DIR} COMPONENT dev)
set(TGA_FILTER_FILE_NAME duzod_uvi${CMAKE_SHARED_LIBRARY_SUFFIX})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/TgaFilterConfig.cmake.in
  ${PROJECT_BINARY_DIR}/install/TgaFilterConfig.cmake
  INSTALL_DESTINATION ${TGA_CMAKE_PACKAGE_DIR}
  PATH_VARS TGA_INSTALL_FILTERDIR CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/install/TgaFilterConfigVersion.cmake
  COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${PROJECT_BINARY_DIR}/install/TgaFilterConfig.cmake
              ${PROJECT_BINARY_DIR}/install/TgaFilterConfigVersion.cmake
        DESTINATION ${TGA_CMAKE_PACKAGE_DIR} COMPONENT dev)

# pkg-config module: written at install time, so that it names the prefix
# installed into (cpack installs into another prefix than the build's).
# tga-filter (the host headers) and tga-read (the library).
foreach(tga_pc_name tga-filter tga-read)
  set(tga_pc_template ${PROJECT_SOURCE_DIR}/cmake/${tga_pc_name}.pc.in)
  set(tga_pc_file ${PROJECT_BINARY_DIR}/install/${tga_pc_name}.pc)
  install(CODE "
    set(TGA_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(TGA_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
    set(TGA_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
    set(TGA_PC_FILTERDIR \"${TGA_INSTALL_FILTERDIR}\")
    set(TGA_PC_VERSION \"${PROJECT_VERSION}\")
    configure_file(\"${tga_pc_template}\" \"${tga_pc_file}\" @ONLY)
  " COMPONENT dev)
  install(FILES ${tga_pc_file} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
endforeach()

# What a Debian user finds in /usr/share/doc/tga-filter (component doc):
# the README, the guides, the examples, the machine-readable copyright file
# and the packaging changelog, gzipped as Debian asks. Man pages go gzipped
# too; gzip -n leaves out the name and time, so the same sources give the
# same bytes.
set(TGA_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/tga-filter)
set(TGA_DEBIAN_RELEASE 1)
set(TGA_DEBIAN_VERSION ${PROJECT_VERSION}-${TGA_DEBIAN_RELEASE})
find_program(TGA_GZIP gzip REQUIRED)
set(tga_gzipped)
# tga_gzip(SOURCE OUTPUT): OUTPUT is SOURCE gzipped, made by the build.
function(tga_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND sh -c "\"$1\" -n -9 -c \"$2\" > \"$3\"" gzip ${TGA_GZIP} ${source} ${output}
    DEPENDS ${source}
    COMMENT "Compressing ${output}"
    VERBATIM)
  set(tga_gzipped ${tga_gzipped} ${output} PARENT_SCOPE)
endfunction()

set(tga_doc_build ${PROJECT_BINARY_DIR}/doc)
file(MAKE_DIRECTORY ${tga_doc_build})
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.Debian.in ${tga_doc_build}/changelog.Debian @ONLY)
tga_gzip(${tga_doc_build}/changelog.Debian ${tga_doc_build}/changelog.Debian.gz)
install(FILES ${tga_doc_build}/changelog.Debian.gz ${PROJECT_SOURCE_DIR}/packaging/copyright
              ${PROJECT_SOURCE_DIR}/README.md
              ${PROJECT_SOURCE_DIR}/docs/host-guide.md
              ${PROJECT_SOURCE_DIR}/docs/library-guide.md
              ${PROJECT_SOURCE_DIR}/docs/batch.md
        DESTINATION ${TGA_INSTALL_DOCDIR} COMPONENT doc)
install(FILES ${PROJECT_SOURCE_DIR}/examples/tga_host.c
        DESTINATION ${TGA_INSTALL_DOCDIR}/examples COMPONENT doc)

tga_gzip(${PROJECT_SOURCE_DIR}/docs/tga_read.3 ${tga_doc_build}/tga_read.3.gz)
install(FILES ${tga_doc_build}/tga_read.3.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT dev)
if(TARGET tgaconv_man)
  tga_gzip(${TGACONV_MAN_PAGE} ${tga_doc_build}/tgaconv.1.gz)
  install(FILES ${tga_doc_build}/tgaconv.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
endif()
add_custom_target(tga_gzipped_docs ALL DEPENDS ${tga_gzipped})

# The Python module tga_read (component python), where Debian's python3
# looks: lib/python3/dist-packages of the prefix. _install.py names the
# library relative to the module's folder, so that an installed tree finds
# its own library wherever it lies.
if(TARGET tga_read)
  set(TGA_INSTALL_PYTHONDIR lib/python3/dist-packages)
  file(RELATIVE_PATH tga_python_to_lib /prefix/${TGA_INSTALL_PYTHONDIR}/tga_read /prefix/${CMAKE_INSTALL_LIBDIR})
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/install/python/_install.py CONTENT
"# Written by the install: where libtga-read lies, from this folder.
LIBRARY = \"${tga_python_to_lib}/$<TARGET_SONAME_FILE_NAME:tga_read>\"
")
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/tga_read DESTINATION ${TGA_INSTALL_PYTHONDIR}
          COMPONENT python FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)
  install(FILES ${PROJECT_BINARY_DIR}/install/python/_install.py DESTINATION ${TGA_INSTALL_PYTHONDIR}/tga_read
          COMPONENT python)
  install(FILES ${PROJECT_SOURCE_DIR}/examples/tga_read_file.c ${PROJECT_SOURCE_DIR}/examples/tga_stream.c
          DESTINATION ${TGA_INSTALL_DOCDIR}/examples COMPONENT doc)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/examples/installed/CMakeLists.txt
        DESTINATION ${TGA_INSTALL_DOCDIR}/examples/installed COMPONENT doc)
