#!/usr/bin/env bash
# Builds the project and runs the main job on the project's own sample scan,
# in both modes: the rule (the plug-in's, the default) into out/ and the
# realigning mode (--mode realign) into out/realign/ (or the folder given
# as the first argument).
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-out}
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target defringe FringeRemoval
mkdir -p "$out/realign"
echo "== rule (default)"
build/bin/defringe sample --demo "$out" --overwrite
echo "== --mode realign"
build/bin/defringe sample --demo "$out/realign" --mode realign --overwrite
