# check_log_beside_exe.cmake: "Debug.ini" and "SFTest.log" live in the folder
# of the host executable, read and written through the real Win32 calls, and
# the output mask sends lines to the file, the debugger console or neither.
#   cmake -DWINE_RUN=<wine-run.sh> -DPREFIX=<wine prefix> -DBIN_DIR=<bin>
#         -DWORK_DIR=<scratch folder> -DSCRIPT=<trace_run.lua>
#         -P check_log_beside_exe.cmake
#
# defringe.exe and its DLLs are copied into a fresh folder and run from
# another working directory, which holds a Debug.ini of its own that must be
# ignored, so only the executable's folder can hold the files. wine's
# "debugstr" channel shows what reaches OutputDebugStringA. Cases:
#   - ImageProcessing=2 and all three decorations: each run appends one
#     decorated Create line ("[time] ImageProcessing {thread}: ...") ending
#     in CR LF; the second run appends to the first; nothing goes to the
#     debugger.
#   - no Debug.ini: every output is off, and no SFTest.log is created.
#   - ImageProcessing=1 with ShowModule=1: the debugger receives the line,
#     the file stays empty.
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

set(create_text "CImageFringeRemoval::Create: DPI=300, MaskSize=[0-9]+, HitThreshold=[0-9]+, Incr=[0-9]+")

# Runs the script RUNS times from a fresh host folder NAME holding the INI
# text INI (no Debug.ini when empty). Sets `log` to the content of
# SFTest.log beside the exe ("<missing>" when there is none) and `debugger`
# to the texts that reached OutputDebugStringA, one per line.
function(run_host name ini runs)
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
  file(WRITE ${cwd}/Debug.ini "[Modules]\r\nImageProcessing=3\r\n")

  set(debugger "")
  foreach(i RANGE 1 ${runs})
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env WINEDEBUG=-all,+debugstr
              ${WINE_RUN} ${PREFIX} ${dir}/defringe.exe run ${SCRIPT}
      WORKING_DIRECTORY ${cwd}
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${name}: defringe.exe run failed (${rc}):\n${out}${err}")
    endif()
    string(REGEX MATCHALL "OutputDebugStringA \"[^\n]*" lines "${err}")
    foreach(line IN LISTS lines)
      string(APPEND debugger "${line}\n")
    endforeach()
  endforeach()
  set(debugger "${debugger}" PARENT_SCOPE)

  if(EXISTS ${cwd}/SFTest.log)
    fail("${name}: SFTest.log was written in the working directory")
  endif()
  if(NOT EXISTS ${dir}/SFTest.log)
    set(log "<missing>" PARENT_SCOPE)
  else()
    file(READ ${dir}/SFTest.log text)
    set(log "${text}" PARENT_SCOPE)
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
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

run_host(file_decorated
  "[Modules]\r\nImageProcessing=2\r\n[Format]\r\nShowTime=1\r\nShowModule=1\r\nShowThread=1\r\n" 2)
# The time is GetTimeFormatA's text, which may end in a time marker ("PM").
string(REGEX MATCHALL
  "\\[[0-9]+:[0-9][0-9]:[0-9][0-9][ A-Za-z.]*\\] ImageProcessing \\{[0-9A-F]+\\}: ${create_text}\n"
  create_lines "${log}")
list(LENGTH create_lines n)
if(NOT n EQUAL 2)
  fail("file_decorated: expected 2 decorated Create lines in SFTest.log, one per run, found ${n} in:\n${log}")
endif()
if(NOT debugger STREQUAL "")
  fail("file_decorated: the debugger output is off, it received:\n${debugger}")
endif()

run_host(no_ini "" 1)
if(NOT log STREQUAL "<missing>")
  fail("no_ini: every output is off, yet SFTest.log was created, holding:\n${log}")
endif()
if(NOT debugger STREQUAL "")
  fail("no_ini: every output is off, the debugger received:\n${debugger}")
endif()

run_host(debugger_only "[Modules]\r\nImageProcessing=1\r\n[Format]\r\nShowModule=1\r\n" 1)
if(NOT log STREQUAL "<missing>")
  fail("debugger_only: the file output is off, yet SFTest.log was created, holding:\n${log}")
endif()
# wine shows the text as a C string, so the line end reads \r\n.
if(NOT debugger MATCHES "OutputDebugStringA \"ImageProcessing: ${create_text}\\\\r\\\\n\"")
  fail("debugger_only: no undecorated-but-module Create line reached the debugger:\n${debugger}")
endif()

if(failures)
  message(FATAL_ERROR "log outputs beside the executable:\n${failures}")
endif()
