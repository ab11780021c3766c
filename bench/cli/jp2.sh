#!/usr/bin/env bash
# JPEG 2000 in, JPEG 2000 out, side by side in one run: defringe on a lossless
# A4 600 DPI master, one tile and tiles of 1024, against OpenJPEG's own tools
# doing the decode and the encode alone (opj_decompress to PPM, then
# opj_compress with the same coding), each the median of three runs, wall
# time and peak memory.
#
#   bench/cli/jp2.sh [BUILD_DIR]     (default: build-release)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build-release}" && pwd)
defringe="$build/bin/defringe"
for tool in opj_compress opj_decompress; do
  command -v "$tool" >/dev/null || { echo "jp2.sh: $tool is missing (libopenjp2-tools)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$defringe" sample --dpi 600 -o a4.ppm >/dev/null
opj_compress -i a4.ppm -o one.jp2 >/dev/null
opj_compress -i a4.ppm -o tiled.jp2 -t 1024,1024 >/dev/null

# shellcheck source=bench/cli/table-row.sh
. "$root/bench/cli/table-row.sh"
echo "| Command | Wall | Peak memory |"
echo "|---|---|---|"
for jobs in 1 0; do
  row "defringe --jobs $jobs, one tile" "$defringe" one.jp2 -o out.jp2 --dpi 600 --overwrite -q --jobs $jobs
  row "defringe --jobs $jobs, tiles 1024" "$defringe" tiled.jp2 -o out.jp2 --dpi 600 --overwrite -q --jobs $jobs
done
row "opj_decompress + opj_compress, one tile" \
  sh -c 'opj_decompress -i one.jp2 -o x.ppm && opj_compress -i x.ppm -o y.jp2'
row "opj_decompress + opj_compress, tiles 1024" \
  sh -c 'opj_decompress -i tiled.jp2 -o x.ppm && opj_compress -i x.ppm -o y.jp2 -t 1024,1024'
row "the same, -threads ALL_CPUS, tiles 1024" \
  sh -c 'opj_decompress -threads ALL_CPUS -i tiled.jp2 -o x.ppm && opj_compress -threads ALL_CPUS -i x.ppm -o y.jp2 -t 1024,1024'
row "opj_decompress alone, tiles 1024" opj_decompress -i tiled.jp2 -o x.ppm
row "defringe info (header only)" "$defringe" info tiled.jp2
