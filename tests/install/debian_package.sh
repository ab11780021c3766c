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
         ./usr/share/man/man1/defringe.1.gz ./usr/share/bash-completion/completions/defringe \
         ./usr/share/doc/defringe/README.md ./usr/share/doc/defringe/copyright \
         ./usr/share/doc/defringe/changelog.Debian.gz ./usr/share/lintian/overrides/defringe \
         ./usr/include/defringe/engine/CImageFringeRemoval.h; do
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
# The maintainer is the configured one (FR_PACKAGE_MAINTAINER), an address
# that mail can reach the form of.
maintainer=$(sed -n 's/^FR_PACKAGE_MAINTAINER:STRING=//p' "$build/CMakeCache.txt")
[ "$(dpkg-deb -f "$deb" Maintainer)" = "$maintainer" ] \
  || fail "Maintainer is '$(dpkg-deb -f "$deb" Maintainer)', not the configured '$maintainer'"
grep -qE '^[^<>]+ <[^@<>]+@[^@<>]+>$' <<<"$maintainer" || fail "Maintainer is not 'Name <address>': $maintainer"
grep -q '@localhost>' <<<"$maintainer" && fail "Maintainer is on localhost: $maintainer"
[ -n "$(dpkg-deb -f "$deb" Description | sed 1d)" ] || fail "the package has no extended description"

dpkg-deb -x "$deb" "$scratch/root"
root=$scratch/root
# Stripped: no symbol table and no debugging sections in what the package runs.
for f in usr/bin/defringe usr/lib/defringe/libFringeRemoval.so usr/lib/defringe/libfrwin32.so; do
  if readelf -S --wide "$root/$f" | grep -E '\.(symtab|debug_[a-z]+)\b'; then
    fail "$f is not stripped"
  fi
done
# The documents compressed as gzip -9n does it: no file name, no time stamp
# (the header's flags byte and its four time bytes are zero), best compression.
for f in usr/share/man/man1/defringe.1.gz usr/share/doc/defringe/changelog.Debian.gz; do
  gzip -t "$root/$f" || fail "$f is not gzip data"
  header=$(od -An -tx1 -N10 "$root/$f" | tr -d ' \n')
  [ "${header:0:6}" = 1f8b08 ] || fail "$f: not a deflated gzip stream ($header)"
  [ "${header:6:10}" = 0000000000 ] || fail "$f carries a name or a time stamp ($header)"
  [ "${header:16:2}" = 02 ] || fail "$f is not compressed at level 9 ($header)"
done
zcat "$root/usr/share/man/man1/defringe.1.gz" | head -n 1 | grep -q '^\.TH' || fail "the manual page is not troff"
version=$(dpkg-deb -f "$deb" Version)
zcat "$root/usr/share/doc/defringe/changelog.Debian.gz" | head -n 1 \
  | grep -qF "defringe ($version) " || fail "the changelog's first entry is not of version $version"
zcat "$root/usr/share/doc/defringe/changelog.Debian.gz" | grep -qF -- " -- $maintainer  " \
  || fail "the changelog is not signed by the maintainer"
grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  "$root/usr/share/doc/defringe/copyright" || fail "the copyright file is not machine-readable"
for f in usr/share/doc/defringe/copyright usr/share/lintian/overrides/defringe; do
  [ "$(stat -c %a "$root/$f")" = 644 ] || fail "$f is not mode 644"
done

# Removing the package takes the empty log that a run as root leaves beside the program.
dpkg-deb -e "$deb" "$scratch/control"
grep -q 'SFTest.log' "$scratch/control/postrm" || fail "the package's postrm does not clean up"
# The libraries are found by run path: no maintainer script calls ldconfig.
for f in "$scratch"/control/{preinst,postinst,prerm,postrm}; do
  [ ! -f "$f" ] || ! grep -E '^[^#]*\bldconfig\b' "$f" || fail "$(basename "$f") calls ldconfig"
done

# Lintian, where it is installed (scripts/install-deps.sh installs it with the
# test packages): no error and no warning that the package does not override.
if command -v lintian >/dev/null; then
  lintian --fail-on error,warning "$deb" \
    || fail "lintian reports the package (above)"
else
  echo "debian package: lintian is not installed, its check is skipped"
fi
echo "debian package: ok ($(basename "$deb"))"
