# The Debian package: cpack -G DEB (in a build folder configured with
# -DCMAKE_INSTALL_PREFIX=/usr, so that the library folder is Debian's
# lib/x86_64-linux-gnu) makes one package tga-filter with the filter, the
# stand-in host libraries beside it in its folder (off the loader's search
# path, so that nothing else picks them up), libtga-read.so.1, tgaconv, the
# man pages (gzipped), the headers, tga-filter.pc, tga-read.pc, the CMake
# package, the Python module tga_read, and /usr/share/doc/tga-filter (guides,
# examples, copyright, changelog.Debian.gz). The stand-ins go in whatever
# TGA_INSTALL_STANDINS says: without them the packaged tgaconv could not load
# the filter, and a real host loads the filter from its own folder with its
# own libraries.
#
# lintian's warnings left, on purpose:
#   maintscript-calls-ldconfig      CPack's own postinst/postrm for a library
#                                   under /usr/lib; harmless beside dpkg's trigger
#   initial-upload-closes-no-bugs   there is no bug to close
#   package-name-doesnt-match-sonames, link-to-shared-library-in-wrong-package
#                                   one package holds the library, its .so link
#                                   and the tools, by design
set(CPACK_PACKAGE_NAME tga-filter)
set(CPACK_PACKAGE_VENDOR "tga-filter developers")
set(CPACK_PACKAGE_CONTACT "tga-filter developers <tga-filter@users.noreply.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "TGA import filter for a document-conversion host, and tgaconv")
set(CPACK_PACKAGE_DESCRIPTION "duzod_uvi.so decodes TARGA images (types 1, 2, 3, 9, 10, 11) for a host that
loads it at run time; tgaconv converts TGA files to PNG or PGM/PPM through it.
libtga-read gives C, C++ and Python (module tga_read, with a Pillow plugin)
the pictures as RGBA, RGB, grey or palette rows, upright.
The stand-in host libraries are packaged beside the filter for tgaconv.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Not a native package: the version has a Debian revision, and the packaging
# changelog is changelog.Debian.gz (cmake/install.cmake).
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TGA_DEBIAN_RELEASE})
# Installed programs and libraries carry no debugging sections.
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_COMPONENTS_ALL filter standins tools dev doc python)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
# dpkg-shlibdeps names the system packages; the host libraries are ours.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${TGA_LIB_DIR})
# The Python module wants python3, and Pillow for images and its plugin.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3, python3-pil")
# libtga-read.so.1 in the shlibs file, for packages built against it.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# dpkg runs ldconfig once for all packages through its trigger.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/prerm ${PROJECT_SOURCE_DIR}/packaging/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
