#!/usr/bin/env bash
# run.sh BUILD_DIR [WORK_DIR]: end-to-end figures of defringe on an A4 page at
# 600 DPI (4960 x 7016) and on a page ten times as tall (4960 x 70160):
# wall time and peak memory (maximum resident set, /usr/bin/time -v) for
# uncompressed TIFF and PNG, with --jobs 1 and --jobs 0, then the stage
# benchmark (codecs alone, filter stage on 1 to all cores).
#
# WORK_DIR (default: a temporary folder) receives the pages: about 1.2 GB for
# the tall TIFF. Use a Release build (RelWithDebInfo is fine). Every run
# filters with --mode rule, whose figures docs/PERFORMANCE.md gives (the
# default realigning mode runs each page on one core).
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR [WORK_DIR]}
work=${2:-$(mktemp -d)}
defringe=$build/bin/defringe
mkdir -p "$work"
cd "$work"

measure() {  # label, then the command
  local label=$1
  shift
  /usr/bin/time -f "%e %M" -o time.txt "$@" >/dev/null
  read -r seconds kilobytes <time.txt
  printf '%-44s %8.2f s %8d MB\n' "$label" "$seconds" $((kilobytes / 1024))
}

echo "== pages"
[ -f a4.tif ] || "$defringe" sample -o a4.tif --dpi 600 >/dev/null
[ -f a4-none.tif ] || "$defringe" a4.tif -o a4-none.tif --compression none -q --mode rule
[ -f a4.png ] || "$defringe" a4.tif -o a4.png -q --mode rule
[ -f tall-none.tif ] || "$defringe" sample -o tall.tif --dpi 600 --size 4960x70160 >/dev/null
[ -f tall-none.tif ] || "$defringe" tall.tif -o tall-none.tif --compression none -q --mode rule
[ -f tall.png ] || "$defringe" tall.tif -o tall.png -q --mode rule
ls -l a4-none.tif a4.png tall-none.tif tall.png | awk '{printf "%-16s %6d MB\n", $9, $5 / 1048576}'

echo "== end to end (wall time, peak RSS)"
for page in a4 tall; do
  for kind in none.tif png; do
    input=$page-$kind
    [ "$kind" = png ] && input=$page.png
    for jobs in 1 0; do
      rm -f out.tif out.png
      output=out.${input##*.}
      measure "defringe $input --jobs $jobs" "$defringe" "$input" -o "$output" --jobs "$jobs" -q \
        --mode rule
    done
  done
done

rm -f out.png
measure "defringe a4.png --jobs 0 --png-level 1" "$defringe" a4.png -o out.png --jobs 0 --png-level 1 -q \
  --mode rule

echo "== stages (A4 at 600 DPI)"
"$build/bin/fr_bench_cli" --benchmark_counters_tabular=true
