#!/usr/bin/env bash
# Runs the README's GNU parallel command, in its local form, over a
# generated archive of three folders, and checks every day's result against
# the dialog's run for that day.
#
#   tests/archive_parallel.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
for year in 2006 2007 2008; do
    mkdir "$year"
    for d in 01 02 03 04 05; do
        "$build/bench/generate_day" 1 eng lf "$year$d" > "$year/${d}02${year:2:2}.txt"
    done
done

parallel --will-cite "$build/programs/varnel60" -j 2 ::: 2006 2007 2008

checked=0
for day in 20??/*.txt; do
    name=$(basename "$day" .txt)
    dialog=$(mktemp -d)
    cp "$day" "$dialog/"
    (cd "$dialog" && echo "${name:4:2} ${name:2:2} ${name:0:2}" | "$build/programs/varnel60" > /dev/null)
    cmp "$dialog/M$name.dat" "$(dirname "$day")/M$name.dat"
    rm -rf "$dialog"
    checked=$((checked + 1))
done
echo "archive under GNU parallel: $checked days, each the same as its dialog run"
