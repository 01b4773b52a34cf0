#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The release program takes GNU ld's --as-needed and a static link where the
# linker accepts them, as here, and builds without either where it does not:
# a stand-in for g++ whose linker refuses both, as macOS's does, fails any
# link that is handed them.
# Usage: check_link_options.sh CHECKOUT
set -uo pipefail
checkout=$(cd "$1" && pwd)
source "$(dirname "$0")/common.sh"
command -v readelf >/dev/null || {
    echo "skipped: no readelf to tell a static program from a dynamic one"
    exit 77
}

# Configures and builds the release program in work/NAME, logging to
# work/NAME.log; extra arguments go to cmake.
build() {
    local name=$1
    shift
    cmake -S "$checkout" --preset release -B "$work/$name" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON "$@" \
        >"$work/$name.log" 2>&1 || fail "$name: configure failed"
    cmake --build "$work/$name" >>"$work/$name.log" 2>&1 || fail "$name: build failed"
}
expect() { grep -qxF -- "$2" <<<"$1" || fail "configure did not say: $2"; }

build native
log=$(<"$work/native.log")
expect "$log" "-- Performing Test DELAY_LINKER_AS_NEEDED - Success"
expect "$log" "-- Performing Test DELAY_LINKER_STATIC - Success"
readelf -l "$work/native/src/delay" | grep -q INTERP &&
    fail "the release program is linked dynamically where a static link works"

cat >"$work/refusing-g++" <<'EOF'
#!/bin/sh
for argument in "$@"; do
    case $argument in
    -Wl,--as-needed | -static)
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
expect "$log" "-- Performing Test DELAY_LINKER_AS_NEEDED - Failed"
expect "$log" "-- Performing Test DELAY_LINKER_STATIC - Failed"
expect "$log" "-- DELAY_STATIC: a static link fails with this toolchain; linking delay dynamically"
output=$("$work/refusing/src/delay" 0 2>&1) && status=0 || status=$?
[[ $status == 0 && -z $output ]] || fail "delay 0 built without the options: status $status, output [$output]"

((failures == 0)) || {
    cat "$work"/*.log
    exit 1
}
echo "the release program links statically here and without --as-needed or -static where the linker refuses them"
