# table-row.sh: sourced by the document benchmarks (jp2.sh, pdf.sh).
#   row NAME COMMAND...   runs COMMAND three times in the current folder and
#                         prints a table row: NAME, the median wall time and
#                         the peak memory of that run.
row() {
  local name=$1 runs=() secs kib
  shift
  for _ in 1 2 3; do
    /usr/bin/time -f '%e %M' -o t.txt "$@" >/dev/null 2>&1
    runs+=("$(cat t.txt)")
  done
  read -r secs kib <<<"$(printf '%s\n' "${runs[@]}" | sort -n | sed -n 2p)"
  printf '| %s | %s s | %d MiB |\n' "$name" "$secs" $((kib / 1024))
}
