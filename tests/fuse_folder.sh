#!/usr/bin/env bash
# Runs the result file's and the programs' tests with their temporary
# folders on a real FUSE file system (bindfs), which has no unnamed files,
# so that new result files have hidden names from the start.  Locks there
# are the kernel's; folders that refuse them are the plain_folder tests'.
# Skipped, with a notice, where bindfs or /dev/fuse is missing.
#
#   tests/fuse_folder.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
if ! command -v bindfs >/dev/null || [[ ! -c /dev/fuse ]]; then
    echo "$0: skipped: no bindfs or no /dev/fuse here" >&2
    exit 0
fi
under=$(mktemp -d)
mount=$(mktemp -d)
unmount() {
    fusermount3 -u "$mount" 2>/dev/null || fusermount -u "$mount" 2>/dev/null || umount "$mount" 2>/dev/null || true
    rmdir "$mount" 2>/dev/null || true
    rm -rf "$under"
}
trap unmount EXIT
chmod 1777 "$under"
if ! bindfs "$under" "$mount" 2>/dev/null; then
    echo "$0: skipped: bindfs cannot mount here" >&2
    exit 0
fi
echo "$0: the tests on $(stat -f -c %T "$mount") at $mount" >&2
TMPDIR=$mount ctest --test-dir "$build" --output-on-failure -j4 \
    -R '^(ResultFile|ArchiveForm|Faults|MinuteProgram|HourProgram|BothPrograms)\.'
