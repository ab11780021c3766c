#!/usr/bin/env bash
# Checks that the C and C++ files are formatted as .clang-format says, with
# clang-format 14 (other versions format some constructs differently). Any
# difference fails the check and is printed with its file and line; fix it
# with `clang-format -i FILE`.
#   scripts/check-format.sh                  every tracked C/C++ file
#   scripts/check-format.sh --changed [BASE] files changed since BASE (default
#                                            main), committed or not
# The tree is formatted as a whole, so on a clean clone every tracked file is
# a changed file; CI checks them all (a second or two). Generated files, which
# say "do not edit" in their first lines, are skipped: their generator owns
# their layout.
set -euo pipefail
cd "$(dirname "$0")/.."

# C and C++ sources only: CMake files, scripts and documents are not C++, and
# clang-format would mangle them.
patterns=('*.c' '*.cc' '*.cpp' '*.h' '*.hpp')

format=""
for candidate in clang-format-14 clang-format; do
  if command -v "$candidate" >/dev/null 2>&1; then
    format=$candidate
    break
  fi
done
if [ -z "$format" ]; then
  echo "check-format: clang-format 14 is not installed (scripts/install-deps.sh)" >&2
  exit 1
fi
if ! "$format" --version | grep -q 'version 14\.'; then
  echo "check-format: $format is not version 14: $("$format" --version)" >&2
  exit 1
fi

files=()
if [ "${1:-}" = "--changed" ]; then
  base=${2:-main}
  while IFS= read -r -d '' f; do
    [ -f "$f" ] && files+=("$f")
  done < <(git diff -z --name-only --diff-filter=d "$(git merge-base "$base" HEAD)" -- "${patterns[@]}"
           git ls-files -z --others --exclude-standard -- "${patterns[@]}")
elif [ $# -eq 0 ]; then
  while IFS= read -r -d '' f; do files+=("$f"); done < <(git ls-files -z -- "${patterns[@]}")
else
  echo "usage: scripts/check-format.sh [--changed [BASE]]" >&2
  exit 2
fi

checked=()
for f in "${files[@]}"; do
  head -n 5 "$f" | grep -qi 'do not edit' && continue
  checked+=("$f")
done
if [ ${#checked[@]} -eq 0 ]; then
  echo "check-format: no files to check"
  exit 0
fi
if ! printf '%s\0' "${checked[@]}" | xargs -0 "$format" --style=file --dry-run -Werror; then
  echo "check-format: the files above are not formatted; run clang-format -i on them" >&2
  exit 1
fi
echo "check-format: ${#checked[@]} files formatted"
