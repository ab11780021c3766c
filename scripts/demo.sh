#!/usr/bin/env bash
# Builds the project and runs the main job on the project's own sample scan,
# in both modes: the tool's default, the realigning mode, into out/ (or the
# folder given as the first argument), then the plug-in's rule (--mode rule)
# into out/rule/.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-out}
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target defringe FringeRemoval
mkdir -p "$out/rule"
echo "== realign (default)"
build/bin/defringe sample --demo "$out" --overwrite
echo "== --mode rule"
build/bin/defringe sample --demo "$out/rule" --mode rule --overwrite
