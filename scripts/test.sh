#!/usr/bin/env bash
# Builds and runs every test suite: the format and layer checks, the Linux
# build, the Slurm job array on a one-node cluster (tests/cluster/run.sh;
# skipped where its services cannot start), the Release build (-O3, as the
# benchmarks use it), the same suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the Windows DLL's suite under wine. Every
# preset treats warnings as errors. Stops at the first failing stage.
#   scripts/test.sh            every stage
#   scripts/test.sh --linux    the Linux stages only (no wine)
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
stage() { printf '\n==== %s ====\n' "$*"; }

stage "Format of the C and C++ files"
scripts/check-format.sh

stage "Layer check"
scripts/check-layers.sh

stage "Linux build and tests"
cmake --preset default
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"

stage "Slurm job array on a one-node cluster"
tests/cluster/run.sh build

stage "Release build and tests"
cmake --preset release
cmake --build --preset release -j "$jobs"
ctest --preset release -j "$jobs"

stage "Sanitizer build and tests"
cmake --preset asan
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

if [ "${1:-}" != "--linux" ]; then
  stage "Windows DLL under wine"
  cmake --preset windows
  cmake --build --preset windows -j "$jobs"
  ctest --preset windows -j "$jobs"
fi
