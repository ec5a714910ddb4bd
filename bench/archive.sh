#!/usr/bin/env bash
# Measures the archive form on a month of generated 10 Hz days (31 files)
# in a folder of a named file system, the files in the page cache:
#   - `varnel60 -j N FOLDER` against `cat` of the same files with the same
#     parallelism (N = the processors this process may use), as a rate
#     ratio (cat's time over varnel60's: 1 would be as fast as reading);
#   - `varnel60 -j 1 FOLDER` against the 31 dialog runs one after another
#     (each day pays its two fsyncs in both).
# Paired runs, medians.  Then (part `where`) where `-j N`'s time goes
# beyond the reading that cat does: the start (a run of one small day),
# the workers' time outside their days (the days' own seconds, from
# --log, against N times the run's time after the start), what replacing
# the results costs (the same days with each result a link to /dev/null,
# which is written into: no new file, no fsync, no rename), the system
# calls that `strace -c -f` counts, and the share of the kernel's copy
# from the page cache among `perf record`'s samples.  Then the peak
# memory of `varnel60 -j N` (the
# largest resident set that GNU time's -v reports, the median of ROUNDS
# runs) for N = 1, 4 and the processors, over archives of 300 and 3000
# days of 5,760 records (a record every 15 s, 400 KB: every buffer of a
# day filled), and with MALLOC_ARENA_MAX=1 beside it, which leaves each
# thread without an allocator arena of its own; and what a listed day
# adds, from `varnel60 -c -j 1` over 3,000 and 30,000 one-record days.
#
#   bench/archive.sh [BUILD_DIR] [ROUNDS] [FOLDER_PARENT]
#       (defaults: build/release, 5, the system's temporary folder)
#   DAYS=31 RATE=10: the month timed; PARTS="speed where memory": what is run;
#   MEMORY_DAYS="300 3000", MEMORY_JOBS="1 4 $(nproc)": the memory runs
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
parts=${PARTS:-speed where memory}
if [[ $parts == *memory* ]] && ! /usr/bin/time -v true > /dev/null 2>&1; then
    echo "$0: the memory part needs GNU time as /usr/bin/time (scripts/install-needs.sh bench)" >&2
    exit 1
fi

median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

