# fr_lua: the Lua 5.1 interpreter, always as a shared library owned by the host.
# On Linux it is found by its pkg-config name (lua5.1 on Debian and Ubuntu,
# lua-5.1 or lua51 elsewhere), else by CMake's FindLua51; on Windows
# windows/Lua51.cmake builds lua51.dll from Debian's lua5.1 source and gives
# programs and DLLs their import libraries.
add_library(fr_lua INTERFACE)
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/../windows/Lua51.cmake)
  return()
endif()

find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_search_module(FR_LUA_PC QUIET IMPORTED_TARGET lua5.1 lua-5.1 lua51)
endif()
if(FR_LUA_PC_FOUND)
  message(STATUS "Lua 5.1: pkg-config ${FR_LUA_PC_MODULE_NAME} ${FR_LUA_PC_VERSION}")
  target_link_libraries(fr_lua INTERFACE PkgConfig::FR_LUA_PC)
else()
  find_package(Lua51 REQUIRED)
  target_include_directories(fr_lua SYSTEM INTERFACE ${LUA_INCLUDE_DIR})
  target_link_libraries(fr_lua INTERFACE ${LUA_LIBRARIES})
endif()
