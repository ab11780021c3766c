# toolchain-mingw-i686.cmake: cross-builds the 32-bit Windows modules with
# Debian's mingw-w64 (the POSIX-threads flavour) and runs the results under
# wine.
#
# Every module links the C++ runtime, libgcc and winpthreads statically, so a
# module imports only system DLLs (KERNEL32, msvcrt) and lua51.dll.
#
# Programs that CTest or gtest_discover_tests start go through
# windows/wine-run.sh with a wine prefix inside the build folder, so the
# developer's own ~/.wine is never touched.
#
# GoogleTest for the target is compiled from Debian's googletest source as
# part of the build (windows/gtest/GTestConfig.cmake); the host's copy in
# /usr/lib is for Linux and is never found here.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(FR_MINGW_TRIPLE i686-w64-mingw32)
# Called by their full names: the "-posix" flavour has std::thread and the
# gthreads that libstdc++'s static-local guards need.
set(CMAKE_C_COMPILER ${FR_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${FR_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${FR_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${FR_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -static makes ld prefer libwinpthread.a over its import library; the
# system DLLs are still imported, because their .a files are import libraries.
set(FR_MINGW_STATIC_RUNTIME "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${FR_MINGW_STATIC_RUNTIME}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${FR_MINGW_STATIC_RUNTIME}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${FR_MINGW_STATIC_RUNTIME}")

get_filename_component(FR_WINDOWS_DIR "${CMAKE_CURRENT_LIST_DIR}/../windows" ABSOLUTE)

# The first argument of the wrapper is the prefix; the program and its
# arguments follow.
set(CMAKE_CROSSCOMPILING_EMULATOR "${FR_WINDOWS_DIR}/wine-run.sh;${CMAKE_BINARY_DIR}/wineprefix")

set(GTest_DIR "${FR_WINDOWS_DIR}/gtest" CACHE PATH "GoogleTest built for the target")
