#!/usr/bin/env bash
# Measures both programs against the fscanf/fprintf comparison loop on
# generated day files of every style: whole-process medians, throughput,
# ratio, peak memory, and instructions a record counted by callgrind, for
# the programs of each build given (the default build's accelerator, which
# on x86-64 takes the AVX2 variant where the processor has it, and the
# others', where built).
#
#   bench/run.sh [BUILD_DIR] [ROUNDS] [OTHER_BUILD_DIR...]
#       (defaults: build/release, 7, build/sse2 build/portable build/none where built)
#   QUICK=1 bench/run.sh ...               (a small smoke run)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build/release}" && pwd)
rounds=${2:-7}
shift $(($# < 2 ? $# : 2))
others=("$@")
if [[ $# == 0 ]]; then
    for b in sse2 portable none; do
        [[ -x $top/build/$b/programs/varnel60 ]] && others+=("$top/build/$b")
    done
fi
builds=("$build")
for b in "${others[@]}"; do builds+=("$(cd "$b" && pwd)"); done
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

styles="eng adc exp waver sci"
printf '%-16s %-22s %9s %9s %10s %12s %7s %9s\n' day program MB seconds MB/s records/s ratio peak_KiB
day_specs=("10hz-eng-crlf 10 eng crlf" "50hz-eng 50 eng lf" "50hz-sci 50 sci lf")
for style in $styles; do day_specs=("10hz-$style 10 $style lf" "${day_specs[@]}"); done
for day_spec in "${day_specs[@]}"; do
    read -r name rate style ending <<< "$day_spec"
    day "$name" "$rate" "$style" "$ending"
    dir=$work/$name
    bytes=$(stat -c %s "$dir/010208.txt")
    records=$((86400 * rate))
    declare -A times=() ratios=() peaks=()
    for ((r = 0; r < rounds; r++)); do
        # Side by side: one run of each in every round, and each ratio
        # taken within its round, since this machine's speed drifts.
        read -r base_time p < <("$timer" 1 "$work/date" "$dir" "$base" "$dir/010208.txt" "$dir/baseline.dat")
        times[baseline]+="$base_time "; ratios[baseline]+="1 "; peaks[baseline]=$p
        for b in "${builds[@]}"; do
            for program in varnel60 varnel3600; do
                read -r t p < <("$timer" 1 "$work/date" "$dir" "$b/programs/$program")
                label="$(basename "$b")/$program"
                times[$label]+="$t "; peaks[$label]=$p
                ratios[$label]+="$(awk -v a="$base_time" -v b="$t" 'BEGIN {print a / b}') "
            done
        done
    done
    labels=(baseline)
    for b in "${builds[@]}"; do labels+=("$(basename "$b")/varnel60" "$(basename "$b")/varnel3600"); done
    for program in "${labels[@]}"; do
        m=$(tr ' ' '\n' <<< "${times[$program]}" | sed '/^$/d' | median)
        ratio=$(tr ' ' '\n' <<< "${ratios[$program]}" | sed '/^$/d' | median)
        awk -v n="$name" -v p="$program" -v b="$bytes" -v s="$m" -v r="$records" -v q="$ratio" \
            -v k="${peaks[$program]}" 'BEGIN {
                printf "%-16s %-22s %9.1f %9.4f %10.1f %12.0f %7.2f %9d\n",
                       n, p, b / 1e6, s, b / 1e6 / s, r / s, q, k }'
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
    for style in $styles; do
        day "callgrind-$style" 1 "$style" lf
        for b in "${builds[@]}"; do
            for program in varnel60 varnel3600; do
                (cd "$work/callgrind-$style" &&
                 valgrind --tool=callgrind --callgrind-out-file=/dev/null "$b/programs/$program" < "$work/date" \
                     > /dev/null 2> callgrind.log)
                total=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/callgrind-$style/callgrind.log")
                awk -v s="$style" -v p="$(basename "$b")/$program" -v t="$total" 'BEGIN {
                    printf "%-6s %-22s %12d instructions, %5.0f a record (1 Hz day)\n", s, p, t, t / 86400 }'
            done
        done
        rm -rf "$work/callgrind-$style"
    done
fi
