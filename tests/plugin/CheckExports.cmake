# CheckExports.cmake: the plug-in module's dynamic symbol table holds only
# its interface: register_in_engine, install_bitmap_type, the class
# CImageFringeRemoval with its nested types, and calcLineSize.
#   cmake -DNM=<nm> -DMODULE=<libFringeRemoval.so> -P CheckExports.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT NM OR NOT MODULE)
  message(FATAL_ERROR "CheckExports.cmake needs -DNM=... -DMODULE=...")
endif()

execute_process(COMMAND ${NM} -D --defined-only -C ${MODULE}
  OUTPUT_VARIABLE table RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm -D ${MODULE} failed: ${err}")
endif()

string(REPLACE "\n" ";" lines "${table}")
set(names "")
set(stray "")
foreach(line IN LISTS lines)
  # "address type name"; the name may hold blanks once demangled.
  if(NOT line MATCHES "^[0-9a-fA-F]+ [A-Za-z] (.+)$")
    continue()
  endif()
  set(name "${CMAKE_MATCH_1}")
  list(APPEND names "${name}")
  if(name STREQUAL "register_in_engine" OR name STREQUAL "install_bitmap_type")
    continue()
  endif()
  if(name MATCHES "^CImageFringeRemoval::" OR name MATCHES "^calcLineSize\\(")
    continue()
  endif()
  if(name MATCHES "^typeinfo( name)? for CImageFringeRemoval")
    continue()
  endif()
  list(APPEND stray "${name}")
endforeach()

set(failures "")
foreach(required register_in_engine install_bitmap_type)
  if(NOT required IN_LIST names)
    string(APPEND failures "  ${required} is not exported\n")
  endif()
endforeach()
set(class_names "${names}")
list(FILTER class_names INCLUDE REGEX "^CImageFringeRemoval::Create\\(")
if(NOT class_names)
  string(APPEND failures "  CImageFringeRemoval::Create is not exported\n")
endif()
foreach(name IN LISTS stray)
  string(APPEND failures "  exports ${name}\n")
endforeach()

if(failures)
  message(FATAL_ERROR "${MODULE}:\n${failures}")
endif()
list(LENGTH names count)
message(STATUS "${MODULE}: ${count} dynamic symbols, all of them the interface")
