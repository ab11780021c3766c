# standard_streams.cmake: the tool started with a standard descriptor
# closed. The closed number must not go to the next file opened (the log,
# the report, the spooled input), and "-" on a closed stream is a failure.
#
#   cmake -DDEFRINGE=... -DWORK=scratch-folder -P standard_streams.cmake
#
# Each case runs through `sh -c` so that the descriptor can be closed
# (`>&-`, `2>&-`, `<&-`); the logging is on, into ${WORK}/log, so that a
# log file is open during the run.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/log")
file(WRITE "${WORK}/log/Debug.ini" "[Modules]\nImageProcessing=2\n")

execute_process(COMMAND "${DEFRINGE}" sample -o "${WORK}/in.ppm" --size 64x48
  RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot make the sample")
endif()
# The reference output, every descriptor open. The input has no resolution,
# so every run warns on standard error.
execute_process(COMMAND "${DEFRINGE}" "${WORK}/in.ppm" -o "${WORK}/reference.ppm"
  RESULT_VARIABLE status ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT err MATCHES "warning")
  message(FATAL_ERROR "reference run: exit ${status}, expected a warning:\n${err}")
endif()

# case(NAME STATUS STDERR_REGEX SHELL_COMMAND): runs the command in ${WORK}
# with DEFRINGE set; checks the exit status and standard error.
function(case name expected reason command)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env "DEFRINGE=${DEFRINGE}" "DEFRINGE_LOG_DIR=${WORK}/log"
            sh -c "${command}"
    WORKING_DIRECTORY "${WORK}"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status STREQUAL "${expected}")
    message(FATAL_ERROR "${name}: exit status ${status}, expected ${expected}\n${err}")
  endif()
  if(NOT reason STREQUAL "" AND NOT err MATCHES "${reason}")
    message(FATAL_ERROR "${name}: standard error does not match '${reason}':\n${err}")
  endif()
endfunction()

function(log_holds_no_image name)
  if(EXISTS "${WORK}/log/SFTest.log")
    file(READ "${WORK}/log/SFTest.log" log)
    if(log MATCHES "P6")
      message(FATAL_ERROR "${name}: the image went into the log")
    endif()
  endif()
endfunction()

# Standard output closed: "-o -" fails, and the image goes nowhere else.
case(stdout_closed 1 "cannot write to standard output"
  "\"$DEFRINGE\" in.ppm -o - --format pnm >&-")
log_holds_no_image(stdout_closed)

# Standard error closed: the warning lands in no file; the report stays
# JSON and the spooled standard input stays the input.
case(stderr_closed_report 0 "" "\"$DEFRINGE\" in.ppm -o out.ppm --report report.json 2>&-")
file(READ "${WORK}/report.json" report)
string(JSON files ERROR_VARIABLE bad GET "${report}" files)
if(bad)
  message(FATAL_ERROR "stderr_closed_report: the report is no JSON (${bad}):\n${report}")
endif()
case(stderr_closed_stdin 0 "" "\"$DEFRINGE\" - -o piped.ppm < in.ppm 2>&-")
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${WORK}/reference.ppm" "${WORK}/piped.ppm"
  RESULT_VARIABLE different)
if(different)
  message(FATAL_ERROR "stderr_closed_stdin: the output differs from the reference")
endif()

# Standard input closed: "-" as the input fails.
case(stdin_closed 1 "standard input: read error" "\"$DEFRINGE\" - -o none.ppm <&-")
if(EXISTS "${WORK}/none.ppm")
  message(FATAL_ERROR "stdin_closed: an output was written")
endif()