make_month() {
    mkdir "$work/month"
    for d in $(seq 1 "$days"); do
        printf -v name '%02d0208.txt' "$d"
        "$build/bench/generate_day" "$rate" eng lf "$d" > "$work/month/$name" &
        (( d % jobs == 0 )) && wait
    done
    wait
    bytes=$(cat "$work"/month/*.txt | wc -c)
    cat "$work"/month/*.txt > /dev/null # into the page cache
}

seconds() {
    local start end
    start=$(date +%s%N)
    "$@" > /dev/null
    end=$(date +%s%N)
    awk -v ns=$((end - start)) 'BEGIN {printf "%.4f\n", ns / 1e9}'
}
divide() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f\n", a / b}'; }

speed() {
    make_month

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
    printf '  varnel60 -j %-3d            %6.2f s   rate against xargs -P %d cat: %s\n' "$jobs" "$(median < "$work/many")" "$jobs" "$(median < "$work/ratio")"
    printf '  varnel60 -j 1             %6.2f s\n' "$(median < "$work/one")"
    printf '  %d dialog runs in turn:    %6.2f s   their time over -j 1: %s\n' "$days" "$(median < "$work/dialogs")" "$(median < "$work/serial")"
    rm -rf "$work/month"
}

where() {
    make_month
    mkdir "$work/tiny" "$work/null"
    printf '10:00:00 1 2 3 4 5 6 7 8\n' > "$work/tiny/010208.txt"
    local f d r
    for f in "$work"/month/??????.txt; do
        d=$(basename "$f" .txt)
        ln "$f" "$work/null/$d.txt"
        ln -s /dev/null "$work/null/M$d.dat"
    done
    : > "$work/start"; : > "$work/wall"; : > "$work/busy"; : > "$work/null_wall"; : > "$work/cat"
    for r in $(seq 1 "$rounds"); do
        seconds "$program" -j "$jobs" "$work/tiny" >> "$work/start"
        seconds sh -c "ls '$work'/month/*.txt | xargs -P $jobs -n 1 cat > /dev/null" >> "$work/cat"
        seconds "$program" -j "$jobs" --log="$work/run.log" "$work/month" >> "$work/wall"
        awk -F'\t' 'NR > 1 {s += $6} END {printf "%.4f\n", s}' "$work/run.log" >> "$work/busy"
        seconds "$program" -j "$jobs" "$work/null" >> "$work/null_wall"
    done
    local start wall busy null_wall cat_wall
    start=$(median < "$work/start"); wall=$(median < "$work/wall"); busy=$(median < "$work/busy")
    null_wall=$(median < "$work/null_wall"); cat_wall=$(median < "$work/cat")
    printf 'where varnel60 -j %d spends its time (%d rounds, medians)\n' "$jobs" "$rounds"
    printf '  the run: %.1f ms; xargs -P %d cat: %.1f ms; a run of one small day: %.1f ms\n' \
        "$(awk -v s="$wall" 'BEGIN {print s * 1000}')" "$jobs" "$(awk -v s="$cat_wall" 'BEGIN {print s * 1000}')" \
        "$(awk -v s="$start" 'BEGIN {print s * 1000}')"
    # No more workers than days.
    awk -v b="$busy" -v w="$wall" -v s="$start" -v n=$((jobs < days ? jobs : days)) 'BEGIN {
        printf "  the days, by --log: %.0f ms in all, %.1f ms a day; the workers in their days %.0f%% of %d x %.1f ms\n",
            b * 1000, b * 1000 / '"$days"', 100 * b / (n * (w - s)), n, (w - s) * 1000 }'
    awk -v w="$wall" -v z="$null_wall" 'BEGIN {
        printf "  results written into /dev/null (no new file, fsync or rename): %.1f ms, %.0f%% less\n",
            z * 1000, 100 * (w - z) / w }'
    if command -v strace > /dev/null && strace -c -f -o "$work/strace" "$program" -j "$jobs" "$work/month" > /dev/null 2>&1
    then
        echo "  system calls (strace -c -f, one run; its times are inflated by tracing):"
        awk 'NR > 2 && $NF != "total" && NF >= 5 && $1 ~ /^[0-9.]+$/ {
                 printf "    %-12s %6d calls  %5.1f%% of their time\n", $NF, $4, $1 }' \
            "$work/strace" | head -8
    fi
    if command -v perf > /dev/null && perf record -q -F 4999 -o "$work/perf.data" -- \
        "$program" -j "$jobs" "$work/month" > /dev/null 2>&1; then
        perf report -i "$work/perf.data" --stdio --sort sym 2> /dev/null | awk '
            /^ *[0-9.]+%/ {
                p = $1 + 0
                if ($0 ~ /\[k\] .*(copy_to_iter|copy_page_to_iter|copy_user|rep_movs|filemap_)/) copy += p
                else if ($0 ~ /\[k\]/) kernel += p
                else if ($0 ~ /read_many|parse|RecordReader|key|number|memchr/) parse += p
                else if ($0 ~ /average/) average += p
                else if ($0 ~ /format|write_millionths|ResultWriter/) format += p
                else other += p
            }
            END {
                printf "  perf samples: reading and parsing %.0f%%, averaging %.0f%%, formatting %.0f%%,\n", parse, average, format
                printf "    the kernel copying from the page cache %.0f%%, the rest of the kernel %.0f%%, other %.0f%%\n",
                    copy, kernel, other
            }'
    fi
    rm -rf "$work/month" "$work/tiny" "$work/null"
}

# The largest resident set of a run, in KiB.
peak() {
    { /usr/bin/time -v "$@" 2>&1 > /dev/null || true; } | awk -F': ' '/Maximum resident set size/ {print $2}'
}
mib() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }

memory() {
    local sizes=(${MEMORY_DAYS:-300 3000}) counts=(${MEMORY_JOBS:-1 4 $jobs})
    local most=${sizes[0]} n i name
    for n in "${sizes[@]}"; do ((n > most)) && most=$n; done
    # One archive of the most days; the smaller ones are hard links to its
    # first days, each in a folder of its own.
    "$build/bench/generate_day" 1 eng lf | awk 'NR % 15 == 1' > "$work/day"
    mkdir "$work/m$most"
    for ((i = 0; i < most; ++i)); do
        printf -v name '%06d.txt' "$i"
        cp "$work/day" "$work/m$most/$name"
    done
    for n in "${sizes[@]}"; do
        [[ -d $work/m$n ]] && continue
        mkdir "$work/m$n"
        for ((i = 0; i < n; ++i)); do
            printf -v name '%06d.txt' "$i"
            ln "$work/m$most/$name" "$work/m$n/$name"
        done
    done
    cat "$work/m$most"/*.txt > /dev/null
    printf 'peak memory in MiB (medians of %d runs), days of %d records, %d bytes:\n' "$rounds" \
        "$(wc -l < "$work/day")" "$(wc -c < "$work/day")"
    printf '  %6s' days
    for j in "${counts[@]}"; do printf '  %8s' "-j $j"; done
    printf '  -j %d, MALLOC_ARENA_MAX=1\n' "${counts[-1]}"
    for n in "${sizes[@]}"; do
        printf '  %6d' "$n"
        for j in "${counts[@]}"; do
            for r in $(seq 1 "$rounds"); do peak "$program" -j "$j" "$work/m$n"; done > "$work/peaks"
            printf '  %8s' "$(mib "$(median < "$work/peaks")")"
        done
        for r in $(seq 1 "$rounds"); do
            MALLOC_ARENA_MAX=1 peak "$program" -j "${counts[-1]}" "$work/m$n"
        done > "$work/peaks"
        printf '  %8s\n' "$(mib "$(median < "$work/peaks")")"
    done
    rm -rf "$work"/m*

    # What a listed day costs: one-record days, checked (nothing written).
    mkdir "$work/list30000" "$work/list3000"
    for ((i = 0; i < 30000; ++i)); do
        printf -v name '%06d.txt' "$i"
        printf '10:00:00 1 2 3 4 5 6 7 8\n' > "$work/list30000/$name"
        ((i < 3000)) && ln "$work/list30000/$name" "$work/list3000/$name"
    done
    local few many
    few=$(for r in $(seq 1 "$rounds"); do peak "$program" -c -j 1 "$work/list3000"; done | median)
    many=$(for r in $(seq 1 "$rounds"); do peak "$program" -c -j 1 "$work/list30000"; done | median)
    printf '  a listed day: %d bytes (varnel60 -c -j 1 over 3000 and 30000 one-record days: %s and %s MiB)\n' \
        "$(((many - few) * 1024 / 27000))" "$(mib "$few")" "$(mib "$many")"
}

[[ $parts == *speed* ]] && speed
[[ $parts == *where* ]] && where
[[ $parts == *memory* ]] && memory
exit 0
