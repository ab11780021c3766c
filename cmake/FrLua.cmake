# fr_lua: the Lua 5.1 interpreter, always as a shared library owned by the host.
# On Linux it is Debian's liblua5.1; the Windows build supplies FR_LUA_INCLUDE_DIR
# and FR_LUA_IMPORT_LIB from its own build of lua51.dll.
add_library(fr_lua INTERFACE)
if(WIN32)
  if(NOT FR_LUA_INCLUDE_DIR OR NOT FR_LUA_IMPORT_LIB)
    message(FATAL_ERROR "The Windows build needs FR_LUA_INCLUDE_DIR and FR_LUA_IMPORT_LIB")
  endif()
  target_include_directories(fr_lua SYSTEM INTERFACE ${FR_LUA_INCLUDE_DIR})
  target_link_libraries(fr_lua INTERFACE ${FR_LUA_IMPORT_LIB})
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LUA51 REQUIRED IMPORTED_TARGET lua5.1)
  target_link_libraries(fr_lua INTERFACE PkgConfig::LUA51)
endif()
