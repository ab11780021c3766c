# log_faults.cmake: the filter's output is byte-identical, and nothing
# crashes, whatever stands where the log file "SFTest.log" and the
# preferences "Debug.ini" are looked for (beside the host executable).
#
#   cmake -DDEFRINGE=... -DPLUGIN=... -DSCRIPT=filter_fixture.lua
#         -DWORK=scratch-folder -P log_faults.cmake
#
# Each case runs a copy of defringe in a folder of its own, so that the
# files beside "the executable" are the case's. The situations are ones
# that even the superuser cannot write through: a folder standing where the
# file should be, a link to /dev/full (every write fails: the disk is full),
# a link into a folder that does not exist; a folder or a device (which
# never ends) in place of "Debug.ini", and a huge "Debug.ini". Run as the
# superuser, it also gives up its rights for a "Debug.ini" nobody may read
# and a folder nobody may write.
set(logging_on "[Modules]\nImageProcessing=3\n[Format]\nShowTime=1\nShowModule=1\nShowThread=1\n")

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

# Runs the filter in ${WORK}/${name}, prepared by the caller, writing to
# `output` (default: out.ppm in that folder), the program started through
# the optional `launcher` list; sets ${name}_out to the output file and
# ${name}_err to standard error.
function(run_case name)
  cmake_parse_arguments(RUN "" "OUTPUT" "LAUNCHER" ${ARGN})
  set(dir "${WORK}/${name}")
  if(NOT RUN_OUTPUT)
    set(RUN_OUTPUT "${dir}/out.ppm")
  endif()
  file(COPY "${DEFRINGE}" DESTINATION "${dir}")
  get_filename_component(program "${DEFRINGE}" NAME)
  execute_process(COMMAND ${RUN_LAUNCHER} "${dir}/${program}" run --plugin "${PLUGIN}" "${SCRIPT}" "${RUN_OUTPUT}"
    WORKING_DIRECTORY "${dir}"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${name}: exit status ${status}\n${out}\n${err}")
  endif()
  set(${name}_out "${RUN_OUTPUT}" PARENT_SCOPE)
  set(${name}_err "${err}" PARENT_SCOPE)
endfunction()

function(same_output name)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${clean_out}" "${${name}_out}"
    RESULT_VARIABLE different)
  if(different)
    message(FATAL_ERROR "${name}: the output differs from the run without any log")
  endif()
endfunction()

function(expect_text name text where)
  string(FIND "${where}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${name}: expected '${text}' in:\n${where}")
  endif()
endfunction()

# The reference: no "Debug.ini", so every output is off.
file(MAKE_DIRECTORY "${WORK}/clean")
run_case(clean)

# Logging to the file works where it can: the trace lines arrive.
file(WRITE "${WORK}/logging_on/Debug.ini" "${logging_on}")
run_case(logging_on)
same_output(logging_on)
file(READ "${WORK}/logging_on/SFTest.log" log)
expect_text(logging_on "CImageFringeRemoval::Create: DPI=200" "${log}")

# A folder where the log file should be: it cannot be opened.
file(WRITE "${WORK}/log_is_a_folder/Debug.ini" "${logging_on}")
file(MAKE_DIRECTORY "${WORK}/log_is_a_folder/SFTest.log")
run_case(log_is_a_folder)
same_output(log_is_a_folder)
expect_text(log_is_a_folder "Expression  IsValid()  failed!" "${log_is_a_folder_err}")

# The disk is full: every write of a line fails.
file(WRITE "${WORK}/log_on_full_disk/Debug.ini" "${logging_on}")
file(CREATE_LINK /dev/full "${WORK}/log_on_full_disk/SFTest.log" SYMBOLIC)
run_case(log_on_full_disk)
same_output(log_on_full_disk)
expect_text(log_on_full_disk "Expression  file_written_ok  failed!" "${log_on_full_disk_err}")

# A link into a folder that does not exist.
file(WRITE "${WORK}/log_dangling/Debug.ini" "${logging_on}")
file(CREATE_LINK "${WORK}/no/such/folder/SFTest.log" "${WORK}/log_dangling/SFTest.log" SYMBOLIC)
run_case(log_dangling)
same_output(log_dangling)

