#!/bin/bash
# defringe-array.sbatch: cleans an archive of scans with a Slurm job array.
#
# Every task of the array takes its own part of one list of files, the
# same list for all (defringe --shard K/N: disjoint parts of about equal
# size), mirrors the list's folders below OUTPUT_DIR, and writes its own
# JSON report. Outputs that exist already are skipped, so a rerun of a
# failed task, or of the whole array, redoes only what is missing.
#
# From the folder that the list's names are relative to:
#   find scans -type f \( -name '*.tif' -o -name '*.png' \) | sort > scans.txt
#   sbatch --array=1-64 defringe-array.sbatch scans.txt cleaned 64
#   squeue --me                                       # watch it
#   defringe report merge reports/*.json              # the account, and what failed
#   sbatch --array=7,12 defringe-array.sbatch scans.txt cleaned 64   # rerun tasks 7 and 12
#
# Arguments: LIST OUTPUT_DIR N [DEFRINGE OPTIONS...]. N is the number of
# parts, the size of the first array: keep it for every rerun, since a
# rerun of a few tasks is a smaller array. Task ids run from 1 to N.
# Environment: DEFRINGE (the program; default: defringe on the PATH),
# DEFRINGE_JOBS (workers; default 0: the task's cores),
# REPORT_DIR (default: reports, in the folder sbatch was called from),
# FILES_NUL=1 for a list written with find -print0.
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
set -euo pipefail

usage="usage: sbatch --array=1-N defringe-array.sbatch LIST OUTPUT_DIR N [DEFRINGE OPTIONS...]"
list=${1:?$usage}
out=${2:?$usage}
parts=${3:?$usage}
shift 3
task=${SLURM_ARRAY_TASK_ID:?$usage}
if [ "$task" -lt 1 ] || [ "$task" -gt "$parts" ]; then
  echo "defringe-array: task $task is outside 1 to $parts; $usage" >&2
  exit 2
fi

reports=${REPORT_DIR:-reports}
mkdir -p "$reports"
# One report per run of a task: the first run's and the rerun's both count.
report="$reports/shard-$task-of-$parts-job${SLURM_JOB_ID:-0}.json"
nul=()
[ "${FILES_NUL:-0}" = 1 ] && nul=(-0)

echo "defringe-array: part $task of $parts on $(hostname) with ${SLURM_CPUS_PER_TASK:-?} CPUs" >&2
# exec: the tool itself receives Slurm's signals.
exec "${DEFRINGE:-defringe}" --files-from "$list" "${nul[@]}" -d "$out" --shard "$task/$parts" \
  --skip-existing --jobs "${DEFRINGE_JOBS:-0}" --report "$report" "$@"
