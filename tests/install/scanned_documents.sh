#!/usr/bin/env bash
# The installed tool on the documents offices and archives keep their scans
# in, made by the tools they are made with: a PDF that img2pdf makes of a
# fringed JPEG page, the same with an invisible text layer laid over it by
# qpdf, a gray one; and JPEG 2000 masters, lossless and lossy, that
# OpenJPEG's own encoder makes. Checks that:
#   - every PDF passes qpdf --check and keeps its text (pdftotext);
#   - the filtered image is the pixels the tool gives for the same JPEG on
#     its own, and a document with nothing to change comes out byte for byte;
#   - a JPEG 2000 master keeps its coding (opj_dump), and a lossless one
#     comes back with the pixels the tool gives for the same image as TIFF.
set -euo pipefail
export LC_ALL=C
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
for t in img2pdf qpdf pdftotext pdfimages compare opj_compress opj_decompress opj_dump; do
  command -v "$t" >/dev/null || fail "$t is needed (scripts/install-deps.sh)"
done

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
tool=$scratch/prefix/bin/defringe
cd "$scratch"
"$tool" sample --dpi 200 --size 1000x700 -o page.jpg >/dev/null
"$tool" sample --dpi 200 --size 1000x700 -o page.tif >/dev/null

# PDFs as img2pdf makes them, one with a text layer over the scan.
img2pdf --imgsize 200dpi page.jpg -o scan.pdf
cat >text.pdf <<'EOF'
%PDF-1.4
1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj
2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj
3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 360 252]
  /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >> endobj
4 0 obj << /Length 62 >>
stream
BT 3 Tr /F1 14 Tf 20 200 Td (Minutes of the parish) Tj ET
endstream
endobj
5 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj
trailer << /Root 1 0 R >>
%%EOF
EOF
qpdf scan.pdf --overlay text.pdf -- ocr.pdf 2>/dev/null || [ $? -eq 3 ]
convert page.jpg -colorspace Gray -quality 90 gray.jpg
img2pdf --imgsize 200dpi gray.jpg -o gray.pdf

"$tool" page.jpg -o alone.jpg -q
for doc in scan ocr gray; do
  "$tool" "$doc.pdf" -o "$doc-out.pdf" -q
  qpdf --check "$doc-out.pdf" >/dev/null || fail "$doc-out.pdf does not pass qpdf --check"
  [ "$(pdftotext "$doc.pdf" -)" = "$(pdftotext "$doc-out.pdf" -)" ] || fail "$doc: the text changed"
done
pdftotext ocr-out.pdf - | grep -q "Minutes of the parish" || fail "the text layer is gone"
cmp -s gray.pdf gray-out.pdf || fail "a document with nothing to change was not copied"
cmp -s scan.pdf scan-out.pdf && fail "the fringed page was not filtered"
for doc in scan ocr; do
  rm -rf "x-$doc" && mkdir "x-$doc"
  pdfimages -all "$doc-out.pdf" "x-$doc/i"
  [ "$(compare -metric AE "x-$doc"/i-000.jpg alone.jpg null: 2>&1)" = 0 ] ||
    fail "$doc: the filtered image is not what the tool makes of the JPEG alone"
done

# JPEG 2000 masters: the coding comes back; lossless, the pixels too.
convert page.tif page.ppm
opj_compress -i page.ppm -o lossless.jp2 -t 256,256 -n 4 -b 32,32 -p RPCL >/dev/null 2>&1
opj_compress -i page.ppm -o lossy.jp2 -I -r 40,20,10 -n 5 -p PCRL >/dev/null 2>&1
coding() { opj_dump -i "$1" 2>/dev/null | grep -E 'tdx|tdy|prg|numlayers|numresolutions|cblkw|cblkh|qmfbid|mct' | sort -u; }
for m in lossless lossy; do
  "$tool" "$m.jp2" -o "$m-out.jp2" --dpi 200 -q
  [ "$(coding "$m.jp2")" = "$(coding "$m-out.jp2")" ] || fail "$m: the coding changed"
done
"$tool" page.tif -o page-out.tif -q
opj_decompress -i lossless-out.jp2 -o lossless-out.tif >/dev/null
[ "$(compare -metric AE lossless-out.tif page-out.tif null: 2>&1)" = 0 ] ||
  fail "the lossless master's pixels are not what the tool makes of the TIFF"
echo "scanned documents: ok"
