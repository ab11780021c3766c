#!/usr/bin/env bash
# The Slurm job array of examples/slurm on a real one-node cluster.
#
# Starts munged, slurmctld and slurmd by hand (no systemd) with a
# configuration in a temporary folder and ports of their own, generates a
# few hundred small pages, submits the array with N = 4, kills one task part
# way, reruns it, merges the reports, and checks that every page was written
# exactly once, byte-identical to one plain defringe run over the same files,
# and that the merged counts are right. Stops the services it started.
#
#   tests/cluster/run.sh [BUILD_DIR]     (default: build)
#
# Needs root (slurmd starts the jobs) and Debian's slurm-wlm, munge and jq;
# where these are missing or the services cannot start it says why and
# exits 0 as skipped. Any other failure exits 1.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
defringe="$build/bin/defringe"
sbatch_script="$root/examples/slurm/defringe-array.sbatch"
pages=${CLUSTER_PAGES:-320}
parts=4

say() { printf 'cluster: %s\n' "$*"; }
skip() {
  say "SKIPPED: $*"
  exit 0
}
fail() {
  say "FAILED: $*"
  exit 1
}

[ -x "$defringe" ] || fail "no $defringe; build first"
[ "$(id -u)" -eq 0 ] || skip "needs root to run slurmd (it starts the jobs)"
for tool in munged slurmctld slurmd sbatch squeue scancel sinfo jq; do
  command -v "$tool" >/dev/null || skip "$tool is missing (scripts/install-deps.sh installs it)"
done

tmp=$(mktemp -d /tmp/defringe-cluster.XXXXXX)
chmod 755 "$tmp"
started=()

