#!/usr/bin/env bash
# Runs the release suite as an ordinary user, from a clone of this
# repository's HEAD that the user owns under a private folder, as a
# newcomer would: what passes only for root shows here.  Needs root to
# become that user; run by anyone else, the suite has just run as such.
#
#   tests/as_ordinary_user.sh [PRESET]
set -euo pipefail
preset=${1:-release}
top=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)

if [[ $(id -u) != 0 ]]; then
    echo "$0: not root, so the suite has run as an ordinary user already" >&2
    exit 0
fi
# A user id that no account has, and no group; the user owns nothing else.
uid=64980
while getent passwd "$uid" >/dev/null || getent group "$uid" >/dev/null; do
    uid=$((uid + 1))
done
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
git clone -q "$top" "$home/clone"
chown -R "$uid:$uid" "$home"
chmod 0700 "$home"
echo "$0: the $preset suite as user $uid in $home/clone" >&2
setpriv --reuid="$uid" --regid="$uid" --clear-groups env HOME="$home" \
    sh -c 'cd "$HOME/clone" && cmake --workflow --preset "$1"' sh "$preset"
