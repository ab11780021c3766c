#!/usr/bin/env bash
# codecs.sh BUILD_DIR [WORK_DIR]: defringe end to end into every compressed
# output format, next to two other programs writing the same format from the
# same input (`vips copy` and ImageMagick's `convert`), side by side in one
# run, and libtiff's tiffcp for the TIFF outputs. Pages: the A4 sample at 600
# DPI (4960 x 7016) and the same page with a scanner's sensor noise (Gaussian,
# about 3 levels per sample); the JPEG-to-JPEG row reads each page as a JPEG
# of quality 90 (written by vips). For each
# format: wall time, output size and peak RSS (/usr/bin/time), defringe with
# --jobs 1 and --jobs 0, and the processor time, which shows how much of a
# shared machine's load the wall time reflects. Then the PNG files' size against one zlib stream of
# the same filtered rows at the same level, and the peak memory of the
# tenfold-tall page (4960 x 70160) with --jobs 0. Each figure is the median
# of RUNS runs (default 3); the machine's load is printed first.
#
# Installs the peers with scripts/install-deps.sh --bench when they are
# missing (the tests do not need them). Use a Release build.
# WORK_DIR (default: a temporary folder) receives about 2.5 GB of pages.
# defringe filters with --mode rule, whose figures docs/PERFORMANCE.md gives
# (the default realigning mode runs each page on one core).
set -euo pipefail
build=${1:?usage: codecs.sh BUILD_DIR [WORK_DIR]}
work=${2:-$(mktemp -d)}
defringe=$(cd "$(dirname "$build/bin/defringe")" && pwd)/defringe
here=$(cd "$(dirname "$0")" && pwd)

if ! command -v vips >/dev/null || [ ! -x /usr/bin/convert ] || ! command -v tiffcp >/dev/null ||
  [ ! -x /usr/bin/time ]; then
  "$here/../../scripts/install-deps.sh" --bench
fi
convert=/usr/bin/convert  # ImageMagick's own, whatever else is on the PATH

mkdir -p "$work"
cd "$work"

echo "== $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== pages"
[ -f sample.tif ] || "$defringe" sample -o sample.tif --dpi 600 >/dev/null
[ -f a4-none.tif ] || "$defringe" sample.tif -o a4-none.tif --compression none -q --mode rule
[ -f noisy-none.tif ] ||
  "$convert" a4-none.tif -seed 1 -attenuate 0.3 +noise Gaussian -compress None noisy-none.tif
for page in a4 noisy; do
  # The LZW row reads and writes LZW with the predictor, as an archive would.
  [ -f $page-lzwp.tif ] ||
    vips copy $page-none.tif "$page-lzwp.tif[compression=lzw,predictor=horizontal]"
  [ -f $page-jpeg.jpg ] || vips copy $page-none.tif "$page-jpeg.jpg[Q=90]"
done
if [ ! -f tall-none.tif ]; then
  "$defringe" sample -o tall.tif --dpi 600 --size 4960x70160 >/dev/null
  "$defringe" tall.tif -o tall-none.tif --compression none -q --mode rule
  rm -f tall.tif
fi
ls -l a4-none.tif noisy-none.tif a4-lzwp.tif noisy-lzwp.tif tall-none.tif |
  awk '{printf "%-16s %7.1f MB\n", $9, $5 / 1e6}'

# measure LABEL OUTPUT COMMAND...: one table row: the median wall time and
# the median processor time (user and system) of RUNS runs (default 3), the
# output's size and the largest peak RSS.
measure() {
  local label=$1 output=$2 times=() cpus=() kilobytes=0 seconds k user system
  shift 2
  for _ in $(seq "${RUNS:-3}"); do
    rm -f "$output"
    /usr/bin/time -f "%e %M %U %S" -o time.txt "$@" >/dev/null 2>err.txt || {
      echo "$label: failed: $(head -c 300 err.txt)"
      return
    }
    read -r seconds k user system <time.txt
    times+=("$seconds")
    cpus+=("$(echo "$user $system" | awk '{print $1 + $2}')")
    [ "$k" -gt "$kilobytes" ] && kilobytes=$k
  done
  median() { printf '%s\n' "$@" | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
  printf '| %-34s | %7.2f s | %7.2f s | %8.2f MB | %5d MB |\n' "$label" "$(median "${times[@]}")" \
    "$(median "${cpus[@]}")" "$(stat -c %s "$output" | awk '{print $1 / 1e6}')" \
    $((kilobytes / 1024))
}

# row PAGE NAME EXT DEFRINGE_OPTIONS VIPS_OPTIONS CONVERT_OPTIONS INPUT_KIND [TIFFCP_OPTIONS]
# INPUT_KIND names the input $PAGE-KIND.tif, or $PAGE-KIND.jpg when it ends in "jpeg".
row() {
  local page=$1 name=$2 ext=$3 ours=$4 vopts=$5 copts=$6 kind=$7 topts=${8:-}
  local input=$page-$kind.tif
  [[ $kind == *jpeg ]] && input=$page-$kind.jpg
  for jobs in 1 0; do
    # shellcheck disable=SC2086
    measure "$name, defringe --jobs $jobs" out.$ext "$defringe" "$input" -o out.$ext $ours \
      --jobs $jobs -q --overwrite --mode rule
  done
  measure "$name, vips copy" out.$ext vips copy "$input" "out.$ext$vopts"
  # shellcheck disable=SC2086
  measure "$name, convert" out.$ext "$convert" "$input" $copts out.$ext
  # shellcheck disable=SC2086
  [ -z "$topts" ] || measure "$name, tiffcp" out.$ext tiffcp $topts "$input" out.$ext
}

for page in a4 noisy; do
  echo
  echo "== $page page: format, program | wall time | processor time | output | peak RSS"
  row $page "TIFF uncompressed" tif "--compression none" "" "-compress None" none "-c none"
  row $page "TIFF LZW+pred. (from it)" tif "" "[compression=lzw,predictor=horizontal]" \
    "-compress LZW -define tiff:predictor=2" lzwp "-c lzw:2"
  row $page "TIFF LZW" tif "--compression lzw" "[compression=lzw]" "-compress LZW" none "-c lzw"
  row $page "TIFF Deflate" tif "--compression deflate" "[compression=deflate]" "-compress Zip" \
    none "-c zip"
  row $page "PNG level 1" png "--png-level 1" "[compression=1,filter=all]" "-quality 15" none
  row $page "PNG level 6" png "--png-level 6" "[compression=6,filter=all]" "-quality 65" none
  row $page "JPEG quality 90" jpg "--quality 90" "[Q=90]" "-quality 90" none
  row $page "JPEG quality 90, from JPEG" jpg "--quality 90" "[Q=90]" "-quality 90" jpeg
done

echo
echo "== PNG size against one zlib stream of the same filtered rows"
for page in a4 noisy; do
  for level in 1 6; do
    "$defringe" $page-none.tif -o out.png --png-level $level --jobs 0 -q --overwrite \
      --mode rule
    python3 "$here/one_stream.py" out.png $level | sed "s/^/$page, level $level: /"
  done
done

echo
echo "== memory, tenfold-tall page, --jobs 0"
for spec in "none tif --compression none" "lzw tif --compression lzw" "png6 png --png-level 6"; do
  set -- $spec
  name=$1 ext=$2
  shift 2
  RUNS=1 measure "tall, $name, defringe --jobs 0" out.$ext "$defringe" tall-none.tif -o out.$ext "$@" \
    --jobs 0 -q --overwrite --mode rule
done
rm -f out.tif out.png out.jpg time.txt err.txt
