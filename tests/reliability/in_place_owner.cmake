# in_place_owner.cmake: --in-place by a user who may not give the file its
# owner back. The file must stay as it was, the run fail, and
# --drop-attributes replace it anyway.
#
#   cmake -DDEFRINGE=... -DWORK=scratch-folder -P in_place_owner.cmake
#
# Needs the superuser (to own the file and give up the rights through
# setpriv); elsewhere it says so and passes. A superuser run keeps the owner
# (tests/platform/SafeFileTest.cpp shows that, with the mode and the
# extended attributes).
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
find_program(SETPRIV setpriv)
if(NOT uid STREQUAL "0" OR NOT SETPRIV)
  message(STATUS "not the superuser, or no setpriv: nothing to check")
  return()
endif()
set(nobody "${SETPRIV};--reuid=65534;--regid=65534;--clear-groups")
execute_process(COMMAND ${nobody} "${DEFRINGE}" --version RESULT_VARIABLE reachable OUTPUT_QUIET ERROR_QUIET)
if(NOT reachable EQUAL 0)
  message(STATUS "the build is out of the unprivileged user's reach: nothing to check")
  return()
endif()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(CHMOD "${WORK}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
  GROUP_WRITE GROUP_EXECUTE WORLD_READ WORLD_WRITE WORLD_EXECUTE)
# Large enough for the filter to change pixels: a file with nothing to
# change is left as it was, owner or not.
execute_process(COMMAND "${DEFRINGE}" sample -o "${WORK}/scan.ppm" --size 200x150
  RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot make the sample")
endif()
file(CHMOD "${WORK}/scan.ppm" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ GROUP_WRITE
  WORLD_READ WORLD_WRITE)
file(SHA256 "${WORK}/scan.ppm" original)

execute_process(COMMAND ${nobody} "${DEFRINGE}" scan.ppm --in-place --dpi 300
  WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE status ERROR_VARIABLE err)
file(SHA256 "${WORK}/scan.ppm" after)
if(NOT status EQUAL 1 OR NOT err MATCHES "cannot keep the owner and group 0:0")
  message(FATAL_ERROR "kept: exit status ${status}, expected 1 and the owner named:\n${err}")
endif()
execute_process(COMMAND stat -c %u "${WORK}/scan.ppm" OUTPUT_VARIABLE owner
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT after STREQUAL original OR NOT owner STREQUAL "0")
  message(FATAL_ERROR "kept: the file was replaced although its owner could not be kept")
endif()

execute_process(COMMAND ${nobody} "${DEFRINGE}" scan.ppm --in-place --dpi 300 --drop-attributes
  WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE status ERROR_VARIABLE err)
execute_process(COMMAND stat -c %u "${WORK}/scan.ppm" OUTPUT_VARIABLE owner
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0 OR NOT owner STREQUAL "65534")
  message(FATAL_ERROR
    "--drop-attributes: exit status ${status}, owner ${owner}; the file was not replaced:\n${err}")
endif()
