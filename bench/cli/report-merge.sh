#!/usr/bin/env bash
# report-merge.sh BUILD_DIR [WORK_DIR] [ENTRIES] [PARTS]: time and peak memory
# of `defringe report merge` and `defringe report status` over synthetic
# reports of lines: ENTRIES files (default 10,000,000) in PARTS reports
# (default 350), each entry a page as the rule mode reports it (about 500
# bytes), one file in a thousand failed, and the last part killed (no summary
# line) halfway. Then the same with the list the parts were given
# (--files-from), and with a rerun's report of the failed files added.
#
# WORK_DIR (default: a temporary folder) receives the reports: about 5 GB
# for 10 million entries. The figures go to docs/CLUSTER.md.
set -euo pipefail
build=${1:?usage: report-merge.sh BUILD_DIR [WORK_DIR] [ENTRIES] [PARTS]}
work=${2:-$(mktemp -d)}
entries=${3:-10000000}
parts=${4:-350}
defringe=$(cd "$build" && pwd)/bin/defringe
mkdir -p "$work/reports"
cd "$work"

measure() {  # label, then the command
  local label=$1
  shift
  /usr/bin/time -f "%e %M" -o time.txt "$@" >out.txt || true
  read -r seconds kilobytes < <(tail -n 1 time.txt)
  printf '%-52s %8.1f s %8d MB\n' "$label" "$seconds" $((kilobytes / 1024))
}

if [ ! -f list.txt ] || [ "$(wc -l <list.txt)" -ne "$entries" ]; then
  rm -f reports/*.jsonl
  awk -v entries="$entries" -v parts="$parts" '
    BEGIN {
      per = int((entries + parts - 1) / parts)
      page = "{\"page\":1,\"width\":2480,\"height\":3508,\"storedAs\":\"RGB 8-bit\",\"filtered\":true," \
             "\"pixels\":8699840,\"dpi\":300,\"dpiSource\":\"file\",\"window\":{\"size\":\"5x5\"," \
             "\"sampleStep\":2,\"matchesNeeded\":1,\"maskSize\":5,\"incr\":2,\"hitThreshold\":1}," \
             "\"mode\":\"rule\",\"pixelsExamined\":8675904,\"pixelsCorrected\":538232," \
             "\"percentCorrected\":6.2037,\"seconds\":0.97}"
      for (k = 1; k <= parts; k++) {
        file = sprintf("reports/shard-%d-of-%d.jsonl", k, parts)
        first = (k - 1) * per
        last = first + per < entries ? first + per : entries
        printf "{\"program\":\"defringe\",\"version\":\"1.0.0\",\"started\":\"2026-06-01T10:00:00Z\"," \
               "\"workers\":4,\"shard\":\"%d/%d\",\"files\":%d}\n", k, parts, last - first > file
        if (k == parts) last = first + int((last - first) / 2)  # killed halfway
        for (i = first; i < last; i++) {
          name = sprintf("scans/v%04d/p%07d.tif", int(i / 10000), i)
          print name > "list.txt"
          if (i % 1000 == 999) {
            printf "{\"input\":\"%s\",\"status\":\"failed\",\"pages\":[],\"error\":\"%s: broken\"}\n",
                   name, name > file
          } else {
            printf "{\"input\":\"%s\",\"output\":\"out/%s\",\"status\":\"done\",\"pages\":[%s]," \
                   "\"format\":\"TIFF\",\"outputSize\":26107904,\"outputChecksum\":\"xxh64:%016x\"}\n",
                   name, name, page, i > file
          }
        }
        if (k != parts) {
          printf "{\"summary\":{\"files\":%d,\"wallSeconds\":7000}}\n", last - first > file
        } else {
          for (i = last; i < first + per && i < entries; i++) {
            print sprintf("scans/v%04d/p%07d.tif", int(i / 10000), i) > "list.txt"
          }
        }
        close(file)
      }
    }'
  "$defringe" report merge --list-failed reports/*.jsonl >redo.txt || true
  # The rerun of the failed files, an hour later, does them all.
  awk 'BEGIN { print "{\"program\":\"defringe\",\"version\":\"1.0.0\",\"started\":\"2026-06-01T11:00:00Z\",\"workers\":4}" }
       { printf "{\"input\":\"%s\",\"output\":\"out/%s\",\"status\":\"done\",\"pages\":[]}\n", $0, $0 }
       END { printf "{\"summary\":{\"files\":%d,\"wallSeconds\":60}}\n", NR }' redo.txt >redo.jsonl
fi
echo "$entries entries in $parts reports ($(du -sh reports | cut -f1)), load $(cut -d' ' -f1-3 /proc/loadavg)"
measure "report merge" "$defringe" report merge reports/*.jsonl
head -n 2 out.txt
measure "report merge --files-from list.txt" "$defringe" report merge --files-from list.txt reports/*.jsonl
sed -n 6p out.txt
measure "report merge --files-from list.txt + redo.jsonl" \
  "$defringe" report merge --files-from list.txt reports/*.jsonl redo.jsonl
measure "report status" "$defringe" report status reports/*.jsonl
