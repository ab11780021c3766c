#!/usr/bin/env bash
# Installs the build into a scratch prefix, moves the prefix elsewhere, makes
# it read-only and runs the installed tool there as a user who cannot write
# into it (nobody, when the test runs as root): it filters a page, runs a
# script, finds its plug-in, prints nothing that was not asked for and leaves
# no file behind but the ones it was asked to write.
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'chmod -R u+w "$scratch" 2>/dev/null; rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$scratch/first" >/dev/null
mv "$scratch/first" "$scratch/prefix"
prefix=$scratch/prefix
tool=$prefix/bin/defringe
[ -x "$tool" ] || fail "no installed program"
for f in share/man/man1/defringe.1 share/bash-completion/completions/defringe \
         include/defringe/engine/CImageFringeRemoval.h include/defringe/bitmap/BitmapData.h \
         include/defringe/platform/win32.h include/defringe/platform/export.h; do
  [ -f "$prefix/$f" ] || fail "$f is not installed"
done
ls "$prefix"/lib*/defringe/libFringeRemoval.so "$prefix"/lib*/defringe/libfrwin32.so >/dev/null \
  || fail "libraries are not installed in the program's library folder"
# Our libraries have no versioned names: none may land in the library folder
# itself, where the system's libraries are.
stray=$(find "$prefix"/lib* -maxdepth 1 -name '*.so*')
[ -z "$stray" ] || fail "libraries in the system's library folder: $stray"
# The documents' folder is named after the package.
[ -f "$prefix/share/doc/defringe/README.md" ] || fail "the README is not in share/doc/defringe"

# Nothing may point into the build folder.
for f in "$tool" "$prefix"/lib*/defringe/libFringeRemoval.so; do
  if readelf -d "$f" | grep -E 'R(UN)?PATH' | grep -qF "$build"; then
    fail "$f has a run path into the build folder"
  fi
  if env -i ldd "$f" | grep -F "$build"; then fail "$f loads libraries from the build folder"; fi
  if env -i ldd "$f" | grep -q 'not found'; then fail "$f misses a library"; fi
done

find "$prefix" -exec touch -d '2001-01-01' {} + 
before=$(cd "$prefix" && find . -printf '%p %s %T@\n' | sort)
chmod -R a-w "$prefix"

work=$scratch/work
mkdir "$work"
chmod 777 "$work" "$scratch"
as_user() {
  if [ "$(id -u)" -eq 0 ]; then
    setpriv --reuid=nobody --regid=nogroup --clear-groups --reset-env -- "$@"
  else
    env -i PATH=/usr/bin:/bin "$@"
  fi
}
cat >"$work/clean.lua" <<'LUA'
local page = assert(LoadBitmap(arg[1]))
local clean = assert(FringeRemoval(page), "FringeRemoval failed")
assert(SaveBitmap(clean, arg[2]))
LUA
cd "$work"
run() {  # run NAME ARGS...: the tool's output in NAME.out and NAME.err
  local name=$1
  shift
  as_user "$tool" "$@" >"$name.out" 2>"$name.err" || { cat "$name.err" >&2; fail "$name: exit status $?"; }
}
run sample sample -o page.ppm --size 240x180 --dpi 300
run filter page.ppm -o clean.png --dpi 300
run script run clean.lua page.ppm clean.ppm
run quiet -q page.ppm -o quiet.tif
run help help
run version -V
# Trace lines on, without writing into the installed tree: the log folder
# is named in the environment.
logs=$scratch/logs
mkdir "$logs"
chmod 777 "$logs"
printf '[Modules]\nImageProcessing=2\n' >"$logs/Debug.ini"
as_user env DEFRINGE_LOG_DIR="$logs" "$tool" page.ppm -o traced.png --dpi 300 2>traced.err \
  || fail "traced run: $(cat traced.err)"
[ ! -s traced.err ] || fail "traced run printed: $(cat traced.err)"
grep -q 'CImageFringeRemoval::Create: DPI=300' "$logs/SFTest.log" || fail "no trace lines in the log"
rm traced.err

