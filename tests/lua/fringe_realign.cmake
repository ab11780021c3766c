# fringe_realign.cmake: checks that the scan and the tool's outputs of it in
# data/ are what the tool makes today, then runs fringe_realign.lua on them
# through the host. (Under wine, where the tool has no codecs, the script
# runs on the same files directly.)
#   cmake -DDEFRINGE=<defringe> -DPLUGIN=<module> -DSCRIPT=<lua>
#         -DDATA=<folder> -DWORK=<folder> -P fringe_realign.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
function(run)
  execute_process(COMMAND ${DEFRINGE} ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "defringe ${ARGN}: status ${rc}\n${out}\n${err}")
  endif()
endfunction()
run(sample -o ${WORK}/scan.ppm --size 200x160 --dpi 300)
run(${WORK}/scan.ppm -o ${WORK}/tool.ppm -q)
run(${WORK}/scan.ppm -o ${WORK}/rule.ppm --mode rule -q)
foreach(pair scan.ppm:realign_scan.ppm tool.ppm:realign_tool.ppm rule.ppm:realign_rule.ppm)
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 made)
  list(GET pair 1 kept)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/${made} ${DATA}/${kept}
                  RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "the tool's ${made} differs from ${DATA}/${kept}")
  endif()
endforeach()
run(run --plugin ${PLUGIN} ${SCRIPT} ${DATA}/realign_scan.ppm ${DATA}/realign_tool.ppm
    ${DATA}/realign_rule.ppm)