stop_services() {
  local status=$?
  if [ -n "${SLURM_CONF:-}" ] && [ -f "$tmp/slurmctld.pid" ]; then
    scancel --quiet --full --user=root 2>/dev/null || true
  fi
  # Newest first: slurmd, slurmctld, munged.
  for ((i = ${#started[@]} - 1; i >= 0; i--)); do
    local pidfile=${started[$i]}
    [ -f "$pidfile" ] || continue
    local pid
    pid=$(cat "$pidfile")
    kill "$pid" 2>/dev/null || continue
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
  done
  if [ "$status" -ne 0 ]; then
    for log in "$tmp"/log/*.log "$tmp"/work/logs/*; do
      [ -f "$log" ] || continue
      echo "---- $log (last lines)"
      tail -n 15 "$log"
    done
  fi
  rm -rf "$tmp"
  exit "$status"
}
trap stop_services EXIT
trap 'exit 130' INT TERM

# Two free TCP ports on the loopback interface, for slurmctld and slurmd.
port_in_use() { (: </dev/tcp/127.0.0.1/"$1") 2>/dev/null; }
free_ports=()
for _ in $(seq 100); do
  port=$((20000 + RANDOM % 40000))
  port_in_use "$port" || port_in_use "$((port + 1))" || {
    free_ports=("$port" "$((port + 1))")
    break
  }
done
[ ${#free_ports[@]} -eq 2 ] || skip "no free ports on 127.0.0.1"

# ---- munge: a key of our own, a socket in the temporary folder.
mkdir -p "$tmp/munge" "$tmp/munge-key" "$tmp/log" "$tmp/state" "$tmp/spool"
chmod 755 "$tmp/munge"
chmod 700 "$tmp/munge-key"
head -c 1024 /dev/urandom >"$tmp/munge-key/key"
chmod 400 "$tmp/munge-key/key"
started+=("$tmp/munge/munged.pid")
munged --key-file="$tmp/munge-key/key" --socket="$tmp/munge/socket" \
  --pid-file="$tmp/munge/munged.pid" --log-file="$tmp/log/munged.log" \
  --seed-file="$tmp/munge-key/seed" ||
  skip "munged cannot start: $(tail -n 1 "$tmp/log/munged.log" 2>/dev/null)"

# ---- Slurm: one node with 4 CPUs (or the machine's, if more), bound by affinity.
cpus=$(nproc)
task_plugin=task/affinity
if [ "$cpus" -lt "$parts" ]; then
  cpus=$parts # more tasks than cores: still one CPU each, but no binding
  task_plugin=task/none
fi
host=$(hostname -s)
export SLURM_CONF="$tmp/slurm.conf"
cat >"$SLURM_CONF" <<EOF
ClusterName=defringe-test
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=${free_ports[0]}
SlurmdPort=${free_ports[1]}
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$tmp/munge/socket
CredType=cred/munge
StateSaveLocation=$tmp/state
SlurmdSpoolDir=$tmp/spool
SlurmctldPidFile=$tmp/slurmctld.pid
SlurmdPidFile=$tmp/slurmd.pid
SlurmctldLogFile=$tmp/log/slurmctld.log
SlurmdLogFile=$tmp/log/slurmd.log
SlurmdParameters=config_overrides
ProctrackType=proctrack/linuxproc
TaskPlugin=$task_plugin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SwitchType=switch/none
ReturnToService=2
SchedulerParameters=sched_interval=1
KillWait=20
NodeName=node1 NodeHostname=$host NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=1000 State=UNKNOWN
PartitionName=test Nodes=node1 Default=YES MaxTime=INFINITE State=UP
EOF
started+=("$tmp/slurmctld.pid")
slurmctld -f "$SLURM_CONF" || skip "slurmctld cannot start: $(tail -n 1 "$tmp/log/slurmctld.log")"
started+=("$tmp/slurmd.pid")
slurmd -f "$SLURM_CONF" -N node1 || skip "slurmd cannot start: $(tail -n 1 "$tmp/log/slurmd.log")"
for _ in $(seq 300); do
  state=$(sinfo --noheader --nodes=node1 --format=%T 2>/dev/null || true)
  [ "$state" = idle ] && break
  sleep 0.1
done
[ "$state" = idle ] || skip "the node did not come up (state '${state:-none}')"
say "Slurm is up: node1 with $cpus CPUs ($task_plugin), ports ${free_ports[*]}"

# ---- Pages: volumes of TIFF and PNG pages of a few sizes, each its own text.
work="$tmp/work"
mkdir -p "$work/logs"
cd "$work"
make_page() {
  local i=$1 volume ext size
  volume=$(printf 'vol%02d' $((i % 8)))
  ext=tif
  [ $((i % 3)) -eq 0 ] && ext=png
  size=$((480 + 16 * (i % 5)))x$((360 + 8 * (i % 7)))
  mkdir -p "archive/$volume"
  "$defringe" sample -o "$(printf 'archive/%s/page%04d.%s' "$volume" "$i" "$ext")" \
    --size "$size" --dpi 600 --seed "$i" >/dev/null
}
export -f make_page
export defringe
seq "$pages" | xargs -P "$(nproc)" -I{} bash -c 'make_page {}'
find archive -type f | sort -r >list.txt # any order: the parts do not depend on it
[ "$(wc -l <list.txt)" -eq "$pages" ] || fail "made $(wc -l <list.txt) pages, not $pages"

# The reference: one plain run over the same files.
"$defringe" --files-from list.txt -d reference --jobs 0 -q --report reference.json ||
  fail "the reference run failed"

submit() { # ARRAY -> job id
  DEFRINGE="$defringe" REPORT_DIR="$work/reports" sbatch --parsable --array="$1" \
    --cpus-per-task=1 --mem-per-cpu=100 --output="$work/logs/%A_%a.log" \
    "$sbatch_script" list.txt cleaned "$parts" -v | cut -d';' -f1
}
wait_for() { # JOB -> when none of its tasks is queued or running
  for _ in $(seq 1800); do
    [ -z "$(squeue --noheader --jobs="$1" 2>/dev/null)" ] && return 0
    sleep 0.1
  done
  fail "job $1 did not finish in 3 minutes"
}
pages_done() { # LOG -> the pages that the task's log says are done
  local n
  n=$(grep -c 'pixels corrected' "$1" 2>/dev/null) || true
  echo "${n:-0}"
}

# ---- The array; task 2 is killed after a few pages.
job=$(submit "1-$parts")
say "submitted array job $job (tasks 1-$parts)"
victim="$work/logs/${job}_2.log"
for _ in $(seq 1800); do
  [ "$(pages_done "$victim")" -ge 8 ] && break
  sleep 0.05
done
[ "$(pages_done "$victim")" -ge 8 ] || fail "task 2 wrote no pages"
scancel "${job}_2"
say "killed task 2 after $(pages_done "$victim") pages"
wait_for "$job"

killed=$(ls reports/shard-2-of-$parts-job*.json 2>/dev/null || true)
[ -f "$killed" ] || fail "the killed task 2 wrote no report"
[ "$(jq .summary.cancelled "$killed")" -gt 0 ] ||
  fail "task 2 finished before it was killed: make the pages slower (CLUSTER_PAGES)"
for k in 1 3 4; do
  r=$(ls reports/shard-$k-of-$parts-job*.json 2>/dev/null || true)
  [ -f "$r" ] || fail "task $k wrote no report"
  [ "$(jq '.summary.done' "$r")" -eq "$(jq '.files | length' "$r")" ] || fail "task $k: $(jq -c .summary "$r")"
  if [ "$task_plugin" = task/affinity ]; then
    [ "$(jq .workers "$r")" -eq 1 ] || fail "task $k used $(jq .workers "$r") workers on its 1 CPU"
  fi
done
killed_done=$(jq .summary.done "$killed")
killed_cancelled=$(jq .summary.cancelled "$killed")
say "task 2 had done $killed_done files and stopped $killed_cancelled"

# What exists before the rerun must stay as it is: written once.
find cleaned -type f -printf '%i %T@ %p\n' | sort >before.txt

# ---- The rerun of task 2 redoes only what is missing.
rerun=$(submit 2)
wait_for "$rerun"
second=$(ls reports/shard-2-of-$parts-job*.json | grep -vxF "$killed" || true)
[ -f "$second" ] || fail "the rerun of task 2 wrote no report"
[ "$(jq .summary.skipped "$second")" -eq "$killed_done" ] ||
  fail "the rerun skipped $(jq .summary.skipped "$second") files, not $killed_done"
[ "$(jq .summary.done "$second")" -eq "$killed_cancelled" ] ||
  fail "the rerun did $(jq .summary.done "$second") files, not $killed_cancelled"
find cleaned -type f -printf '%i %T@ %p\n' | sort >after.txt
comm -23 before.txt after.txt >changed.txt
[ ! -s changed.txt ] || fail "the rerun rewrote $(wc -l <changed.txt) files: $(head -n 3 changed.txt)"

# ---- Every page exactly once, byte for byte the plain run's; no stray file.
diff -r reference cleaned >/dev/null || fail "the array's outputs differ from the plain run's"
[ "$(find cleaned -type f | wc -l)" -eq "$pages" ] || fail "stray files in cleaned/"

# ---- The merged account.
defringe_merge() { "$defringe" report merge "$@"; }
defringe_merge --json reports/*.json >merged.json || fail "report merge: $(jq -c .summary merged.json)"
expect() { # FIELD VALUE
  local got
  got=$(jq ".summary.$1" merged.json)
  [ "$got" = "$2" ] || fail "merged $1 is $got, not $2"
}
expect files "$pages"
expect done "$pages"
expect skipped 0
expect failed 0
expect cancelled 0
expect rewritten 0
expect pages "$(jq .summary.pages reference.json)"
expect pixelsCorrected "$(jq .summary.pixelsCorrected reference.json)"
[ "$(jq '.failures | length' merged.json)" -eq 0 ] || fail "merged failures: $(jq -c .failures merged.json)"
[ "$(jq '.reports | length' merged.json)" -eq $((parts + 1)) ] || fail "not every report was read"
say "$(defringe_merge reports/*.json | head -n 2 | tr '\n' ' ')"
say "passed: $pages pages in $parts parts, one killed and rerun, all written once and identical"
