#!/usr/bin/env bash
# The installed tool over a folder of mixed scans, most of which it has
# nothing to change in: a palette PNG, 16-bit gray PNG and TIFF, gray with
# alpha, a JPEG of plain paper, and one colour page with fringes. Without -v
# it prints nothing but the summary (on a terminal); every file it does not
# change comes out byte for byte as it went in; --in-place touches none of
# them (same inode, same modification time, no temporary file), and the run
# exits 0. The pages are made with ImageMagick (scripts/install-deps.sh) and
# the tool's own sample.
set -euo pipefail
export LC_ALL=C
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v convert >/dev/null || fail "ImageMagick's convert is needed (scripts/install-deps.sh)"

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
tool=$scratch/prefix/bin/defringe
cd "$scratch"
mkdir scans
density=(-density 300 -units PixelsPerInch)
convert -size 300x200 xc:'#f0ead8' -fill '#202020' -draw 'rectangle 20,20 120,60' \
  -draw 'rectangle 150,100 280,110' "${density[@]}" PNG8:scans/palette.png
convert -size 300x200 gradient:white-gray20 -depth 16 "${density[@]}" scans/gray16.png
convert scans/gray16.png -compress lzw scans/gray16.tif
convert -size 300x200 gradient:white-black -alpha set -channel A -fx '0.5+0.5*i/w' -depth 8 \
  "${density[@]}" scans/gray-alpha.png
convert -size 300x200 gradient:white-black -alpha set -channel A -fx '0.5+0.5*i/w' -depth 16 \
  "${density[@]}" scans/gray-alpha16.png
convert -size 300x200 xc:'#e6dcc8' -quality 85 "${density[@]}" scans/paper.jpg
"$tool" sample -o scans/fringed.png --size 400x300 --dpi 300 >/dev/null
unchanged="gray-alpha.png gray-alpha16.png gray16.png gray16.tif palette.png paper.jpg"

# Into another folder: nothing said, the unchanged files as they were.
"$tool" scans -d out >run.out 2>run.err || fail "exit status $?: $(cat run.err)"
[ ! -s run.out ] || fail "printed on standard output: $(cat run.out)"
[ ! -s run.err ] || fail "printed on standard error: $(cat run.err)"
for f in $unchanged; do
  cmp -s "scans/$f" "out/$f" || fail "$f was written again, not copied"
done
! cmp -s scans/fringed.png out/fringed.png || fail "the fringed page was not filtered"

# On a terminal, the summary alone stays once the progress line is erased.
if command -v script >/dev/null; then
  script -qec "'$tool' scans -d terminal" /dev/null >terminal.log || fail "terminal run failed"
  said=$(tr '\r' '\n' <terminal.log | grep -v '^defringe: [0-9]*%' | grep -v '^ *$')
  [[ "$said" == "defringe: 7 files (7 done), 7 pages, "*" pixels corrected" ]] \
    || fail "on a terminal it said: $said"
fi

# With -v, one line for each file passed through.
"$tool" scans -d verbose -v 2>verbose.err || fail "-v: $(cat verbose.err)"
for f in $unchanged; do
  [ "$(grep -c "^defringe: scans/$f: .*copied byte for byte$" verbose.err)" = 1 ] \
    || fail "-v said of $f: $(grep "scans/$f" verbose.err)"
done

# In place: the unchanged files are left alone.
touch -d '2001-01-01' scans/*
stamps() { (cd scans && for f in $unchanged; do stat -c '%n %i %Y' "$f"; done); }
before=$(stamps)
fringed=$(stat -c '%i %Y' scans/fringed.png)
"$tool" scans --in-place >inplace.out 2>inplace.err || fail "--in-place: $(cat inplace.err)"
[ ! -s inplace.err ] || fail "--in-place printed: $(cat inplace.err)"
[ "$(stamps)" = "$before" ] || fail "--in-place touched: $(diff <(echo "$before") <(stamps))"
[ "$(stat -c '%i %Y' scans/fringed.png)" != "$fringed" ] || fail "the fringed page was left"
[ "$(ls -A scans | tr '\n' ' ')" = "fringed.png $unchanged " ] \
  || fail "left in the folder: $(ls -A scans)"
"$tool" scans --in-place -v 2>again.err || fail "--in-place -v: $(cat again.err)"
for f in $unchanged; do
  grep -q "^defringe: scans/$f: .*left as it was$" again.err \
    || fail "--in-place -v said of $f: $(grep "scans/$f" again.err)"
done
echo "pass-through: ok"
