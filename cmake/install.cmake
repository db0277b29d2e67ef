# Install: the filter, tgaconv and its man page, the host headers, and the
# files that let a host find them (pkg-config module tga-filter, CMake
# package TgaFilter), in components for the Debian package:
#   filter   duzod_uvi.so in TGA_INSTALL_FILTERDIR
#   standins the stand-in host libraries beside it; installed only when
#            asked (TGA_INSTALL_STANDINS, or --component standins), since a
#            real host brings its own; the filter finds them through $ORIGIN
#   tools    tgaconv and tgaconv(1)
#   dev      the headers, tga-filter.pc and the CMake package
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
if(TARGET tgaconv_man)
  install(FILES ${TGACONV_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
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
