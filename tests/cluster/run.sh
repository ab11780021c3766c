#!/usr/bin/env bash
# The Slurm job array of examples/slurm on a real one-node cluster.
#
# Starts munged, slurmctld and slurmd by hand (no systemd) with a
# configuration in a temporary folder and ports of their own, generates a
# few hundred small pages, plans them into N = 4 parts, submits the array,
# kills one task part way with SIGKILL and requeues another, reruns what
# failed, merges the reports, and checks that every page was written exactly
# once, byte-identical to one plain defringe run over the same files, and
# that the merged counts are right. Stops the services it started.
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
for tool in munged slurmctld slurmd sbatch squeue scancel scontrol sinfo jq; do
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
# A requeued job waits cred_expire seconds before it starts again (120 by
# default): 10 keeps the test short.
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
AuthInfo=socket=$tmp/munge/socket,cred_expire=10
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
"$defringe" plan --files-from list.txt --shards "$parts" -o plan >/dev/null || fail "the plan failed"

submit() { # ARRAY -> job id
  DEFRINGE="$defringe" REPORT_DIR="$work/reports" sbatch --parsable --array="$1" \
    --cpus-per-task=1 --mem-per-cpu=100 --open-mode=append --output="$work/logs/%A_%a.log" \
    "$sbatch_script" plan cleaned 0 -v | cut -d';' -f1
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
wait_pages() { # LOG COUNT -> when the log says COUNT pages are done
  for _ in $(seq 1800); do
    [ "$(pages_done "$1")" -ge "$2" ] && return 0
    sleep 0.05
  done
  fail "$1: no $2 pages done"
}
written_of() { # PART -> the outputs of the plan's part that exist
  local n=0 name
  while IFS= read -r name; do
    [ -f "cleaned/$name" ] && n=$((n + 1))
  done <"plan/part-$1"
  echo "$n"
}
report_of() { # PART RUN -> the report of the part's first job at that restart
  ls reports/shard-"$1"-of-"$parts"-job*-run"$2".jsonl 2>/dev/null | head -n 1 || true
}
last_report_of() { # PART RUN -> the report of the part's last job at that restart
  ls reports/shard-"$1"-of-"$parts"-job*-run"$2".jsonl 2>/dev/null | tail -n 1 || true
}
rq() { # EXPR REPORT -> EXPR over a task's report (JSON lines) read as one document
  jq -s "{workers: .[0].workers, files: map(select(has(\"input\"))),
          summary: (map(select(has(\"summary\")))[0].summary)} | $1" "$2"
}

# ---- The array; task 2 is killed by SIGKILL (as for memory or a lost
# node: no report), task 3 is requeued (stopped, restarted under its id).
job=$(submit "1-$parts")
say "submitted array job $job (tasks 1-$parts)"
wait_pages "$work/logs/${job}_2.log" 8
scancel --batch --signal=KILL "${job}_2"
wait_pages "$work/logs/${job}_3.log" 8
scontrol requeue "${job}_3" || fail "scontrol requeue ${job}_3 refused"
say "killed task 2 after $(pages_done "$work/logs/${job}_2.log") pages; requeued task 3"
wait_for "$job"

killed=$(report_of 2 0)
[ -f "$killed" ] || fail "task 2, killed, left no report"
[ "$(rq .summary "$killed")" = null ] || fail "task 2 was not killed before its report ended"
killed_written=$(written_of 2)
killed_reported=$(rq '.files | length' "$killed")
# Each output takes its name just before its report line is written.
[ "$killed_reported" -eq "$killed_written" ] || [ "$killed_reported" -eq $((killed_written - 1)) ] ||
  fail "task 2's report tells of $killed_reported files, but $killed_written were written"
part2=$(wc -l <plan/part-2)
[ "$killed_written" -gt 0 ] && [ "$killed_written" -lt "$part2" ] ||
  fail "task 2 wrote $killed_written of $part2 files before SIGKILL: make the pages slower (CLUSTER_PAGES)"
first3=$(report_of 3 0)
again3=$(report_of 3 1)
[ -f "$first3" ] || fail "the requeued task 3 wrote no report before its restart"
[ -f "$again3" ] || fail "the restart of task 3 wrote no report of its own"
[ "$(rq .summary.cancelled "$first3")" -gt 0 ] || fail "task 3 finished before it was requeued"
[ "$(rq .summary.skipped "$again3")" -eq "$(rq .summary.done "$first3")" ] ||
  fail "the restart of task 3 skipped $(rq .summary.skipped "$again3"), not $(rq .summary.done "$first3")"
[ "$(rq .summary.done "$again3")" -eq "$(rq .summary.cancelled "$first3")" ] ||
  fail "the restart of task 3 did $(rq .summary.done "$again3"), not $(rq .summary.cancelled "$first3")"
[ "$(grep -c '^defringe-array: part 3 ' "$work/logs/${job}_3.log")" -eq 2 ] ||
  fail "task 3's log does not hold both runs (--open-mode=append)"
for k in 1 4; do
  r=$(report_of "$k" 0)
  [ -f "$r" ] || fail "task $k wrote no report"
  [ "$(rq '.summary.done' "$r")" -eq "$(wc -l <"plan/part-$k")" ] || fail "task $k: $(rq .summary "$r")"
  [ "$(rq '.files | length' "$r")" -eq "$(wc -l <"plan/part-$k")" ] || fail "task $k did not take its part"
  if [ "$task_plugin" = task/affinity ]; then
    [ "$(rq .workers "$r")" -eq 1 ] || fail "task $k used $(rq .workers "$r") workers on its 1 CPU"
  fi
done
say "task 2 had written $killed_written of $part2 files; task 3 did $(rq .summary.done "$first3") then $(rq .summary.done "$again3")"

# What exists before the rerun must stay as it is: written once.
find cleaned -type f -printf '%i %T@ %p\n' | sort >before.txt

# ---- The rerun of what failed (part 2, whose report has no end) redoes only what is missing.
rerun=$(submit 2)
wait_for "$rerun"
second=$(last_report_of 2 0)
[ "$second" != "$killed" ] || fail "the rerun of task 2 wrote no report"
[ -f "$second" ] || fail "the rerun of task 2 wrote no report"
[ "$(rq .summary.skipped "$second")" -eq "$killed_written" ] ||
  fail "the rerun skipped $(rq .summary.skipped "$second") files, not $killed_written"
[ "$(rq .summary.done "$second")" -eq $((part2 - killed_written)) ] ||
  fail "the rerun did $(rq .summary.done "$second") files, not $((part2 - killed_written))"
find cleaned -type f -printf '%i %T@ %p\n' | sort >after.txt
comm -23 before.txt after.txt >changed.txt
[ ! -s changed.txt ] || fail "the rerun rewrote $(wc -l <changed.txt) files: $(head -n 3 changed.txt)"

# ---- Every page exactly once, byte for byte the plain run's; no stray file.
diff -r reference cleaned >/dev/null || fail "the array's outputs differ from the plain run's"
[ "$(find cleaned -type f | wc -l)" -eq "$pages" ] || fail "stray files in cleaned/"

# ---- The merged account. The killed task's report, written as it went,
# tells of the files it finished; its rerun skipped them. Every file is done
# exactly once, and the merge against the list finds none missing.
expect() { # ACCOUNT FIELD VALUE
  local got
  got=$(jq ".summary.$2" "$1")
  [ "$got" = "$3" ] || fail "$1: merged $2 is $got, not $3"
}
merge_check() { # -> every listed file has exactly one final status: none missing
  "$defringe" report merge --files-from list.txt --json reports/*.jsonl >merged-list.json ||
    fail "report merge --files-from: $(jq -c .summary merged-list.json)"
  expect merged-list.json files "$pages"
  expect merged-list.json missing 0
  expect merged-list.json done "$pages"
  expect merged-list.json skipped 0
  expect merged-list.json failed 0
}
defringe_merge() { "$defringe" report merge "$@"; }
defringe_merge --json reports/*.jsonl >merged.json || fail "report merge: $(jq -c .summary merged.json)"
expect merged.json files "$pages"
expect merged.json done "$pages"
expect merged.json skipped 0
expect merged.json failed 0
expect merged.json cancelled 0
expect merged.json rewritten 0
expect merged.json pages "$(jq .summary.pages reference.json)"
[ "$(jq '.failures | length' merged.json)" -eq 0 ] || fail "merged failures: $(jq -c .failures merged.json)"
# Parts 1 and 4, both runs of part 3, the killed run of part 2 and its rerun.
[ "$(jq '.reports | length' merged.json)" -eq $((parts + 2)) ] || fail "not every report was read"
if "$defringe" report merge --help 2>/dev/null | grep -Eq -- '^ +(-[^ ]+,)?--files-from'; then
  merge_check
fi
say "$(defringe_merge reports/*.jsonl | head -n 2 | tr '\n' ' ')"
say "passed: $pages pages in $parts planned parts, one killed, one requeued, all written once and identical"
