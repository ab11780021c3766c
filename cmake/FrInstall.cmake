# Installation and the Debian package.
#
# `cmake --install` puts the tool, the headers that a native caller of the
# engine needs, the manual page, the completion and the documents in the
# GNUInstallDirs places, and the plug-in module and the shared Win32 layer,
# which have no versioned names, in the program's own folder LIBDIR/defringe
# (FR_INSTALL_PRIVATE_LIBDIR). Run paths are relative ($ORIGIN), so an
# installed tree works from any prefix and never reaches back into the build
# folder.
# `cpack -G DEB` (or `cmake --build --preset default --target package`)
# makes defringe_VERSION_ARCH.deb from the same rules.
if(WIN32 OR NOT TARGET defringe)
  return()
endif()

set_target_properties(defringe PROPERTIES INSTALL_RPATH "$ORIGIN/${FR_BIN_TO_LIB}")
set_target_properties(FringeRemoval frwin32 PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS defringe RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS FringeRemoval frwin32
        LIBRARY DESTINATION ${FR_INSTALL_PRIVATE_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Headers keep their folders, so a caller writes
# #include "engine/CImageFringeRemoval.h" with -I PREFIX/include/defringe.
set(FR_HEADER_DIR ${CMAKE_INSTALL_INCLUDEDIR}/defringe)
install(FILES engine/CImageFringeRemoval.h DESTINATION ${FR_HEADER_DIR}/engine)
install(FILES bitmap/BitmapData.h DESTINATION ${FR_HEADER_DIR}/bitmap)
install(FILES platform/export.h platform/win32.h DESTINATION ${FR_HEADER_DIR}/platform)

# The man page and the completion script name the formats of this build,
# and the man page the version (written by cli/CMakeLists.txt).
install(FILES ${PROJECT_BINARY_DIR}/cli/share/defringe.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_BINARY_DIR}/cli/share/defringe.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME defringe)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The package's maintainer, as "Name <address>": the Maintainer field and
# the changelog's signature. By default Debian's DEBFULLNAME and DEBEMAIL,
# as dch takes them; set it for a package that others install.
if(DEFINED ENV{DEBEMAIL} AND NOT "$ENV{DEBEMAIL}" STREQUAL "")
  if(DEFINED ENV{DEBFULLNAME} AND NOT "$ENV{DEBFULLNAME}" STREQUAL "")
    set(fr_maintainer_default "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
  else()
    set(fr_maintainer_default "defringe maintainers <$ENV{DEBEMAIL}>")
  endif()
else()
  set(fr_maintainer_default "defringe maintainers <maintainers@defringe.invalid>")
endif()
set(FR_PACKAGE_MAINTAINER "${fr_maintainer_default}"
    CACHE STRING "Maintainer of the Debian package, as \"Name <address>\"")

set(CPACK_PACKAGE_NAME defringe)
set(CPACK_PACKAGE_VENDOR "defringe")
set(CPACK_PACKAGE_CONTACT "${FR_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "removes colour fringes from scanned documents (TIFF, PNG, JPEG, PNM)")
set(CPACK_PACKAGE_DESCRIPTION
    "defringe finds the colour fringes that a scanner's misregistered red and
blue channels leave beside dark text and lines, and removes them. By
default it measures each page's misregistration and realigns red and blue;
--mode rule applies the plug-in's rule.
The package holds the command-line tool, the Lua 5.1 plug-in module and its
Win32 layer, the engine's headers, the manual page and the bash completion.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
# install/strip: the package holds the stripped program and libraries.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The libraries are found through the run paths, not the loader's cache:
# no ldconfig scripts. Cpack writes them for any library under /usr/lib
# unless the package brings its own postinst and postrm.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/cli/share/postinst
                                       ${CMAKE_CURRENT_SOURCE_DIR}/cli/share/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# What only the package carries (cli/share/deb-files.cmake adds it to the
# staged tree): the compressed manual page, changelog.Debian.gz, the
# copyright file and the lintian overrides. The changelog's date is the
# configure's, or SOURCE_DATE_EPOCH's where that is set.
set(FR_DEB_VERSION "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
string(TIMESTAMP FR_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(CPACK_FR_DEB_CHANGELOG ${PROJECT_BINARY_DIR}/cli/share/changelog.Debian)
set(CPACK_FR_DEB_SHARE ${CMAKE_CURRENT_SOURCE_DIR}/cli/share)
configure_file(cli/share/changelog.Debian.in ${CPACK_FR_DEB_CHANGELOG} @ONLY)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/cli/share/deb-files.cmake)
include(CPack)
