#!/usr/bin/env bash
# Installs what the project needs on a Debian 12 machine (run as root, or with
# sudo available). Safe to run again: packages already present are kept.
#   scripts/install-deps.sh               everything that scripts/test.sh needs
#                                         (Linux suites, Slurm cluster, sanitizers,
#                                         fuzzing, lintian, Windows suite)
#   scripts/install-deps.sh --linux-tests the same without the Windows suite's
#                                         cross compiler and wine
#   scripts/install-deps.sh --linux       only what the main job needs: the
#                                         default preset's build (which requires
#                                         GoogleTest and Google Benchmark) and
#                                         scripts/demo.sh
#   scripts/install-deps.sh --product     only what a plain build of the product
#                                         needs, without the test libraries and tools
#   scripts/install-deps.sh --bench       only the programs that bench/cli/codecs.sh
#                                         measures the tool against (vips, ImageMagick,
#                                         tiffcp, GNU time); no test needs them
set -euo pipefail

with_windows=1
with_tests=1
with_preset=1
with_product=1
with_bench=0
case "${1:-}" in
  --linux-tests) with_windows=0 ;;
  --linux) with_windows=0 with_tests=0 ;;
  --product) with_windows=0 with_tests=0 with_preset=0 ;;
  --bench) with_windows=0 with_tests=0 with_preset=0 with_product=0 with_bench=1 ;;
  "") ;;
  *) echo "usage: scripts/install-deps.sh [--linux | --linux-tests | --product | --bench]" >&2; exit 2 ;;
esac

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

product_packages=(
  build-essential cmake pkg-config dpkg-dev
  liblua5.1-0-dev
  libtiff-dev libpng-dev libjpeg62-turbo-dev libopenjp2-7-dev libqpdf-dev zlib1g-dev
  libcli11-dev nlohmann-json3-dev
)
# The presets build with Ninja and require the test libraries
# (FR_REQUIRE_TEST_LIBRARIES).
preset_packages=(
  ninja-build
  libgtest-dev libgmock-dev googletest libbenchmark-dev
)
# The suites' tools: the format and layer checks (clang-format 14, git), the
# Slurm job array (slurm-wlm, munge, jq), the installed tool's and the
# package's tests (libtiff-tools, libopenjp2-tools, lintian; imagemagick makes
# the mixed scans of the pass-through test; qpdf, poppler-utils and img2pdf
# the PDF checks and benchmarks), the fuzz targets (clang with its
# sanitizer and libFuzzer runtimes; the asan preset uses gcc's own), the
# benchmarks (time), and exiftool, which reads the metadata of the tool's
# outputs in the metadata table test (libimage-exiftool-perl).
test_packages=(
  git lua5.1
  clang libclang-rt-14-dev clang-format
  time
  slurm-wlm munge jq
  libtiff-tools libopenjp2-tools qpdf poppler-utils img2pdf lintian imagemagick
  libimage-exiftool-perl
)
# The peers of the codec benchmarks (bench/cli/codecs.sh, jp2.sh, pdf.sh).
bench_packages=(
  libvips-tools imagemagick libtiff-tools time
  libopenjp2-tools poppler-utils img2pdf
)
windows_packages=(
  g++-mingw-w64-i686-posix binutils-mingw-w64-i686 mingw-w64-tools
  wine wine32:i386
)

export DEBIAN_FRONTEND=noninteractive
packages=()
[ "$with_product" -eq 1 ] && packages+=("${product_packages[@]}")
[ "$with_bench" -eq 1 ] && packages+=("${bench_packages[@]}")
[ "$with_preset" -eq 1 ] && packages+=("${preset_packages[@]}")
[ "$with_tests" -eq 1 ] && packages+=("${test_packages[@]}")
if [ "$with_windows" -eq 1 ]; then
  # wine's 32-bit half comes from the i386 architecture.
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    as_root dpkg --add-architecture i386
  fi
  packages+=("${windows_packages[@]}")
fi

as_root apt-get update
as_root apt-get install -y "${packages[@]}"
