#!/bin/bash
# The completion script in a bash without the bash-completion package: it
# offers the real option names of each command, values where an option
# takes one of a few, and image files, and says nothing on standard error.
#   completion.sh COMPLETION_SCRIPT DEFRINGE
set -u
script=$1
tool=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir sub
touch a.png B.TIF notes.txt r1.json r2.jsonl
declare -F _filedir >/dev/null && { echo "bash-completion is loaded; run with --norc"; exit 1; }
# shellcheck disable=SC1090
source "$script" || exit 1

# complete LINE WORD...: runs the completion of LINE (the cursor at its
# end) split into the WORDs as bash splits it; the offer is in $offer, one
# a line.
complete() {
  COMP_LINE=$1
  COMP_POINT=${#COMP_LINE}
  shift
  COMP_WORDS=("$tool" "$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _defringe 2>"$work/err"
  [ -s "$work/err" ] && fail "'$COMP_LINE' printed: $(cat "$work/err")"
  offer=$(printf '%s\n' "${COMPREPLY[@]}" | sort)
}
has() { grep -qxF -- "$1" <<<"$offer" || fail "'$COMP_LINE' does not offer $1: $offer"; }
lacks() { grep -qxF -- "$1" <<<"$offer" && fail "'$COMP_LINE' offers $1: $offer"; }
is() { [ "$offer" = "$(printf '%s\n' "$@" | sort)" ] || fail "'$COMP_LINE' offers: $offer"; }

complete "defringe --su" --su
is --subsampling

complete "defringe a.jpg --subsampling " a.jpg --subsampling ""
is 4:4:4 4:2:2 4:2:0
# bash splits 4:2 into 4, :, 2; the offer continues the word after its colon.
complete "defringe a.jpg --subsampling 4:2" a.jpg --subsampling 4 : 2
is 2:2 2:0

complete "defringe a.png --set-dpi " a.png --set-dpi ""
has 300
lacks a.png

complete "defringe -" -
for option in -o --output --in-place --files-from --shard --memory -v --band-lines; do has "$option"; done
# Words of the help's prose.
for word in -print0 --help-; do lacks "$word"; done

complete "defringe sample --" sample --
for option in --demo --seed --size --mode; do has "$option"; done
for option in --in-place --output-dir --shard; do lacks "$option"; done

complete "defringe info --" info --
is --help --estimate --recursive

complete "defringe report " report ""
is merge status
complete "defringe report merge --" report merge --
for option in --files-from --json --list-failed --null; do has "$option"; done
complete "defringe report status --" report status --
has --files-from
lacks --json
complete "defringe report merge " report merge ""
for word in r1.json r2.jsonl sub; do has "$word"; done
lacks notes.txt
complete "defringe report merge --files-from " report merge --files-from ""
has notes.txt
complete "defringe --files-from l.txt -d out --verify-existing " --files-from l.txt -d out \
  --verify-existing ""
for word in r1.json r2.jsonl; do has "$word"; done
lacks a.png

complete "defringe " ""
for word in info sample a.png B.TIF sub; do has "$word"; done
lacks notes.txt

complete "defringe a.png -d " a.png -d ""
is sub

complete "defringe a.png -o " a.png -o ""
for word in a.png notes.txt sub; do has "$word"; done

[ "$failures" -eq 0 ] || exit 1
echo "completion: all cases pass"
