#!/usr/bin/env bash
# report-lines.sh BUILD_DIR [WORK_DIR] [FILES]: what a report costs a run of
# FILES small pages (default 2000, 240 x 160 PNG, --mode rule, --jobs 4):
# wall time without a report, with the one document (--report r.json) and
# with JSON lines (--report r.jsonl: a write per file, fdatasync at most
# once a second), three rounds side by side. Both report forms read every
# output back for its checksum.
set -euo pipefail
build=${1:?usage: report-lines.sh BUILD_DIR [WORK_DIR] [FILES]}
work=${2:-$(mktemp -d)}
files=${3:-2000}
defringe=$(cd "$build" && pwd)/bin/defringe
mkdir -p "$work"
cd "$work"
if [ ! -f list.txt ] || [ "$(wc -l <list.txt)" -ne "$files" ]; then
  mkdir -p in
  "$defringe" sample -o small.png --size 240x160 >/dev/null
  for i in $(seq "$files"); do cp small.png "in/p$i.png"; done
  find in -name '*.png' | sort >list.txt
fi
run() {  # label, report option
  rm -rf out r.json r.jsonl
  /usr/bin/time -f "%e" -o time.txt "$defringe" --files-from list.txt -d out --mode rule \
    --jobs 4 -q "${@:2}"
  printf '%-28s %6.2f s\n' "$1" "$(tail -n 1 time.txt)"
}
echo "$files files of $(stat -c %s in/p1.png) bytes, load $(cut -d' ' -f1-3 /proc/loadavg)"
for round in 1 2 3; do
  run "no report"
  run "--report r.json" --report r.json
  run "--report r.jsonl" --report r.jsonl
done

# What --verify-existing costs over --skip-existing: 8 outputs of an A4 page
# at 600 DPI, uncompressed TIFF (100 MB each), read back and hashed (warm
# page cache) against not looked at.
mkdir -p big
if [ ! -f big/p8.tif ]; then
  "$defringe" sample -o a4.png --dpi 600 >/dev/null
  for i in $(seq 8); do cp a4.png "big/p$i.png"; done
fi
find big -name '*.png' | sort >big.txt
rm -rf bigout big.jsonl
"$defringe" --files-from big.txt -d bigout --format tiff --compression none --mode rule -q \
  --jobs 4 --report big.jsonl
echo "8 outputs of $(stat -c %s bigout/big/p1.tif) bytes"
for round in 1 2 3; do
  for check in --skip-existing "--verify-existing big.jsonl"; do
    # shellcheck disable=SC2086
    /usr/bin/time -f "%e" -o time.txt "$defringe" --files-from big.txt -d bigout --format tiff \
      --compression none --mode rule -q $check
    printf '%-28s %6.2f s\n' "$check" "$(tail -n 1 time.txt)"
  done
done
