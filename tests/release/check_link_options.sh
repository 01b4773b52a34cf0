#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The static program takes GNU ld's --as-needed, a static (and where glibc
# allows, position independent) link and RELRO where the linker accepts
# them, as here, and builds without them where it does not: a stand-in for
# g++ whose linker refuses them, as macOS's does, fails any link that is
# handed them. This machine's program of the release, DELAY_NATIVE_PROGRAM
# (its preset, which the test command names), where it links musl, finds
# the wait it uses through the musl link, and is static-pie.
# Usage: check_link_options.sh CHECKOUT
set -euo pipefail
checkout=$(cd "$1" && pwd)
source "$(dirname "$0")/../../tools/lib/checks.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
command -v readelf >/dev/null || skip "no readelf to tell a static program from a dynamic one"
program=${DELAY_NATIVE_PROGRAM:-}
[[ -n $program ]] || skip "DELAY_NATIVE_PROGRAM names no preset of this machine's program (the test command names it)"

# Configures and builds the static program in work/NAME, logging to
# work/NAME.log; extra arguments go to cmake (a --preset first, else
# static-glibc).
build() {
    local name=$1 preset=(--preset static-glibc)
    shift
    [[ ${1:-} != --preset ]] || { preset=("$1" "$2"); shift 2; }
    cmake -S "$checkout" "${preset[@]}" -B "$work/$name" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON "$@" \
        >"$work/$name.log" 2>&1 || fail "$name: configure failed"
    cmake --build "$work/$name" >>"$work/$name.log" 2>&1 || fail "$name: build failed"
}
expect() { grep -qxF -- "$2" <<<"$1" || fail "configure did not say: $2"; }

build native
log=$(<"$work/native.log")
for option in AS_NEEDED STATIC_PIE STATIC RELRO; do
    expect "$log" "-- Performing Test DELAY_LINKER_$option - Success"
done
readelf -l "$work/native/src/delay" | grep -q INTERP &&
    fail "the static program is linked dynamically where a static link works"

cat >"$work/refusing-g++" <<'EOF'
#!/bin/sh
for argument in "$@"; do
    case $argument in
    -Wl,--as-needed | -static | -static-pie | -Wl,-z,relro,-z,now)
        echo "ld: unknown option: $argument" >&2
        exit 1
        ;;
    esac
done
exec g++ "$@"
EOF
chmod +x "$work/refusing-g++"
build refusing -DCMAKE_CXX_COMPILER="$work/refusing-g++"
log=$(<"$work/refusing.log")
for option in AS_NEEDED STATIC_PIE STATIC RELRO; do
    expect "$log" "-- Performing Test DELAY_LINKER_$option - Failed"
done
expect "$log" "-- DELAY_STATIC: a static link fails with this toolchain; linking delay dynamically"
output=$("$work/refusing/src/delay" 0 2>&1) && status=0 || status=$?
[[ $status == 0 && -z $output ]] || fail "delay 0 built without the options: status $status, output [$output]"

build musl --preset "$program"
libc=$(sed -n 's/^DELAY_PLATFORM_LIBC:[A-Z]*=//p' "$work/musl/CMakeCache.txt")
if [[ $libc == musl ]]; then
    grep -qx 'DELAY_MUSL_HAVE_CLOCK_NANOSLEEP:INTERNAL=1' "$work/musl/CMakeCache.txt" ||
        fail "$program: the musl link did not find clock_nanosleep"
    headers=$(readelf -h -l -d --wide "$work/musl/src/delay")
    if ! grep -q 'Type: *DYN' <<<"$headers" || grep -q 'INTERP\|NEEDED' <<<"$headers" ||
        ! grep -q 'FLAGS.*BIND_NOW' <<<"$headers"; then
        fail "$program: not a static-pie program bound now"
    fi
fi

((failures == 0)) || {
    cat "$work"/*.log
    exit 1
}
echo "the static program links statically here, and without those options where the linker refuses them;" \
    "$program's links ${libc:-no C library}"
