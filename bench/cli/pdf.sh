#!/usr/bin/env bash
# A scanned PDF in, a cleaned PDF out, side by side in one run: defringe on
# a document of A4 pages at 300 DPI (one JPEG image each, as img2pdf makes
# them) against what a user does without it: pdfimages -all to take the
# images out, defringe on the image files, and img2pdf to put them back
# (losing the text layer, the outline and the rest on the way). Each
# command the median of three runs, wall time and peak memory.
#
#   bench/cli/pdf.sh [BUILD_DIR] [PAGES]     (defaults: build-release, 8)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build-release}" && pwd)
pages=${2:-8}
defringe="$build/bin/defringe"
for tool in pdfimages img2pdf; do
  command -v "$tool" >/dev/null || { echo "pdf.sh: $tool is missing" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
for i in $(seq 1 "$pages"); do
  "$defringe" sample --dpi 300 --seed "$i" -o "p$i.jpg" >/dev/null
done
img2pdf p*.jpg -o scan.pdf

# shellcheck source=bench/cli/table-row.sh
. "$root/bench/cli/table-row.sh"
echo "| Command ($pages pages, A4 300 DPI JPEG) | Wall | Peak memory |"
echo "|---|---|---|"
row "defringe scan.pdf -o out.pdf --jobs 1" "$defringe" scan.pdf -o out.pdf --overwrite -q --jobs 1
row "defringe scan.pdf -o out.pdf --jobs 0" "$defringe" scan.pdf -o out.pdf --overwrite -q --jobs 0
row "pdfimages -all, defringe -d, img2pdf (--jobs 0)" sh -c "rm -rf x y && mkdir x y && pdfimages -all scan.pdf x/i && '$defringe' x -d y -q --jobs 0 && img2pdf y/*.jpg -o rebuilt.pdf"
row "pdfimages -all alone" sh -c "rm -rf x && mkdir x && pdfimages -all scan.pdf x/i"
