# Run by cpack (CPACK_PRE_BUILD_SCRIPTS) on the staged tree of the Debian
# package, before it is packed: the files that only the package carries.
# The manual page is compressed as Debian's policy asks (gzip -9n: no name,
# no time stamp, so the package is reproducible); the changelog is written
# by the configure and compressed the same way; the copyright file and the
# lintian overrides are copied. A plain `cmake --install` keeps the page as
# it is and gets none of these.
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
if(NOT IS_DIRECTORY "${root}/bin")
  message(FATAL_ERROR "deb-files: no staged tree at ${root}")
endif()
set(doc "${root}/share/doc/defringe")

function(fr_gzip source target)
  execute_process(COMMAND gzip -9n -c "${source}"
                  OUTPUT_FILE "${target}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "deb-files: gzip ${source} failed (${rc})")
  endif()
  file(CHMOD "${target}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

file(GLOB pages "${root}/share/man/man*/*.[0-9]")
foreach(page IN LISTS pages)
  fr_gzip("${page}" "${page}.gz")
  file(REMOVE "${page}")
endforeach()

file(MAKE_DIRECTORY "${doc}" "${root}/share/lintian/overrides")
fr_gzip("${CPACK_FR_DEB_CHANGELOG}" "${doc}/changelog.Debian.gz")
foreach(pair "copyright|${doc}/copyright" "lintian-overrides|${root}/share/lintian/overrides/defringe")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 source)
  list(GET pair 1 target)
  file(COPY_FILE "${CPACK_FR_DEB_SHARE}/${source}" "${target}")
  file(CHMOD "${target}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
