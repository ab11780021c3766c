#!/usr/bin/env bash
# Checks the include edges between the top-level folders against the layer
# table of docs/ARCHITECTURE.md (the block between "layers:begin" and
# "layers:end"), the one place where the allowed edges are written down.
#
#   scripts/check-layers.sh [ROOT]     ROOT defaults to the repository
#
# Every `#include "FOLDER/..."` in a .h, .c or .cpp file is an edge from the
# file's top-level folder to FOLDER. An edge that the table does not allow,
# and any include of another folder's internal/ headers, is printed as
# FILE:LINE: reason, and the script exits with status 1. Includes without a
# folder ("FuzzInput.h") stay in their own folder and are always allowed.
set -euo pipefail
root=$(cd "${1:-$(dirname "$0")/..}" && pwd -P)
table=$root/docs/ARCHITECTURE.md
[ -f "$table" ] || { echo "check-layers: $table not found" >&2; exit 2; }

cd "$root"
if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$(pwd -P)" ]; then
  list_sources() { git ls-files --cached --others --exclude-standard -- '*.h' '*.c' '*.cpp'; }
else
  list_sources() { find . -name build\* -prune -o -type f \( -name '*.h' -o -name '*.c' -o -name '*.cpp' \) -print | sed 's#^\./##'; }
fi

list_sources | sort | xargs -r grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' /dev/null |
awk -v table="$table" '
  BEGIN {
    inside = 0
    while ((getline line < table) > 0) {
      if (line ~ /layers:begin/) { inside = 1; continue }
      if (line ~ /layers:end/) { inside = 0; continue }
      if (!inside || line !~ /^[A-Za-z]+:/) continue
      n = split(line, word, /[: \t]+/)
      known[word[1]] = 1
      for (i = 2; i <= n; i++) if (word[i] != "") allowed[word[1] SUBSEP word[i]] = 1
    }
    if (length(known) == 0) { print "check-layers: no layer table in " table > "/dev/stderr"; exit 2 }
  }
  {
    # FILE:LINE:#include "PATH"
    file = $0; sub(/:.*/, "", file)
    rest = substr($0, length(file) + 2)
    lineno = rest; sub(/:.*/, "", lineno)
    path = rest; sub(/^[^"]*"/, "", path); sub(/".*/, "", path)
    if (file == "/dev/null") next
    split(file, part, "/"); from = part[1]
    if (index(path, "/") == 0) next
    split(path, target, "/"); to = target[1]
    if (!(from in known)) {
      printf "%s:%s: folder %s is not in the layer table of docs/ARCHITECTURE.md\n", file, lineno, from
      bad = 1; next
    }
    if (path ~ /(^|\/)internal\// && to != from) {
      printf "%s:%s: %s is private to %s/\n", file, lineno, path, to
      bad = 1; next
    }
    if (!((from SUBSEP to) in allowed)) {
      printf "%s:%s: %s/ may not include %s (see docs/ARCHITECTURE.md, Layers)\n", file, lineno, from, path
      bad = 1
    }
  }
  END { exit bad ? 1 : 0 }'