# "Debug.ini" that cannot be read: a folder, and a device without end.
file(MAKE_DIRECTORY "${WORK}/ini_is_a_folder/Debug.ini")
run_case(ini_is_a_folder)
same_output(ini_is_a_folder)
file(MAKE_DIRECTORY "${WORK}/ini_is_a_device")
file(CREATE_LINK /dev/zero "${WORK}/ini_is_a_device/Debug.ini" SYMBOLIC)
run_case(ini_is_a_device)
same_output(ini_is_a_device)

# A huge "Debug.ini": 16 MiB of comments and an overlong line before the
# settings, which must still be found.
string(REPEAT "; a comment line of a file that somebody let grow without end\n" 64 block)
string(REPEAT "${block}" 4096 comments)
string(REPEAT "x" 100000 overlong)
file(WRITE "${WORK}/ini_huge/Debug.ini" "${comments}${overlong}\n[Modules]\nImageProcessing=2\n")
run_case(ini_huge)
same_output(ini_huge)
file(READ "${WORK}/ini_huge/SFTest.log" log)
expect_text(ini_huge "CImageFringeRemoval::Create: DPI=200" "${log}")

# Without the superuser's rights, when the run has them to give up: a
# "Debug.ini" that nobody may read (so logging stays off), and a folder
# that nobody may write (so the log file cannot be made).
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
find_program(SETPRIV setpriv)
if(uid STREQUAL "0" AND SETPRIV)
  set(nobody "${SETPRIV};--reuid=65534;--regid=65534;--clear-groups")
  # Only where that user can reach the build (a tree under a private home
  # folder is out of its reach).
  execute_process(COMMAND ${nobody} "${DEFRINGE}" run --plugin "${PLUGIN}" --help
    RESULT_VARIABLE unreachable OUTPUT_QUIET ERROR_QUIET)
  execute_process(COMMAND ${nobody} sh -c "test -r \"$0\" && test -x \"$1\"" "${SCRIPT}" "${WORK}"
    RESULT_VARIABLE unreadable OUTPUT_QUIET ERROR_QUIET)
  if(unreachable OR unreadable)
    message(STATUS "the unprivileged cases are left out: the build is out of nobody's reach")
    set(nobody "")
  endif()
endif()
if(nobody)
  set(open DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_WRITE
    GROUP_EXECUTE WORLD_READ WORLD_WRITE WORLD_EXECUTE)
  file(MAKE_DIRECTORY "${WORK}/writable")
  file(CHMOD "${WORK}/writable" ${open})

  file(MAKE_DIRECTORY "${WORK}/ini_unreadable")
  file(CHMOD "${WORK}/ini_unreadable" ${open})
  file(WRITE "${WORK}/ini_unreadable/Debug.ini" "${logging_on}")
  file(CHMOD "${WORK}/ini_unreadable/Debug.ini" PERMISSIONS OWNER_READ)
  run_case(ini_unreadable LAUNCHER ${nobody} OUTPUT "${WORK}/writable/unreadable.ppm")
  same_output(ini_unreadable)
  # Logging off makes no log file at all; one that exists must be empty.
  set(log "")
  if(EXISTS "${WORK}/ini_unreadable/SFTest.log")
    file(READ "${WORK}/ini_unreadable/SFTest.log" log)
  endif()
  if(NOT log STREQUAL "")
    message(FATAL_ERROR "ini_unreadable: logging was on:\n${log}")
  endif()

  file(WRITE "${WORK}/log_folder_read_only/Debug.ini" "${logging_on}")
  run_case(log_folder_read_only LAUNCHER ${nobody} OUTPUT "${WORK}/writable/read_only.ppm")
  same_output(log_folder_read_only)
  expect_text(log_folder_read_only "Expression  IsValid()  failed!" "${log_folder_read_only_err}")
  if(EXISTS "${WORK}/log_folder_read_only/SFTest.log")
    message(FATAL_ERROR "log_folder_read_only: a log file was made")
  endif()
endif()

file(REMOVE_RECURSE "${WORK}")
