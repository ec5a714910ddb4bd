#!/usr/bin/env bash
# Runs the reader's and the averager's tests under Valgrind's memcheck,
# then both programs on generated days of the styles that take each part
# of the reader (layouts that repeat, many that waver, records read whole,
# exponents, long values), once with each of the reader's paths, and the
# archive form over all of them in one process, where one table serves day
# after day.  A new table leaves its layouts unset until it learns them:
# any decision on memory that was never written fails the run, as any
# other error memcheck finds.
#
#   tests/memcheck.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

memcheck() { valgrind -q --error-exitcode=99 --exit-on-first-error=yes "$@"; }

memcheck "$build/tests/varnel_tests" --gtest_brief=1 \
    --gtest_filter='RecordReader.*:LayoutAccelerator.*:FuzzCorpus.*:IntervalAverager.*:ChannelSums.*'

styles="eng waver trim mixed f6"
mkdir archive
n=1
for style in $styles; do
    mkdir "$style"
    "$build/bench/generate_day" 1 "$style" lf > "$style/010208.txt"
    cp "$style/010208.txt" "archive/0${n}0208.txt"
    n=$((n + 1))
done

paths="sse2 portable none"
grep -qw avx2 /proc/cpuinfo && paths="avx2 $paths"
runs=0
for path in $paths; do
    for style in $styles; do
        for program in varnel60 varnel3600; do
            (cd "$style" && echo "8 2 1" | VARNEL_ACCELERATOR=$path memcheck "$build/programs/$program" > /dev/null)
            runs=$((runs + 1))
        done
    done
    VARNEL_ACCELERATOR=$path memcheck "$build/programs/varnel60" -j 1 -u archive > /dev/null
    runs=$((runs + 1))
done
echo "memcheck: the reader's tests, and $runs runs over the paths $paths, no error"
