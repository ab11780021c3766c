# Lua51.cmake: lua51.dll for the Windows build, and the fr_lua target that
# our modules link against it. Included by cmake/FrLua.cmake on Windows.
#
# At build time, windows/fetch-lua51.sh fetches Debian's lua5.1 source
# package into the build folder (never into the source tree); the Lua core
# and its standard libraries, without the stand-alone interpreter and
# compiler, become lua51.dll with LUA_BUILD_AS_DLL.
#
# fr_lua gives its consumers the Lua headers and one of two import libraries
# for lua51.dll:
#   - a program (the host, test programs) links lua51.dll's own import
#     library and may call the whole Lua API;
#   - a DLL (the plug-in) links an import library made by dlltool from
#     windows/lua51.def, which lists only the functions the plug-in calls, so
#     a new dependency on the host's interpreter shows up as a link error and
#     a change to that list.

set(FR_LUA51_DIR ${CMAKE_BINARY_DIR}/lua51)
set(FR_LUA51_SOURCE ${FR_LUA51_DIR}/source)
set(FR_LUA51_INCLUDE ${FR_LUA51_DIR}/include)

set(fr_lua51_core lapi lcode ldebug ldo ldump lfunc lgc llex lmem lobject lopcodes
  lparser lstate lstring ltable ltm lundump lvm lzio)
set(fr_lua51_libs lauxlib lbaselib ldblib liolib lmathlib loslib ltablib lstrlib loadlib linit)
set(fr_lua51_sources)
foreach(name IN LISTS fr_lua51_core fr_lua51_libs)
  list(APPEND fr_lua51_sources ${FR_LUA51_SOURCE}/src/${name}.c)
endforeach()
set(fr_lua51_headers)
foreach(name lua.h luaconf.h lualib.h lauxlib.h lua.hpp)
  list(APPEND fr_lua51_headers ${FR_LUA51_INCLUDE}/${name})
endforeach()

add_custom_command(
  OUTPUT ${FR_LUA51_DIR}/fetched.stamp ${fr_lua51_sources} ${fr_lua51_headers}
  COMMAND ${CMAKE_SOURCE_DIR}/windows/fetch-lua51.sh ${FR_LUA51_DIR}/apt ${FR_LUA51_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${FR_LUA51_SOURCE} -DDEST=${FR_LUA51_INCLUDE}
          -P ${CMAKE_SOURCE_DIR}/windows/lua51-headers.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${FR_LUA51_DIR}/fetched.stamp
  DEPENDS ${CMAKE_SOURCE_DIR}/windows/fetch-lua51.sh ${CMAKE_SOURCE_DIR}/windows/lua51-headers.cmake
  COMMENT "Fetching Debian's lua5.1 source for lua51.dll"
  VERBATIM)
add_custom_target(fr_lua51_source DEPENDS ${FR_LUA51_DIR}/fetched.stamp)

add_library(lua51 SHARED ${fr_lua51_sources})
add_dependencies(lua51 fr_lua51_source)
# Third-party code: our presets' warnings-as-errors are for our own code.
set_target_properties(lua51 PROPERTIES PREFIX "" OUTPUT_NAME lua51 COMPILE_WARNING_AS_ERROR OFF)
target_compile_definitions(lua51 PRIVATE LUA_BUILD_AS_DLL)
target_include_directories(lua51 PRIVATE ${FR_LUA51_SOURCE}/src)
target_include_directories(lua51 SYSTEM INTERFACE ${FR_LUA51_INCLUDE})
target_compile_definitions(lua51 INTERFACE LUA_BUILD_AS_DLL)

set(FR_LUA51_PLUGIN_IMPLIB ${FR_LUA51_DIR}/liblua51-plugin.dll.a)
add_custom_command(
  OUTPUT ${FR_LUA51_PLUGIN_IMPLIB}
  COMMAND ${CMAKE_DLLTOOL} --input-def ${CMAKE_SOURCE_DIR}/windows/lua51.def
          --dllname lua51.dll --output-lib ${FR_LUA51_PLUGIN_IMPLIB}
  DEPENDS ${CMAKE_SOURCE_DIR}/windows/lua51.def
  COMMENT "Import library of lua51.dll for the plug-in"
  VERBATIM)
add_custom_target(fr_lua51_plugin_implib DEPENDS ${FR_LUA51_PLUGIN_IMPLIB})

target_include_directories(fr_lua SYSTEM INTERFACE ${FR_LUA51_INCLUDE})
target_compile_definitions(fr_lua INTERFACE LUA_BUILD_AS_DLL)
target_link_libraries(fr_lua INTERFACE
  "$<IF:$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>,lua51,${FR_LUA51_PLUGIN_IMPLIB}>")
# The headers must be staged before any consumer compiles, and lua51.dll must
# lie beside every program that loads a module.
add_dependencies(fr_lua lua51 fr_lua51_plugin_implib)
