# GTestConfig.cmake: GoogleTest for the Windows build, found by
# find_package(GTest) through GTest_DIR (set by the mingw toolchain file).
#
# Debian's libgtest-dev ships its libraries for Linux only, but also the
# source in /usr/src/googletest; this compiles that source with the cross
# compiler as part of our build and provides the usual targets GTest::gtest,
# GTest::gtest_main, GTest::gmock and GTest::gmock_main.

set(FR_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source tree (Debian's googletest package)")
if(NOT EXISTS ${FR_GOOGLETEST_SOURCE}/CMakeLists.txt)
  set(GTest_FOUND FALSE)
  set(GTest_NOT_FOUND_MESSAGE "no GoogleTest source in ${FR_GOOGLETEST_SOURCE} (package googletest)")
  return()
endif()

if(NOT TARGET gtest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${FR_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # Third-party code: our presets' warnings-as-errors are for our own code.
  set_target_properties(gtest gtest_main gmock gmock_main PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
endif()
set(GTest_FOUND TRUE)
