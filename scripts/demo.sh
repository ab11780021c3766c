#!/usr/bin/env bash
# Builds the project and runs the main job on the project's own sample scan.
# Output goes to out/ (or the folder given as the first argument).
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-out}
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target defringe FringeRemoval
mkdir -p "$out"
build/bin/defringe sample --demo "$out" --overwrite
