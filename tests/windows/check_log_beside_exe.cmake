# check_log_beside_exe.cmake: "Debug.ini" and "SFTest.log" live in the folder
# of the host executable, read and written through the real Win32 calls.
#   cmake -DWINE_RUN=<wine-run.sh> -DPREFIX=<wine prefix> -DBIN_DIR=<bin>
#         -DWORK_DIR=<scratch folder> -DSCRIPT=<trace_run.lua>
#         -P check_log_beside_exe.cmake
#
# defringe.exe and its DLLs are copied into a fresh folder and run from
# another working directory, so only the executable's folder can hold the
# files. Cases:
#   - Debug.ini with ImageProcessing=2 and all three decorations: each run
#     appends one decorated Create line ("[time] ImageProcessing {thread}: ...")
#     ending in "\r\n"; a second run appends to the first, never truncates.
#   - no Debug.ini: the logger still creates SFTest.log, and it stays empty.
#   - Debug.ini with ImageProcessing=1 (debugger console only): nothing in
#     the file.
cmake_minimum_required(VERSION 3.25)

foreach(var WINE_RUN PREFIX BIN_DIR WORK_DIR SCRIPT)
  if(NOT ${var})
    message(FATAL_ERROR "check_log_beside_exe.cmake needs -D${var}=...")
  endif()
endforeach()

set(failures "")
macro(fail text)
  string(APPEND failures "  ${text}\n")
endmacro()

# A fresh host folder NAME with the INI text INI (none when empty), and the
# log's content after RUNS runs in LOG_VAR.
function(run_host name ini runs log_var)
  set(dir ${WORK_DIR}/${name}/host)
  set(cwd ${WORK_DIR}/${name}/elsewhere)
  file(REMOVE_RECURSE ${WORK_DIR}/${name})
  file(MAKE_DIRECTORY ${dir} ${cwd})
  foreach(file defringe.exe FringeRemoval.dll lua51.dll)
    file(COPY_FILE ${BIN_DIR}/${file} ${dir}/${file})
  endforeach()
  if(NOT ini STREQUAL "")
    file(WRITE ${dir}/Debug.ini "${ini}")
  endif()
  # A Debug.ini in the working directory must not be read.
  file(WRITE ${cwd}/Debug.ini "[Modules]\r\nImageProcessing=3\r\n")
  foreach(i RANGE 1 ${runs})
    execute_process(COMMAND ${WINE_RUN} ${PREFIX} ${dir}/defringe.exe run ${SCRIPT}
      WORKING_DIRECTORY ${cwd}
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${name}: defringe.exe run failed (${rc}):\n${out}${err}")
    endif()
  endforeach()
  if(EXISTS ${cwd}/SFTest.log)
    fail("${name}: SFTest.log was written in the working directory")
  endif()
  if(EXISTS ${dir}/SFTest.log)
    file(READ ${dir}/SFTest.log log)
    set(${log_var} "${log}" PARENT_SCOPE)
    # file(READ) drops carriage returns; the bytes tell whether each line
    # ends in CR LF.
    file(READ ${dir}/SFTest.log hex HEX)
    string(REGEX MATCHALL ".." bytes "${hex}")
    set(previous "")
    foreach(byte IN LISTS bytes)
      if(byte STREQUAL "0a" AND NOT previous STREQUAL "0d")
        fail("${name}: a line of SFTest.log ends in a bare LF")
        break()
      endif()
      set(previous "${byte}")
    endforeach()
  else()
    set(${log_var} "<missing>" PARENT_SCOPE)
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

set(decorated_ini "[Modules]\r\nImageProcessing=2\r\n[Format]\r\nShowTime=1\r\nShowModule=1\r\nShowThread=1\r\n")
run_host(decorated "${decorated_ini}" 2 log)
if(log STREQUAL "<missing>")
  fail("decorated: no SFTest.log beside the executable")
else()
  set(line_re "\\[[0-9]+:[0-9][0-9]:[0-9][0-9][ A-Za-z.]*\\] ImageProcessing \\{[0-9A-F]+\\}: CImageFringeRemoval::Create: DPI=300, MaskSize=[0-9]+, HitThreshold=[0-9]+, Incr=[0-9]+\n")
  string(REGEX MATCHALL "${line_re}" create_lines "${log}")
  list(LENGTH create_lines n)
  if(NOT n EQUAL 2)
    fail("decorated: expected 2 decorated Create lines, one per run, found ${n} in:\n${log}")
  endif()
endif()

run_host(no_ini "" 1 log)
if(log STREQUAL "<missing>")
  fail("no_ini: SFTest.log was not created beside the executable")
elseif(NOT log STREQUAL "")
  fail("no_ini: SFTest.log should stay empty, holds: ${log}")
endif()

run_host(console_only "[Modules]\r\nImageProcessing=1\r\n" 1 log)
if(NOT log STREQUAL "<missing>" AND NOT log STREQUAL "")
  fail("console_only: the file output is off, SFTest.log holds: ${log}")
endif()

if(failures)
  message(FATAL_ERROR "log files beside the executable:\n${failures}")
endif()
