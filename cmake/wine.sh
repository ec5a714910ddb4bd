#!/bin/sh
# Runs a Windows program under Debian's Wine: wine.sh PREFIX PROGRAM [ARGS...]
#   or sets a prefix up and starts its server, and nothing more:
#   wine.sh --set-up PREFIX
#
# The Wine prefix is WINEPREFIX when it is set, else PREFIX (made on first
# use).  Everything Wine makes stays inside the prefix: the server's socket
# folder goes to its tmp/, through TMPDIR, so that removing the prefix
# leaves nothing behind.  A Wine server started here does not hold the
# caller's output open, so that ctest does not wait for it after each test.
set -e
set_up_only=
if [ "$1" = --set-up ]; then
    set_up_only=1
    shift
fi
prefix=$1
shift
export WINEPREFIX="${WINEPREFIX:-$prefix}" WINEDEBUG="${WINEDEBUG:--all}"
mkdir -p "$WINEPREFIX/tmp"
export TMPDIR="$WINEPREFIX/tmp"
/usr/lib/wine/wineserver64 -p5 </dev/null >/dev/null 2>&1 || true

# A new prefix is set up before any program runs in it, so that the
# services Wine starts for it hold nothing of the caller's open either.
# Only a set-up that finished leaves the mark; files that Wine writes by
# itself (an idle server saves a near-empty registry) say nothing.  The
# lock keeps programs started side by side from setting it up twice.
ready="$WINEPREFIX/.varnel-set-up"
if [ ! -f "$ready" ]; then
    (
        flock 9
        if [ ! -f "$ready" ]; then
            # The lock's descriptor is closed for Wine, whose services
            # outlive this and would hold the lock for good.
            /usr/lib/wine/wine64 wineboot --init </dev/null >/dev/null 2>&1 9>&-
            : >"$ready"
        fi
    ) 9>"$WINEPREFIX/.varnel-set-up.lock"
fi
[ -n "$set_up_only" ] && exit 0
exec /usr/lib/wine/wine64 "$@"