# A folder of mixed scans, cleaned into another, one of them through a
# pipe, then the run again with --skip-existing: nothing printed, nothing
# lost, the TIFF's tags kept, the rerun leaves every output as it was.
# The rule changes pixels of every file here, so no unchanged JPEG is
# copied with a note.
mkdir mixed
chmod 777 mixed
cp page.ppm mixed/page.ppm
for f in book.tif photo.jpg leaf.png; do
  as_user "$tool" -q page.ppm -o "mixed/$f" --dpi 300 --mode rule || fail "making mixed/$f"
done
tiffset -s 270 "Parish register, page 12" mixed/book.tif
tiffset -s 315 "City archive" mixed/book.tif
(cd mixed &&
  as_user "$tool" ../mixed -d ../mixed-out --dpi 300 --mode rule >../mixed.out 2>../mixed.err) \
  || fail "mixed folder: $(cat mixed.err)"
[ "$(ls mixed-out | tr '\n' ' ')" = "book.tif leaf.png page.ppm photo.jpg " ] \
  || fail "mixed folder wrote: $(ls mixed-out)"
tags=$(tiffinfo mixed-out/book.tif 2>&1)
for tag in "ImageDescription: Parish register, page 12" "Artist: City archive" \
           "Software: defringe"; do
  grep -qF "$tag" <<<"$tags" || fail "book.tif lost \"$tag\": $tags"
done
as_user sh -c "'$tool' - -o - --format png --dpi 300 --mode rule <mixed/leaf.png >piped.png 2>piped.err" \
  || fail "pipe: $(cat piped.err)"
cmp -s piped.png mixed-out/leaf.png || fail "the pipe wrote other bytes than the file run"
sums=$(cd mixed-out && sha256sum -- *)
as_user "$tool" mixed -d mixed-out --dpi 300 --skip-existing --report rerun.json >rerun.out 2>rerun.err \
  || fail "rerun: $(cat rerun.err)"
[ "$(cd mixed-out && sha256sum -- *)" = "$sums" ] || fail "the rerun changed an output"
grep -q '"skipped": 4' rerun.json || fail "the rerun did not skip the four files: $(cat rerun.json)"
[ "$(cat rerun.err)" = "defringe: 4 files skipped: the output exists" ] \
  || fail "rerun printed on standard error: $(cat rerun.err)"
: >rerun.err
for name in mixed piped rerun; do
  [ ! -s "$name.out" ] || fail "$name printed on standard output: $(cat "$name.out")"
  [ ! -s "$name.err" ] || fail "$name printed on standard error: $(cat "$name.err")"
done
rm -r mixed mixed-out mixed.out mixed.err piped.png piped.err rerun.json rerun.out rerun.err

for name in filter quiet; do
  [ ! -s "$name.out" ] || fail "$name printed on standard output: $(cat "$name.out")"
  [ ! -s "$name.err" ] || fail "$name printed on standard error: $(cat "$name.err")"
done
[ "$(cat script.out)" = "registered - FringeRemoval plug-in" ] || fail "script said: $(cat script.out)"
# The host's CallBack shows the command's outcome.
[ "$(cat script.err)" = "FringeRemoval:OK" ] || fail "script printed on standard error: $(cat script.err)"
grep -q -- '--output' help.out || fail "help shows no options"
grep -q '^defringe [0-9]' version.out || fail "-V shows no version"
# The manual page is of the version that -V prints.
version=$(sed -n 's/^defringe \([0-9][0-9.]*\)$/\1/p' version.out)
head -n 1 "$prefix/share/man/man1/defringe.1" | grep -qF "\"defringe $version\"" \
  || fail "the manual page is not of version $version: $(head -n 1 "$prefix/share/man/man1/defringe.1")"
[ "$(ls | sort | tr '\n' ' ')" = "clean.lua clean.png clean.ppm filter.err filter.out help.err help.out page.ppm quiet.err quiet.out quiet.tif sample.err sample.out script.err script.out traced.png version.err version.out " ] \
  || fail "stray files in the working folder: $(ls)"
chmod -R u+w "$prefix"
after=$(cd "$prefix" && find . -printf '%p %s %T@\n' | sort)
[ "$before" = "$after" ] || fail "the installed tree changed: $(diff <(echo "$before") <(echo "$after"))"
echo "installed tool: ok"
