#!/usr/bin/env bash
# Builds the Debian package from the build folder and checks what it holds
# and what it declares.
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch" >/dev/null)
deb=$(ls "$scratch"/defringe_*.deb)
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in ./usr/bin/defringe ./usr/lib/defringe/libFringeRemoval.so ./usr/lib/defringe/libfrwin32.so \
         ./usr/share/man/man1/defringe.1 ./usr/share/bash-completion/completions/defringe \
         ./usr/share/doc/defringe/README.md ./usr/include/defringe/engine/CImageFringeRemoval.h; do
  grep -qxF "$f" <<<"$contents" || fail "$f is not in the package"
done
# Unversioned libraries stay out of the system's library folder.
if grep -E '^\./usr/lib/[^/]+\.so' <<<"$contents"; then
  fail "the package puts libraries into /usr/lib itself"
fi
depends=$(dpkg-deb -f "$deb" Depends)
grep -q 'liblua5.1' <<<"$depends" || fail "the package does not depend on Lua: $depends"
grep -q 'libtiff' <<<"$depends" || fail "the package does not depend on libtiff: $depends"
[ "$(dpkg-deb -f "$deb" Package)" = defringe ] || fail "package name"
# Removing the package takes the empty log that a run as root leaves beside the program.
dpkg-deb -e "$deb" "$scratch/control"
grep -q 'SFTest.log' "$scratch/control/postrm" || fail "the package's postrm does not clean up"
echo "debian package: ok ($(basename "$deb"))"
