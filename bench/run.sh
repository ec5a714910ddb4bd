#!/usr/bin/env bash
# Measures both programs, on every path of the reader's accelerator that
# the build has and the processor runs (chosen with VARNEL_ACCELERATOR),
# against the fscanf/fprintf comparison loop on generated day files of
# every style: whole-process medians at 10 Hz, the ratio to the comparison
# loop and to the path none (each the median of the ratios within each
# round), peak memory, the eng day against `cat FILE > /dev/null`; then
# the instructions a record that callgrind counts on a 1 Hz day, for every
# style and path, as a table.
#
#   bench/run.sh [BUILD_DIR] [ROUNDS]       (defaults: build/release, 7)
#   QUICK=1 bench/run.sh ...                (a small smoke run)
#   PARTS="times month instructions" ...    (the parts to run; all by default)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build/release}" && pwd)
rounds=${2:-7}
parts=${PARTS:-times month instructions}
part() { [[ " $parts " == *" $1 "* ]]; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
gen=$build/bench/generate_day
timer=$build/bench/whole_process
base=$build/bench/scanf_baseline
printf '8 2 1\n' > "$work/date"

median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
of() { tr ' ' '\n' <<< "$1" | sed '/^$/d' | median; }

# day NAME RATE STYLE ENDING: a folder NAME holding 010208.txt
day() {
    mkdir -p "$work/$1"
    "$gen" "$2" "$3" "$4" > "$work/$1/010208.txt"
}

if [[ ${QUICK:-0} == 1 ]]; then
    day quick 1 eng lf
    for path in "" avx2 sse2 portable none; do
        VARNEL_ACCELERATOR=$path "$timer" 1 "$work/date" "$work/quick" "$build/programs/varnel60" > /dev/null 2>&1 ||
            [[ $path == avx2 || $path == sse2 || $path == portable ]] # where the build or processor lacks it
    done
    "$timer" 1 "$work/date" "$work/quick" "$build/programs/varnel3600" > /dev/null
    "$base" "$work/quick/010208.txt" "$work/quick/baseline.dat"
    cmp <(cut -f1 "$work/quick/M010208.dat") <(cut -f1 "$work/quick/baseline.dat")
    echo "bench smoke run: ok"
    exit 0
fi

# The paths this build and processor take: each that a run accepts.
day probe 1 adc lf
paths=()
for path in avx2 sse2 portable none; do
    if VARNEL_ACCELERATOR=$path "$timer" 1 "$work/date" "$work/probe" "$build/programs/varnel60" > /dev/null 2>&1; then
        paths+=("$path")
    fi
done
rm -rf "$work/probe"
styles="eng f4 f5 f6 trim rand adc exp mixed waver sci crlf"
style_of() { [[ $1 == crlf ]] && echo "eng crlf" || echo "$1 lf"; }

if part times; then
    printf '%-6s %-20s %8s %9s %9s %8s %8s %9s\n' day program MB seconds MB/s x_fscanf x_none peak_KiB
    for style in $styles; do
        read -r generated ending <<< "$(style_of "$style")"
        name=10hz-$style
        day "$name" 10 "$generated" "$ending"
        dir=$work/$name
        bytes=$(stat -c %s "$dir/010208.txt")
        declare -A times=() ratios=() to_none=() peaks=()
        for ((r = 0; r < rounds; r++)); do
            # Side by side: one run of each in every round, and each ratio
            # taken within its round, since this machine's speed drifts.
            read -r base_time p < <("$timer" 1 "$work/date" "$dir" "$base" "$dir/010208.txt" "$dir/baseline.dat")
            times[fscanf]+="$base_time "; peaks[fscanf]=$p
            # The loop's result written out now: else the first program's
            # fsync of its own result waits for it (one journal for all).
            sync
            if [[ $style == eng ]]; then
                read -r t p < <("$timer" 1 "$work/date" "$dir" /bin/cat 010208.txt)
                times[cat]+="$t "; peaks[cat]=$p
            fi
            for program in varnel60 varnel3600; do
                declare -A round=()
                for path in "${paths[@]}"; do
                    read -r t p < <(VARNEL_ACCELERATOR=$path "$timer" 1 "$work/date" "$dir" "$build/programs/$program")
                    label="$program/$path"
                    round[$path]=$t
                    times[$label]+="$t "; peaks[$label]=$p
                    ratios[$label]+="$(awk -v a="$base_time" -v b="$t" 'BEGIN {print a / b}') "
                done
                for path in "${paths[@]}"; do
                    to_none[$program/$path]+="$(awk -v a="${round[none]}" -v b="${round[$path]}" 'BEGIN {print a / b}') "
                done
                unset round
            done
        done
        labels=(fscanf)
        [[ $style == eng ]] && labels+=(cat)
        for program in varnel60 varnel3600; do for path in "${paths[@]}"; do labels+=("$program/$path"); done; done
        for label in "${labels[@]}"; do
            m=$(of "${times[$label]}")
            ratio=$(of "${ratios[$label]:-1}")
            none=$(of "${to_none[$label]:-1}")
            awk -v n="$style" -v p="$label" -v b="$bytes" -v s="$m" -v q="$ratio" -v z="$none" -v k="${peaks[$label]}" 'BEGIN {
                    printf "%-6s %-20s %8.1f %9.4f %9.1f %8.2f %8.2f %9d\n", n, p, b / 1e6, s, b / 1e6 / s, q, z, k }'
        done
        if [[ $style == eng ]]; then
            awk -v a="$(of "${times[varnel60/${paths[0]}]}")" -v b="$(of "${times[cat]}")" 'BEGIN {
                printf "eng    varnel60/best takes %.2f times the time of cat FILE > /dev/null\n", a / b }'
        fi
        unset times ratios to_none peaks
        rm -rf "$dir"
    done
fi

# A month of 10 Hz days, run as many processes at once as there are
# processors, as the README shows (one day file under 30 names).
if part month; then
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
fi

if part instructions && command -v valgrind > /dev/null; then
    echo
    echo "Instructions a record on a 1 Hz day (callgrind), varnel60 / varnel3600:"
    printf '| %-6s |' day
    for path in "${paths[@]}"; do printf ' %-11s |' "$path"; done
    echo
    for style in $styles; do
        read -r generated ending <<< "$(style_of "$style")"
        day "callgrind-$style" 1 "$generated" "$ending"
        printf '| %-6s |' "$style"
        # Every path and program at once, each in a folder of its own (the
        # counts do not depend on what else runs).
        for path in "${paths[@]}"; do
            for program in varnel60 varnel3600; do
                run=$work/callgrind-$style/$path-$program
                mkdir -p "$run"
                ln "$work/callgrind-$style/010208.txt" "$run/010208.txt"
                (cd "$run" &&
                 VARNEL_ACCELERATOR=$path valgrind --tool=callgrind --callgrind-out-file=/dev/null \
                     "$build/programs/$program" < "$work/date" > /dev/null 2> callgrind.log) &
            done
        done
        wait
        for path in "${paths[@]}"; do
            counts=()
            for program in varnel60 varnel3600; do
                total=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/callgrind-$style/$path-$program/callgrind.log")
                counts+=("$((total / 86400))")
            done
            printf ' %-11s |' "${counts[0]} / ${counts[1]}"
        done
        echo
        rm -rf "$work/callgrind-$style"
    done
fi
