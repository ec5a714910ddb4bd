#!/usr/bin/env bash
# Installs the Debian packages that a step needs, where they are missing.
#
#   scripts/install-needs.sh build   compile both programs
#   scripts/install-needs.sh test    build, and run the whole test suite
#   scripts/install-needs.sh bench   build, and run the benchmarks (bench/)
#   scripts/install-needs.sh cross   the Windows, arm64 and armhf cross builds and their tests
#   scripts/install-needs.sh ci      test, cross, and everything else .ci/run does
#
# Installing takes root: it runs apt-get itself when it is root, through
# sudo where that is how the machine works, and otherwise says what to
# install.
set -euo pipefail

build=(cmake ninja-build g++)
test=("${build[@]}" googletest libgtest-dev groff-base dpkg-dev lintian)
bench=("${build[@]}" libbenchmark-dev time valgrind)
cross=(g++-mingw-w64-x86-64-posix wine64 g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user googletest)
ci=("${test[@]}" parallel bindfs blhc clang libclang-rt-14-dev libbenchmark-dev time valgrind clang-format "${cross[@]}")

case "${1:-}" in
    build) wanted=("${build[@]}") ;;
    test) wanted=("${test[@]}") ;;
    bench) wanted=("${bench[@]}") ;;
    cross) wanted=("${test[@]}" "${cross[@]}") ;;
    ci) wanted=("${ci[@]}") ;;
    *)
        echo "usage: $0 build|test|bench|cross|ci" >&2
        exit 2
        ;;
esac

if ! command -v dpkg-query >/dev/null; then
    echo "$0: not a Debian system; make sure these (or their like) are installed: ${wanted[*]}" >&2
    exit 0
fi
missing=()
for package in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
((${#missing[@]} == 0)) && exit 0

if [[ $(id -u) == 0 ]]; then
    as_root=()
elif command -v sudo >/dev/null; then
    as_root=(sudo)
else
    echo "$0: these packages are missing, and installing them needs root: ${missing[*]}" >&2
    exit 1
fi
echo "$0: installing ${missing[*]}" >&2
"${as_root[@]}" apt-get update
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
