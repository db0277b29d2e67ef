# The Debian package: cpack -G DEB (in the build folder) makes one package
# tga-filter with the filter, the stand-in host libraries beside it in its
# folder (lib/tga-filter, off the loader's search path, so that nothing else
# picks them up), tgaconv and its man page, the headers, tga-filter.pc and
# the CMake package. The stand-ins go in whatever TGA_INSTALL_STANDINS says:
# without them the packaged tgaconv could not load the filter, and a real
# host loads the filter from its own folder with its own libraries.
set(CPACK_PACKAGE_NAME tga-filter)
set(CPACK_PACKAGE_VENDOR "tga-filter developers")
set(CPACK_PACKAGE_CONTACT "tga-filter developers <tga-filter@users.noreply.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "TGA import filter for a document-conversion host, and tgaconv")
set(CPACK_PACKAGE_DESCRIPTION "duzod_uvi.so decodes TARGA images (types 1, 2, 3, 9, 10, 11) for a host that
loads it at run time; tgaconv converts TGA files to PNG or PGM/PPM through it.
The stand-in host libraries are packaged beside the filter for tgaconv.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Not a native package: the version has a Debian revision, and the packaging
# changelog is changelog.Debian.gz (cmake/install.cmake).
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TGA_DEBIAN_RELEASE})
# Installed programs and libraries carry no debugging sections.
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_COMPONENTS_ALL filter standins tools dev doc)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
# dpkg-shlibdeps names the system packages; the host libraries are ours.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${TGA_LIB_DIR})
include(CPack)
