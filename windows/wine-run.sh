#!/bin/sh
# wine-run.sh PREFIX PROGRAM [ARGS...]: runs a Windows console program under
# wine in the wine prefix PREFIX and exits with the program's exit code.
#
# The build uses it as its cross-compiling emulator, so CTest and
# gtest_discover_tests start every Windows program through it. The prefix
# lives in the build folder; the first run creates it (wineboot -i, a few
# seconds) under a lock, so programs started in parallel wait for one
# creation instead of racing on it, and leaves PREFIX/.fr-prefix-ready (the
# build's target fr_wine_prefix makes the prefix through this stamp). Works
# headless: console programs need no display.
set -eu

if [ "$#" -lt 2 ]; then
  echo "usage: $0 PREFIX PROGRAM [ARGS...]" >&2
  exit 2
fi
prefix=$1
shift
# wine takes only an absolute prefix.
case $prefix in
  /*) ;;
  *) prefix=$(pwd)/$prefix ;;
esac

WINEPREFIX=$prefix
WINEARCH=win32
# Trace channels off unless the caller chose some (a test may watch
# "+debugstr", the text of OutputDebugStringA); no .NET or browser engine,
# whose installers would ask questions on first start; no menu entries.
WINEDEBUG=${WINEDEBUG:--all}
WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINEPREFIX WINEARCH WINEDEBUG WINEDLLOVERRIDES

ready="$prefix/.fr-prefix-ready"
if [ ! -f "$ready" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$ready" ]; then
      wineboot -i >/dev/null 2>&1
      touch "$ready"
    fi
  ) 9>"$prefix.lock"
fi

exec wine "$@"
