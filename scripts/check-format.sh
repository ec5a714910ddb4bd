#!/usr/bin/env bash
# Fails when a C++ file of the project is not as clang-format (the one of
# Debian 12, version 14, with the project's .clang-format) would write it.
#
#   scripts/check-format.sh        check, listing what differs
#   scripts/check-format.sh -i     rewrite the files in place
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.hpp')
if [[ ${1:-} == -i ]]; then
    clang-format -i "${files[@]}"
else
    clang-format --dry-run -Werror "${files[@]}"
    echo "formatting: ${#files[@]} files as .clang-format has them"
fi
