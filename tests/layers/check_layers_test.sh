#!/usr/bin/env bash
# scripts/check-layers.sh on a small tree of its own: a clean tree passes;
# an upward include, another folder's internal header and a folder missing
# from the table each fail, named by file and line.
#   check_layers_test.sh SCRIPT ARCHITECTURE_MD SCRATCH
set -euo pipefail
script=$1 doc=$2 work=$3
rm -rf "$work" && mkdir -p "$work/docs" "$work/bitmap" "$work/plugin" "$work/codecs/internal"
cp "$doc" "$work/docs/ARCHITECTURE.md"
printf '#include "platform/win32.h"\n#include "Local.h"\n' > "$work/bitmap/Record.cpp"
printf '#include "bitmap/Record.h"\n' > "$work/plugin/Command.cpp"
printf '#include "codecs/internal/Codecs.h"\n' > "$work/codecs/Pnm.cpp"
"$script" "$work" || { echo "FAIL: a clean tree was refused"; exit 1; }

expect_failure() {  # NAME FILE LINE CONTENT EXPECTED-OUTPUT
  local out status=0
  printf '%s\n' "$4" >> "$work/$2"
  out=$("$script" "$work" 2>&1) || status=$?
  if [ "$status" -ne 1 ] || ! grep -qF "$2:$3: $5" <<<"$out"; then
    echo "FAIL: $1: status $status, output: $out"; exit 1
  fi
  sed -i '$d' "$work/$2"
}
expect_failure upward bitmap/Record.cpp 3 '#include "plugin/Command.h"' \
  'bitmap/ may not include plugin/Command.h'
expect_failure internal plugin/Command.cpp 2 '  #  include "codecs/internal/Codecs.h"' \
  'codecs/internal/Codecs.h is private to codecs/'
mkdir -p "$work/newfolder" && : > "$work/newfolder/x.cpp"
expect_failure unknown newfolder/x.cpp 1 '#include "engine/CImageFringeRemoval.h"' \
  'folder newfolder is not in the layer table'
echo "check-layers: all cases behave"
