#!/usr/bin/env bash
# Builds the Debian package and the tarball of a Linux preset twice from
# this repository's HEAD, in two clones at paths of different lengths, with
# different time zones, locales and parallelism, and checks that both builds
# give the same bytes; then checks the first build's log with blhc, as
# Debian checks a package's build log for its hardening flags.
#
#   tests/reproducible.sh [PRESET]     release (the default), arm64 or armhf
#
# Both builds run under umask 022: CPack gives the members of the .deb's ar
# archive the mode of its own temporary files, which the umask cuts.
set -euo pipefail
preset=${1:-release}
top=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
case $preset in
    release) architecture=$(dpkg --print-architecture) ;;
    arm64 | armhf) architecture=$preset ;;
    *)
        echo "usage: $0 [release|arm64|armhf]" >&2
        exit 2
        ;;
esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
umask 022

build() {
    local clone=$1 jobs=$2
    git clone -q "$top" "$clone"
    (
        cd "$clone"
        cmake --preset "$preset" -DVARNEL_TESTS=OFF -DVARNEL_BENCH=OFF >"$clone.log"
        cmake --build --preset "$preset" -v -j "$jobs" >>"$clone.log"
        cmake --build --preset "$preset" --target tarball >/dev/null
        cd "build/$preset"
        cpack -G DEB >>"$clone.log" 2>&1
    )
}
TZ=UTC LC_ALL=C build "$work/a" 2
TZ=Pacific/Kiritimati LC_ALL=C.UTF-8 build "$work/a-much-longer-path/b" "$(nproc)"

status=0
first=$work/a/build/$preset
second=$work/a-much-longer-path/b/build/$preset
packages=()
for package in "$first"/*.deb "$first"/*.tar.gz; do
    packages+=("$(basename "$package")")
done
if ((${#packages[@]} != 2)); then
    echo "$0: expected a .deb and a tarball in $first, found: ${packages[*]}" >&2
    exit 1
fi
for package in "${packages[@]}"; do
    if cmp "$first/$package" "$second/$package" && cmp "$first/$package.sha256" "$second/$package.sha256"; then
        echo "$0: $package: the same bytes from both builds"
    else
        status=1
    fi
done

# blhc reads a log from dpkg-buildpackage's first line on, which also
# names the architecture.  The programs carry no debugging information
# (-g), as the package has no debug symbols package to hold it.  The
# tarball's static programs are not the package's: they are position
# independent only where the C library lets them be (-static-pie, which
# blhc does not know; not on armhf).
{
    echo "dpkg-buildpackage: info: host architecture $architecture"
    cat "$work/a.log"
} >"$work/build.log"
if ! blhc --ignore-flag -g --ignore-line '.*( -o static/varnel[0-9]+ |/varnel[0-9]+_static\.dir/).*' \
    "$work/build.log"; then
    echo "$0: blhc finds hardening flags missing in the build log" >&2
    status=1
else
    echo "$0: blhc finds every hardening flag in the build log"
fi
exit $status
