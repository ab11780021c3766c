# fifo_without_reader.cmake: one SIGTERM stops a run whose output is a FIFO
# that nobody opens for reading: the run waits in the open, and must not
# wait through the signal.
#
#   cmake -DDEFRINGE=... -DWORK=scratch-folder -P fifo_without_reader.cmake
#
# The run is stopped half a second after its start and must be gone, with
# the status of a stopped run (130), within five seconds; a run that is
# still there is killed and the test fails.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND "${DEFRINGE}" sample -o "${WORK}/in.ppm" --size 64x48
  RESULT_VARIABLE status OUTPUT_QUIET)
execute_process(COMMAND mkfifo "${WORK}/pipe" RESULT_VARIABLE made)
if(NOT status EQUAL 0 OR NOT made EQUAL 0)
  message(FATAL_ERROR "cannot make the sample or the FIFO")
endif()

set(script [=[
"$DEFRINGE" in.ppm -o pipe --format pnm --overwrite --dpi 300 &
pid=$!
sleep 0.5
kill -TERM $pid
i=0
while kill -0 $pid 2>/dev/null && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
if kill -0 $pid 2>/dev/null; then
  kill -KILL $pid
  echo "still running after one SIGTERM" >&2
  exit 99
fi
wait $pid
]=])
execute_process(COMMAND ${CMAKE_COMMAND} -E env "DEFRINGE=${DEFRINGE}" sh -c "${script}"
  WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE status ERROR_VARIABLE err)
if(NOT status EQUAL 130)
  message(FATAL_ERROR "exit status ${status}, expected 130 (stopped):\n${err}")
endif()
if(NOT err MATCHES "interrupted")
  message(FATAL_ERROR "no word of the stop:\n${err}")
endif()
