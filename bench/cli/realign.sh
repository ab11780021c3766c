#!/usr/bin/env bash
# realign.sh BUILD_DIR [WORK_DIR] [OTHER_BUILD_DIR]: the realigning page
# beside the rule's on the A4 sample at 600 DPI (4960 x 7016), uncompressed
# TIFF and JPEG of quality 90 in and out: the median wall time of RUNS runs
# (default 3), the median processor time (user + system) and the largest
# peak RSS, with `vips copy` beside the JPEG
# row. The runs of one row take turns, so a load that changes over the run
# touches each alike; the load average is printed before and after. With
# OTHER_BUILD_DIR (say, the build before a change), its realigning runs
# take turns with this build's and their outputs must match it (cmp).
set -euo pipefail
build=$(realpath "${1:?usage: realign.sh BUILD_DIR [WORK_DIR] [OTHER_BUILD_DIR]}")
work=${2:-$(mktemp -d)}
other=${3:+$(realpath "$3")}
defringe=$build/bin/defringe
runs=${RUNS:-3}
mkdir -p "$work"
cd "$work"

[ -f a4.tif ] || "$defringe" sample --dpi 600 -o a4.tif >/dev/null
[ -f a4.jpg ] || "$defringe" a4.tif -o a4.jpg --quality 90 --mode rule -q

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

# row INPUT EXT NAME=COMMAND...: runs each named command RUNS times in turn
# (the command's output goes to out-NAME.EXT) and prints one line each.
row() {
  local input=$1 ext=$2 k name
  shift 2
  local -A times=() cpu=() peak=()
  for _ in $(seq "$runs"); do
    for spec in "$@"; do
      name=${spec%%=*}
      /usr/bin/time -f '%e %M %U %S' -o time.txt bash -c "${spec#*=}" >/dev/null
      read -r seconds k user system <time.txt
      times[$name]="${times[$name]:-} $seconds"
      cpu[$name]="${cpu[$name]:-} $(awk -v u="$user" -v s="$system" 'BEGIN {print u + s}')"
      [ "${peak[$name]:-0}" -ge "$k" ] || peak[$name]=$k
    done
  done
  for spec in "$@"; do
    name=${spec%%=*}
    # shellcheck disable=SC2086
    printf '%-8s %-28s median %5.2f s (%s) cpu %5.2f s %5d MB\n' "$input" "$name" \
      "$(median ${times[$name]})" "$(echo ${times[$name]} | tr ' ' ',')" \
      "$(median ${cpu[$name]})" $((peak[$name] / 1024))
  done
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for input in a4.tif a4.jpg; do
  ext=${input##*.}
  q=$([ "$ext" = jpg ] && echo "--quality 90" || echo "--compression none")
  commands=(
    "rule=$defringe $input -o out-rule.$ext $q --mode rule --jobs 0 --overwrite -q"
    "realign=$defringe $input -o out-realign.$ext $q --jobs 0 --overwrite -q"
  )
  [ -z "$other" ] || commands+=("other=$other/bin/defringe $input -o out-other.$ext $q --jobs 0 --overwrite -q")
  [ "$ext" != jpg ] || commands+=("vips=vips copy $input out-vips.jpg[Q=90]")
  row "$input" "$ext" "${commands[@]}"
  [ -z "$other" ] || cmp "out-realign.$ext" "out-other.$ext"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
