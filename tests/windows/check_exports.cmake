# check_exports.cmake: checks the plug-in DLL's PE header, export table and
# import table, as read by objdump -p.
#   cmake -DOBJDUMP=<objdump> -DMODULE=<FringeRemoval.dll> -DLUA_DEF=<lua51.def>
#         -P check_exports.cmake
#
# What a host relies on:
#   - a PE32 image for i386;
#   - register_in_engine and install_bitmap_type exported under exactly
#     these names (no leading underscore, no "@4" of stdcall);
#   - the classes CImageFringeRemoval and CImageFringeRealign exported under
#     their decorated names;
#   - imports from lua51.dll, KERNEL32.dll and msvcrt.dll only (no C++
#     runtime, libgcc or winpthreads DLL to ship beside it);
#   - from lua51.dll exactly the functions listed in lua51.def, so the list
#     stays the plug-in's real dependency on the host's interpreter.

cmake_minimum_required(VERSION 3.25)

foreach(var OBJDUMP MODULE LUA_DEF)
  if(NOT ${var})
    message(FATAL_ERROR "check_exports.cmake needs -D${var}=...")
  endif()
endforeach()

execute_process(COMMAND ${OBJDUMP} -p ${MODULE}
  OUTPUT_VARIABLE dump RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump -p ${MODULE} failed: ${err}")
endif()

set(failures "")
macro(fail text)
  string(APPEND failures "  ${text}\n")
endmacro()

if(NOT dump MATCHES "file format pei-i386")
  fail("not a PE image for i386")
endif()
if(NOT dump MATCHES "Magic[ \t]+010b[ \t]+\\(PE32\\)")
  fail("not a PE32 (32-bit) image")
endif()

# Exports: the lines "[   N] name" after "[Ordinal/Name Pointer] Table".
set(exports "")
string(FIND "${dump}" "[Ordinal/Name Pointer] Table" at)
if(at EQUAL -1)
  fail("no export name table")
else()
  string(SUBSTRING "${dump}" ${at} -1 tail)
  string(REGEX MATCHALL "\n\t\\[ *[0-9]+\\] [^\n]+" lines "${tail}")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^\n\t\\[ *[0-9]+\\] " "" name "${line}")
    list(APPEND exports "${name}")
  endforeach()
endif()

foreach(entry register_in_engine install_bitmap_type)
  if(NOT entry IN_LIST exports)
    fail("'${entry}' is not exported under its plain name")
  endif()
endforeach()
foreach(name IN LISTS exports)
  if(name MATCHES "^_?(register_in_engine|install_bitmap_type)@")
    fail("decorated entry '${name}': the host looks the entry up by its plain name")
  endif()
endforeach()
set(class_exports "${exports}")
list(FILTER class_exports INCLUDE REGEX "19CImageFringeRemoval")
if(NOT class_exports)
  fail("the class CImageFringeRemoval is not exported")
endif()
list(FILTER class_exports INCLUDE REGEX "^_ZN19CImageFringeRemoval6Create")
if(NOT class_exports)
  fail("CImageFringeRemoval::Create is not exported")
endif()
set(realign_exports "${exports}")
list(FILTER realign_exports INCLUDE REGEX "^_ZN19CImageFringeRealign5Apply")
if(NOT realign_exports)
  fail("CImageFringeRealign::Apply is not exported")
endif()

# Imports: each "DLL Name: X" followed by "\tvma hint name" lines.
string(REGEX MATCHALL "DLL Name: [^\n]+" dll_lines "${dump}")
set(dlls "")
foreach(line IN LISTS dll_lines)
  string(REGEX REPLACE "^DLL Name: " "" dll "${line}")
  list(APPEND dlls "${dll}")
endforeach()
set(allowed lua51.dll KERNEL32.dll msvcrt.dll)
foreach(dll IN LISTS dlls)
  if(NOT dll IN_LIST allowed)
    fail("imports ${dll}; only ${allowed} are allowed")
  endif()
endforeach()
if(NOT "lua51.dll" IN_LIST dlls)
  fail("does not import lua51.dll")
endif()

set(lua_imports "")
string(FIND "${dump}" "DLL Name: lua51.dll" at)
if(NOT at EQUAL -1)
  string(SUBSTRING "${dump}" ${at} -1 tail)
  string(FIND "${tail}" "\n\n" end)
  string(SUBSTRING "${tail}" 0 ${end} block)
  string(REGEX MATCHALL "\n\t[0-9a-f]+\t +[0-9]+  [A-Za-z_0-9]+" lines "${block}")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^.*  " "" name "${line}")
    list(APPEND lua_imports "${name}")
  endforeach()
endif()

file(STRINGS ${LUA_DEF} def_lines)
set(listed "")
set(in_exports FALSE)
foreach(line IN LISTS def_lines)
  string(STRIP "${line}" line)
  if(line STREQUAL "" OR line MATCHES "^;")
    continue()
  elseif(line STREQUAL "EXPORTS")
    set(in_exports TRUE)
  elseif(in_exports)
    list(APPEND listed "${line}")
  endif()
endforeach()

foreach(name IN LISTS lua_imports)
  if(NOT name IN_LIST listed)
    fail("imports ${name} from lua51.dll, which lua51.def does not list")
  endif()
endforeach()
foreach(name IN LISTS listed)
  if(NOT name IN_LIST lua_imports)
    fail("lua51.def lists ${name}, which the plug-in no longer calls")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "${MODULE}:\n${failures}exports: ${exports}\nimports: ${dlls}\nfrom lua51.dll: ${lua_imports}")
endif()
list(LENGTH exports n_exports)
list(LENGTH lua_imports n_lua)
message(STATUS "${MODULE}: PE32 i386, ${n_exports} exports, imports ${dlls}, ${n_lua} Lua functions")
