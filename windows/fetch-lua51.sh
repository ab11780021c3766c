#!/bin/sh
# fetch-lua51.sh WORKDIR DEST: puts Debian's lua5.1 source, with Debian's
# patches applied, into DEST (DEST/src/lapi.c, ...), for the build of
# lua51.dll.
#
# apt runs with a sources list, state and cache of its own under WORKDIR, so
# the machine's apt configuration and lists are left alone. The one deb-src
# line points at the Debian archive this machine already uses: the entry of
# /etc/apt/sources.list or /etc/apt/sources.list.d/ whose suite is the
# system's release codename and which carries the component main.
# Needs network access to that archive and dpkg-dev (dpkg-source).
set -eu

if [ "$#" -ne 2 ]; then
  echo "usage: $0 WORKDIR DEST" >&2
  exit 2
fi
work=$1
dest=$2

codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
if [ -z "$codename" ]; then
  echo "fetch-lua51: no VERSION_CODENAME in /etc/os-release" >&2
  exit 1
fi

# One "URI|signed-by" pair per archive entry that serves $codename main.
# One-line entries: deb [options] URI suite component...
list_entries() {
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk -v suite="$codename" '
      $1 != "deb" { next }
      {
        opts = ""; i = 2
        if ($2 ~ /^\[/) {
          while (i <= NF) { opts = opts " " $i; if ($i ~ /\]$/) { i++; break } i++ }
        }
        uri = $i; s = $(i + 1); main = 0
        for (j = i + 2; j <= NF; j++) if ($j == "main") main = 1
        if (s != suite || !main) next
        key = ""
        if (match(opts, /signed-by=[^] ]+/)) key = substr(opts, RSTART + 10, RLENGTH - 10)
        print uri "|" key
      }' "$f"
  done
}

# deb822 entries: stanzas of "Field: value" lines separated by blank lines.
sources_entries() {
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk -v suite="$codename" '
      function flush() {
        if (types ~ /(^| )deb( |$)/ && enabled != "no" && (" " suites " ") ~ (" " suite " ") &&
            (" " comps " ") ~ / main /) {
          n = split(uris, u, " ")
          for (k = 1; k <= n; k++) print u[k] "|" key
        }
        types = uris = suites = comps = key = ""; enabled = "yes"
      }
      BEGIN { enabled = "yes" }
      /^#/ { next }
      /^[ \t]*$/ { flush(); next }
      {
        field = tolower($1); sub(/:$/, "", field)
        value = $0; sub(/^[^:]*:[ \t]*/, "", value)
        if (field == "types") types = value
        else if (field == "uris") uris = value
        else if (field == "suites") suites = value
        else if (field == "components") comps = value
        else if (field == "signed-by") key = value
        else if (field == "enabled") enabled = tolower(value)
      }
      END { flush() }' "$f"
  done
}

mkdir -p "$work/state/lists/partial" "$work/cache/archives/partial" "$work/sources.list.d" "$work/download"
: >"$work/sources.list"
{ list_entries; sources_entries; } | sort -u | while IFS='|' read -r uri key; do
  if [ -n "$key" ] && [ -f "$key" ]; then
    echo "deb-src [signed-by=$key] $uri $codename main"
  else
    echo "deb-src $uri $codename main"
  fi
done >"$work/sources.list"

if [ ! -s "$work/sources.list" ]; then
  echo "fetch-lua51: no Debian archive entry for '$codename main' in the apt sources" >&2
  exit 1
fi

set -- -o "Dir::Etc::SourceList=$work/sources.list" \
  -o "Dir::Etc::SourceParts=$work/sources.list.d" \
  -o "Dir::State=$work/state" -o "Dir::Cache=$work/cache"

apt-get "$@" -q update
rm -rf "$work/download"/lua5.1-*
(cd "$work/download" && apt-get "$@" -q source lua5.1)

src=$(find "$work/download" -mindepth 1 -maxdepth 1 -type d -name 'lua5.1-*' | head -n 1)
if [ -z "$src" ] || [ ! -f "$src/src/lapi.c" ]; then
  echo "fetch-lua51: apt-get source lua5.1 gave no source tree" >&2
  exit 1
fi
rm -rf "$dest"
mkdir -p "$(dirname "$dest")"
cp -R "$src" "$dest"
