#!/usr/bin/env bash
# Fails when a file of averaging/ includes what its layer may not.  The
# layers, lowest first, are folders of averaging/:
#
#   record/                 the record, its names, the escaping of bytes
#   reading/                the grammar, the number parse, the reader, with
#     accelerators/         its accelerators (one layer with reading/)
#   writing/                the number format and the result writer
#   platform/               what the programs need of the system: interfaces
#                           only (and the result file's part that is no one
#                           system's)
#   averager/               one day's work: averaging, comparing, the day file
#     accelerators/         its loops for one instruction set
#   dialog/                 the day run, its console and date reader
#   archive/                the archive form
#   (averaging/ itself)     the command line, the programs' whole
#
# A file may include its own layer and the layers below it, each by its path
# from averaging/ ("reading/record_reader.hpp").  platform/posix/ and
# platform/windows/ implement what the layers declare, so they may include
# any layer, but not each other, and nothing outside them includes them.
# Only they include the system's headers: elsewhere an angle include is of
# the C++ library (no ".h", no folder), except the processor's intrinsics in
# reading/accelerators/ and averager/accelerators/.  tests/, bench/ and programs/ stand above every
# layer and are not checked: the tests of one system include its folder.
set -euo pipefail
cd "$(dirname "$0")/../averaging"

rank() {
    case $1 in
        record/*) echo 1 ;;
        reading/*) echo 2 ;;
        writing/*) echo 3 ;;
        platform/posix/* | platform/windows/*) echo 9 ;;
        platform/*) echo 4 ;;
        averager/*) echo 5 ;;
        dialog/*) echo 6 ;;
        archive/*) echo 7 ;;
        */*) echo 0 ;;
        *) echo 8 ;;
    esac
}

system_of() {
    case $1 in
        platform/posix/*) echo posix ;;
        platform/windows/*) echo windows ;;
    esac
}

faults=0
fault() {
    echo "$1: $2" >&2
    faults=$((faults + 1))
}

mapfile -t files < <(git ls-files '*.cpp' '*.hpp')
for file in "${files[@]}"; do
    own=$(rank "$file")
    if [[ $own == 0 ]]; then
        fault "averaging/$file" "in no layer's folder"
        continue
    fi
    own_system=$(system_of "$file")
    while IFS= read -r line; do
        if [[ $line =~ ^#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
            target=${BASH_REMATCH[1]}
            if [[ ! -f $target ]]; then
                fault "averaging/$file" "includes \"$target\", which is no path from averaging/"
                continue
            fi
            its=$(rank "$target")
            its_system=$(system_of "$target")
            if [[ -n $its_system && $its_system != "$own_system" ]]; then
                fault "averaging/$file" "includes \"$target\" of platform/$its_system/"
            elif ((its > own)); then
                fault "averaging/$file" "includes \"$target\" of a layer above its own"
            fi
        elif [[ $line =~ ^#[[:space:]]*include[[:space:]]*\<([^\>]+)\> ]]; then
            header=${BASH_REMATCH[1]}
            [[ -n $own_system ]] && continue
            [[ $header != */* && $header != *.* ]] && continue
            [[ $file == @(reading|averager)/accelerators/* && $header =~ ^[a-z]*intrin\.h$ ]] && continue
            fault "averaging/$file" "includes the system's <$header> outside platform/posix/ and platform/windows/"
        elif [[ $line =~ ^#[[:space:]]*include ]]; then
            fault "averaging/$file" "includes what the check cannot read: $line"
        fi
    done <"$file"
done

if ((faults > 0)); then
    echo "layers: $faults includes out of place" >&2
    exit 1
fi
echo "layers: ${#files[@]} files include only their own layer and those below"
