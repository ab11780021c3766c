# lua51-headers.cmake: stages the public Lua headers of the fetched source
# for the modules that use lua51.dll.
#   cmake -DSOURCE=<lua source tree> -DDEST=<include folder> -P lua51-headers.cmake
#
# Debian's luaconf.h declares the API extern "C" for C++ callers, so that
# C++ code may include <lua.h> directly, but only in its non-DLL branch. The
# DLL branch (LUA_BUILD_AS_DLL) gets the same treatment here; otherwise a C++
# caller would import C++-mangled names that lua51.dll does not export.

if(NOT SOURCE OR NOT DEST)
  message(FATAL_ERROR "usage: cmake -DSOURCE=... -DDEST=... -P lua51-headers.cmake")
endif()

file(MAKE_DIRECTORY ${DEST})
foreach(name lua.h lualib.h lauxlib.h)
  file(COPY_FILE ${SOURCE}/src/${name} ${DEST}/${name})
endforeach()
file(COPY_FILE ${SOURCE}/etc/lua.hpp ${DEST}/lua.hpp)

file(READ ${SOURCE}/src/luaconf.h conf)
foreach(kind dllexport dllimport)
  set(plain "#define LUA_API __declspec(${kind})")
  string(FIND "${conf}" "${plain}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "luaconf.h has no line '${plain}'")
  endif()
  string(REPLACE "${plain}"
    "#ifdef __cplusplus\n#define LUA_API extern \"C\" __declspec(${kind})\n#else\n${plain}\n#endif"
    conf "${conf}")
endforeach()
file(WRITE ${DEST}/luaconf.h "${conf}")
