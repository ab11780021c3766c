# fr_lua: the Lua 5.1 interpreter, always as a shared library owned by the host.
# On Linux it is Debian's liblua5.1; on Windows windows/Lua51.cmake builds
# lua51.dll from Debian's lua5.1 source and gives programs and DLLs their
# import libraries.
add_library(fr_lua INTERFACE)
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/../windows/Lua51.cmake)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LUA51 REQUIRED IMPORTED_TARGET lua5.1)
  target_link_libraries(fr_lua INTERFACE PkgConfig::LUA51)
endif()
