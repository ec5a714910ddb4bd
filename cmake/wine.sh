#!/bin/sh
# Runs a Windows program under Debian's Wine: wine.sh PREFIX PROGRAM [ARGS...]
#
# The Wine prefix is WINEPREFIX when it is set, else PREFIX (made on first
# use).  A Wine server started here does not hold the caller's output
# open, so that ctest does not wait for it after each test.
set -e
prefix=$1
shift
export WINEPREFIX="${WINEPREFIX:-$prefix}" WINEDEBUG="${WINEDEBUG:--all}"
mkdir -p "$WINEPREFIX"
/usr/lib/wine/wineserver64 -p5 </dev/null >/dev/null 2>&1 || true
# A new prefix is set up first, so that the services Wine starts for it
# hold nothing of the caller's open either.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    /usr/lib/wine/wine64 wineboot --init </dev/null >/dev/null 2>&1 || true
fi
exec /usr/lib/wine/wine64 "$@"
