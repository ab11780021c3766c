# fringe_realign.cmake: makes a sample scan and the tool's outputs of it in
# both modes, then runs fringe_realign.lua on them through the host.
#   cmake -DDEFRINGE=<cmd|args...> -DPLUGIN=<module> -DSCRIPT=<lua>
#         -DWORK=<folder> -P fringe_realign.cmake
# DEFRINGE is the tool's command, its words joined by '|' (an emulator first).
cmake_minimum_required(VERSION 3.25)

string(REPLACE "|" ";" tool "${DEFRINGE}")
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
function(run)
  execute_process(COMMAND ${tool} ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "defringe ${ARGN}: status ${rc}\n${out}\n${err}")
  endif()
  message(STATUS "${out}")
endfunction()
run(sample -o ${WORK}/scan.ppm --size 360x300 --dpi 300)
run(${WORK}/scan.ppm -o ${WORK}/realigned.ppm --dpi 300 -q)
run(${WORK}/scan.ppm -o ${WORK}/rule.ppm --dpi 300 --mode rule -q)
run(run --plugin ${PLUGIN} ${SCRIPT} ${WORK}/scan.ppm ${WORK}/realigned.ppm ${WORK}/rule.ppm)
