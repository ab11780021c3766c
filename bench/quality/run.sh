#!/usr/bin/env bash
# run.sh [BUILD_DIR]: builds the quality benchmark (Release) and runs its
# grid; the table goes into docs/QUALITY.md, the crops into docs/images/.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j 4 --target fr_bench_quality
time "$build/bin/fr_bench_quality" --docs docs
