# fr_warnings: the warning set for our own code. Third-party headers are
# included as SYSTEM so they do not trip it.
#
# Warnings are not errors here: another compiler or version may warn where
# ours does not, and a packager must still be able to build. The presets and
# CI make them errors with CMAKE_COMPILE_WARNING_AS_ERROR (or pass
# --compile-no-warning-as-error to build a preset regardless).
add_library(fr_warnings INTERFACE)
target_compile_options(fr_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
  -Wunused -Woverloaded-virtual -Wnull-dereference -Wformat=2)

# fr_exact_fp: the engine's arithmetic is IEEE double evaluated as written,
# so no fused multiply-add and no excess precision.
add_library(fr_exact_fp INTERFACE)
target_compile_options(fr_exact_fp INTERFACE -ffp-contract=off -fno-fast-math)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "i[3-6]86" OR CMAKE_SIZEOF_VOID_P EQUAL 4)
  # x87 would keep 80-bit intermediates; SSE2 rounds every step to double.
  target_compile_options(fr_exact_fp INTERFACE -msse2 -mfpmath=sse)
endif()

# GCC's -Wmaybe-uninitialized reports false positives inside the standard
# library once the sanitizers instrument the code; the plain build keeps it
# as an error.
if(FR_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(fr_warnings INTERFACE -Wno-error=maybe-uninitialized)
endif()
