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

set(CPACK_PACKAGE_NAME defringe)
set(CPACK_PACKAGE_VENDOR "defringe")
set(CPACK_PACKAGE_CONTACT "defringe maintainers <defringe@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "removes colour fringes from scanned documents (TIFF, PNG, JPEG, PNM)")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/cli/share/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The libraries are found through the run paths, not the loader's cache:
# no ldconfig scripts, which would take the place of ours.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_LDCONFIG OFF)
include(CPack)
