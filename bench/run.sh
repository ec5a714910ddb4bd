#!/usr/bin/env bash
# Measures both programs against the fscanf/fprintf comparison loop on
# generated day files: whole-process medians, throughput, ratio, peak
# memory, and instructions a record counted by callgrind.
#
#   bench/run.sh [BUILD_DIR] [ROUNDS]      (defaults: build/release, 7)
#   QUICK=1 bench/run.sh ...               (a small smoke run)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build/release}" && pwd)
rounds=${2:-7}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
gen=$build/bench/generate_day
timer=$build/bench/whole_process
base=$build/bench/scanf_baseline
printf '8 2 1\n' > "$work/date"

median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

# day NAME RATE STYLE ENDING: a folder NAME holding 010208.txt
day() {
    mkdir -p "$work/$1"
    "$gen" "$2" "$3" "$4" > "$work/$1/010208.txt"
}

if [[ ${QUICK:-0} == 1 ]]; then
    day quick 1 eng lf
    "$timer" 1 "$work/date" "$work/quick" "$build/programs/varnel60" > /dev/null
    "$timer" 1 "$work/date" "$work/quick" "$build/programs/varnel3600" > /dev/null
    "$base" "$work/quick/010208.txt" "$work/quick/baseline.dat"
    cmp <(cut -f1 "$work/quick/M010208.dat") <(cut -f1 "$work/quick/baseline.dat")
    echo "bench smoke run: ok"
    exit 0
fi

printf '%-16s %9s %9s %9s %10s %12s %7s %9s\n' day program MB seconds MB/s records/s ratio peak_KiB
for day_spec in "10hz-eng 10 eng lf" "10hz-eng-crlf 10 eng crlf" "10hz-adc 10 adc lf" "10hz-exp 10 exp lf" \
            "50hz-eng 50 eng lf"; do
    read -r name rate style ending <<< "$day_spec"
    day "$name" "$rate" "$style" "$ending"
    dir=$work/$name
    bytes=$(stat -c %s "$dir/010208.txt")
    records=$((86400 * rate))
    declare -A times=() peaks=()
    for ((r = 0; r < rounds; r++)); do
        # Side by side: one run of each in every round.
        read -r t p < <("$timer" 1 "$work/date" "$dir" "$base" "$dir/010208.txt" "$dir/baseline.dat")
        times[baseline]+="$t "; peaks[baseline]=$p
        for program in varnel60 varnel3600; do
            read -r t p < <("$timer" 1 "$work/date" "$dir" "$build/programs/$program")
            times[$program]+="$t "; peaks[$program]=$p
        done
    done
    base_median=$(tr ' ' '\n' <<< "${times[baseline]}" | sed '/^$/d' | median)
    for program in baseline varnel60 varnel3600; do
        m=$(tr ' ' '\n' <<< "${times[$program]}" | sed '/^$/d' | median)
        awk -v n="$name" -v p="$program" -v b="$bytes" -v s="$m" -v r="$records" -v base="$base_median" \
            -v k="${peaks[$program]}" 'BEGIN {
                printf "%-16s %9s %9.1f %9.4f %10.1f %12.0f %7.2f %9d\n",
                       n, p, b / 1e6, s, b / 1e6 / s, r / s, base / s, k }'
    done
    rm -f "$dir"/*.dat
done

# A month of 10 Hz days, run as many processes at once as there are
# processors, as the README shows (one day file under 30 names).
mkdir -p "$work/month"
day month-day 10 eng lf
for d in $(seq -w 1 30); do ln "$work/month-day/010208.txt" "$work/month/${d}0208.txt"; done
dates=$work/month-dates
for d in $(seq -w 1 30); do echo "08 02 $d"; done > "$dates"
month_times=""
for ((r = 0; r < rounds; r++)); do
    start=$(date +%s.%N)
    (cd "$work/month" && xargs -P "$(nproc)" -I{} sh -c 'echo "{}" | "$1" > /dev/null' sh "$build/programs/varnel60" < "$dates")
    month_times+="$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { print b - a }') "
done
m=$(tr ' ' '\n' <<< "$month_times" | sed '/^$/d' | median)
awk -v s="$m" -v p="$(nproc)" -v b="$(stat -c %s "$work/month-day/010208.txt")" 'BEGIN {
    printf "a month of 10 Hz days (30 x %.0f MB), xargs -P %d: %.3f s, %.0f MB/s\n", b / 1e6, p, s, 30 * b / 1e6 / s }'
rm -rf "$work/month" "$work/month-day"

if command -v valgrind > /dev/null; then
    day callgrind 1 eng lf
    for program in varnel60 varnel3600; do
        (cd "$work/callgrind" &&
         valgrind --tool=callgrind --callgrind-out-file=/dev/null "$build/programs/$program" < "$work/date" \
             > /dev/null 2> callgrind.log)
        total=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/callgrind/callgrind.log")
        awk -v p="$program" -v t="$total" 'BEGIN { printf "%s: %d instructions, %.0f a record (1 Hz day)\n", p, t, t / 86400 }'
    done
fi
