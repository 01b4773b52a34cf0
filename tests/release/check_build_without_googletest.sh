#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the program statically linked with glibc as on a machine without
# GoogleTest, in a folder of its own: configure says once that the tests are
# left out, the program builds and runs, and its test preset fails for want
# of tests.
# Usage: check_build_without_googletest.sh CHECKOUT
set -euo pipefail
checkout=$(cd "$1" && pwd)
source "$(dirname "$0")/../../tools/lib/checks.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The test preset looks for build/static-glibc next to the presets file it reads.
build=$work/build/static-glibc
cmake -S "$checkout" --preset static-glibc -B "$build" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$work/configure.log" 2>&1 ||
    fail "configure failed: $(cat "$work/configure.log")"
message='GoogleTest not found: building the program without its tests (install libgtest-dev to build and run them)'
count=$(grep -cF -- "-- $message" "$work/configure.log" || true)
[[ $count == 1 ]] || fail "configure printed the message $count times, not once: $(cat "$work/configure.log")"
grep -i 'gtest\|googletest' "$work/configure.log" | grep -vF -- "$message" &&
    fail "configure said more about GoogleTest than the one message"

cmake --build "$build" >"$work/build.log" 2>&1 || fail "build failed: $(cat "$work/build.log")"
output=$("$build/src/delay" 0 2>&1) && status=0 || status=$?
[[ $status == 0 && -z $output ]] || fail "delay 0: status $status, output [$output]"

mkdir "$work/cmake"
cp "$checkout/CMakePresets.json" "$work/" && cp -r "$checkout/cmake/presets" "$work/cmake/"
output=$(cd "$work" && ctest --preset static-glibc 2>&1) &&
    fail "ctest --preset static-glibc passed without GoogleTest: $output"
grep -q 'No tests were found' <<<"$output" || fail "ctest --preset static-glibc: $output"

((failures == 0)) && echo "without GoogleTest: $message; built and ran $build/src/delay"
