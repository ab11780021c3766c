#!/usr/bin/env bash
# The installed tool over a folder of mixed scans, most of which it has
# nothing to change in: a palette PNG, 16-bit gray PNG and TIFF, gray with
# alpha, a JPEG of plain paper, and one colour page with fringes. Without -v
# it prints nothing but the summary (on a terminal); every file it does not
# change comes out byte for byte as it went in; --in-place touches none of
# them (same inode, same modification time, no temporary file), and the run
# exits 0. A multi-page TIFF with a CMYK page keeps that page as stored, with
# one warning; a JPEG-compressed TIFF page with nothing to change is copied;
# a PNG's author, copyright and scanner software reach TIFF and JPEG as
# exiftool reads them. The pages are made with ImageMagick
# (scripts/install-deps.sh) and the tool's own sample.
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
# A multi-page TIFF with a CMYK page: the colour page filtered, the CMYK
# page copied as stored, and one warning that says so (it is left out of the
# filter); a JPEG-compressed TIFF page with nothing to change, copied.
mkdir mixed
convert scans/fringed.png \( -size 300x200 xc:'#30a0c0' -colorspace CMYK \) -compress lzw \
  "${density[@]}" mixed/multi.tif
convert -size 300x200 xc:'#e6dcc8' -compress jpeg -quality 85 "${density[@]}" mixed/paper-jpeg.tif
"$tool" mixed -d mixed-out 2>mixed.err || fail "mixed: $(cat mixed.err)"
[ "$(wc -l <mixed.err)" = 1 ] && grep -q "multi.tif: page 2: CMYK .*cannot be filtered; copied as stored" mixed.err \
  || fail "mixed said: $(cat mixed.err)"
cmp -s mixed/paper-jpeg.tif mixed-out/paper-jpeg.tif || fail "the JPEG-in-TIFF page was written again"
[ "$(identify -format '%[colorspace] ' mixed-out/multi.tif)" = "sRGB CMYK " ] \
  || fail "the pages of multi.tif became: $(identify -format '%[colorspace] ' mixed-out/multi.tif)"
[ "$(compare -metric AE 'mixed/multi.tif[1]' 'mixed-out/multi.tif[1]' null: 2>&1)" = 0 ] \
  || fail "the CMYK page changed"

# What the scan carries, as exiftool reads it: a JPEG's EXIF and comment
# into TIFF and back into JPEG.
if command -v exiftool >/dev/null; then
  mkdir meta
  cp scans/fringed.png meta/in.png
  exiftool -q -overwrite_original -PNG:Author='Parish clerk' -PNG:Copyright='City archive' \
    -PNG:Software='Flatbed 9000' meta/in.png
  "$tool" meta/in.png -o meta/out.tif 2>meta.err || fail "metadata: $(cat meta.err)"
  "$tool" meta/out.tif -o meta/out.jpg 2>>meta.err || fail "metadata: $(cat meta.err)"
  for f in out.tif out.jpg; do
    got=$(exiftool -s3 -Artist -Copyright -Software "meta/$f" | tr '\n' '|')
    [ "$got" = "Parish clerk|City archive|Flatbed 9000|" ] || fail "exiftool read in $f: $got"
  done
fi
echo "pass-through: ok"
