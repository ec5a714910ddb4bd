#!/usr/bin/env bash
# Measures the archive form on a month of generated 10 Hz days (31 files)
# in a folder of a named file system, the files in the page cache:
#   - `varnel60 -j N FOLDER` against `cat` of the same files with the same
#     parallelism (N = the processors this process may use), as a rate
#     ratio (cat's time over varnel60's: 1 would be as fast as reading);
#   - `varnel60 -j 1 FOLDER` against the 31 dialog runs one after another
#     (each day pays its two fsyncs in both).
# Paired runs, medians.
#
#   bench/archive.sh [BUILD_DIR] [ROUNDS] [FOLDER_PARENT]
#       (defaults: build/release, 5, the system's temporary folder)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build/release}" && pwd)
rounds=${2:-5}
work=$(mktemp -d "${3:-${TMPDIR:-/tmp}}/varnel-archive-XXXXXX")
trap 'rm -rf "$work"' EXIT
program=$build/programs/varnel60
days=${DAYS:-31}
rate=${RATE:-10}
jobs=$(nproc)

mkdir "$work/month"
for d in $(seq 1 "$days"); do
    printf -v name '%02d0208.txt' "$d"
    "$build/bench/generate_day" "$rate" eng lf "$d" > "$work/month/$name" &
    (( d % jobs == 0 )) && wait
done
wait
bytes=$(cat "$work"/month/*.txt | wc -c)
cat "$work"/month/*.txt > /dev/null # into the page cache

median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
seconds() {
    local start end
    start=$(date +%s%N)
    "$@" > /dev/null
    end=$(date +%s%N)
    awk -v ns=$((end - start)) 'BEGIN {printf "%.3f\n", ns / 1e9}'
}
divide() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f\n", a / b}'; }

parallel_cat() { ls "$work"/month/*.txt | xargs -P "$jobs" -n 1 cat > /dev/null; }
dialog_runs() {
    local f d
    for f in "$work"/month/??????.txt; do
        d=$(basename "$f" .txt)
        (cd "$work/month" && echo "${d:4:2} ${d:2:2} ${d:0:2}" | "$program" > /dev/null)
    done
}

: > "$work/ratio"; : > "$work/serial"; : > "$work/cat"; : > "$work/many"; : > "$work/one"; : > "$work/dialogs"
for r in $(seq 1 "$rounds"); do
    c=$(seconds parallel_cat)
    m=$(seconds "$program" -j "$jobs" "$work/month")
    o=$(seconds "$program" -j 1 "$work/month")
    s=$(seconds dialog_runs)
    echo "$c" >> "$work/cat"; echo "$m" >> "$work/many"; echo "$o" >> "$work/one"; echo "$s" >> "$work/dialogs"
    divide "$c" "$m" >> "$work/ratio"
    divide "$s" "$o" >> "$work/serial"
done
mb=$(awk -v b="$bytes" 'BEGIN {printf "%.1f", b / 1e6}')
printf '%d days of %d Hz, %s MB, %d processors, %d rounds (medians)\n' "$days" "$rate" "$mb" "$jobs" "$rounds"
printf '  cat, %d at once:          %6.2f s\n' "$jobs" "$(median < "$work/cat")"
printf '  varnel60 -j %-3d            %6.2f s   rate against parallel cat: %s\n' "$jobs" "$(median < "$work/many")" "$(median < "$work/ratio")"
printf '  varnel60 -j 1             %6.2f s\n' "$(median < "$work/one")"
printf '  %d dialog runs in turn:    %6.2f s   their time over -j 1: %s\n' "$days" "$(median < "$work/dialogs")" "$(median < "$work/serial")"
