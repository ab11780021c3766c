#!/usr/bin/env bash
# run.sh [BUILD_DIR]: builds the quality benchmark (Release) and runs its
# grid; the table goes into docs/QUALITY.md, the crops into docs/images/.
# Crops of earlier runs that the table no longer shows are removed.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j 4 --target fr_bench_quality
time "$build/bin/fr_bench_quality" --docs docs
for crop in docs/images/quality-*.png; do
  [ -e "$crop" ] || continue
  grep -qF "$(basename "$crop")" docs/QUALITY.md || rm -f "$crop"
done
