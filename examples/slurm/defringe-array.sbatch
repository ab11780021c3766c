#!/bin/bash
# defringe-array.sbatch: cleans an archive of scans with a Slurm job array.
#
# The list is split once, before the array, into part lists (defringe
# plan); every task reads only its own part (--files-from PLAN --shard
# K/N), mirrors the list's folders below OUTPUT_DIR, writes each output
# whole and forced to the disk (--sync), and writes its own JSON report.
# Outputs that exist already are skipped, so a rerun of a failed task, or of
# the whole array, redoes only what is missing.
#
# From the folder that the list's names are relative to:
#   find scans -type f \( -name '*.tif' -o -name '*.png' \) | sort > scans.txt
#   defringe plan --files-from scans.txt --shards 64 -o plan
#   sbatch --array=1-64 --open-mode=append defringe-array.sbatch plan cleaned
#   squeue --me                                       # watch it
#   defringe report merge --files-from scans.txt reports/*.jsonl   # the account, what failed
#   sbatch --array=7,12 --open-mode=append defringe-array.sbatch plan cleaned   # rerun 7 and 12
#
# More parts than the site's MaxArraySize (Slurm's default: array ids up to
# 1000) run as several arrays with an offset: part = task id + OFFSET.
#   sbatch --array=1-1000 ... defringe-array.sbatch plan cleaned           # parts 1-1000
#   sbatch --array=1-500 ...  defringe-array.sbatch plan cleaned 1000      # parts 1001-1500
#
# Arguments: PLAN OUTPUT_DIR [OFFSET [DEFRINGE OPTIONS...]]. PLAN is the
# folder of defringe plan; its plan.json gives N, so every rerun keeps the
# same parts. OFFSET (default 0) is added to the task id.
# Environment: DEFRINGE (the program; default: defringe on the PATH),
# DEFRINGE_JOBS (workers; default 0: the task's cores),
# REPORT_DIR (default: reports, in the folder sbatch was called from).
#
# A requeued or preempted task starts again under the same job id: its
# report takes the restart count (SLURM_RESTART_COUNT) in its name, so that
# the first run's report stays and the restart's is a new one, and its log
# is appended to (--open-mode=append, below), not truncated.
#
# --cpus-per-task is what the tool uses: --jobs 0 takes the cores that the
# task was given (its CPU affinity and cgroup), not the node's. A site that
# does not bind tasks to their CPUs (TaskPlugin=task/none) leaves every task
# the whole node: there set DEFRINGE_JOBS to the CPUs a task asks for.
# On the time limit Slurm sends SIGTERM: the tool stops, removes unfinished
# files, writes its report, and the rerun does the rest.
#SBATCH --job-name=defringe
#SBATCH --cpus-per-task=4
#SBATCH --mem-per-cpu=1G
#SBATCH --time=04:00:00
#SBATCH --output=defringe-%A_%a.log
#SBATCH --open-mode=append
set -euo pipefail

usage="usage: sbatch --array=1-N defringe-array.sbatch PLAN OUTPUT_DIR [OFFSET [DEFRINGE OPTIONS...]]"
plan=${1:?$usage}
out=${2:?$usage}
offset=${3:-0}
shift $(($# < 3 ? $# : 3))
task=${SLURM_ARRAY_TASK_ID:?$usage}
case $offset in
'' | *[!0-9]*)
  echo "defringe-array: OFFSET '$offset' is not a number; $usage" >&2
  exit 2
  ;;
esac
if [ ! -f "$plan/plan.json" ]; then
  echo "defringe-array: $plan holds no plan (defringe plan --files-from LIST --shards N -o $plan)" >&2
  exit 2
fi
parts=$(sed -n 's/^ *"parts": *\([0-9][0-9]*\).*/\1/p' "$plan/plan.json")
part=$((task + offset))
if [ -z "$parts" ] || [ "$part" -lt 1 ] || [ "$part" -gt "$parts" ]; then
  echo "defringe-array: part $part (task $task + offset $offset) is outside 1 to ${parts:-?}" >&2
  exit 2
fi

reports=${REPORT_DIR:-reports}
mkdir -p "$reports"
# One report per run of a part: a rerun (another job id) and a restart of
# the same task (requeue, preemption: the restart count) each write a new one.
report="$reports/shard-$part-of-$parts-job${SLURM_JOB_ID:-0}-run${SLURM_RESTART_COUNT:-0}.jsonl"

echo "defringe-array: part $part of $parts on $(hostname) with ${SLURM_CPUS_PER_TASK:-?} CPUs," \
  "run ${SLURM_RESTART_COUNT:-0}, at $(date -u +%FT%TZ)" >&2
# exec: the tool itself receives Slurm's signals.
exec "${DEFRINGE:-defringe}" --files-from "$plan" --shard "$part/$parts" -d "$out" \
  --skip-existing --sync --jobs "${DEFRINGE_JOBS:-0}" --report "$report" "$@"
