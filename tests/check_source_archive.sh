#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Unpacks the source archive on its own, without git, checks that it holds
# exactly the committed tree, and builds and tests it there: its release
# program must be the very one built from the checkout.
# Usage: check_source_archive.sh ARCHIVE CHECKOUT
set -euo pipefail
archive=$(realpath "$1") checkout=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

tar xJf "$archive" -C "$work"
tree=$(find "$work" -mindepth 1 -maxdepth 1 -type d)
[[ ! -e $tree/.git ]] || fail "$archive holds git's data"

expected=$( (git -C "$checkout" ls-files && echo SOURCE_DATE_EPOCH) | sort)
held=$(cd "$tree" && find . -type f | sed 's|^\./||' | sort)
[[ $held == "$expected" ]] || {
    fail "$archive does not hold exactly the committed files"
    diff <(echo "$expected") <(echo "$held") || true
}
[[ $(cat "$tree/SOURCE_DATE_EPOCH") == $(git -C "$checkout" log -1 --format=%ct) ]] ||
    fail "$archive: SOURCE_DATE_EPOCH is not the time of the last commit"

(cd "$tree" && env -u SOURCE_DATE_EPOCH cmake --workflow --preset release) >"$work/build.log" 2>&1 || {
    cat "$work/build.log"
    fail "the unpacked source does not build and pass its tests"
}
grep -E '^[0-9]+% tests passed' "$work/build.log" || true
cmp "$tree/build/release/src/delay" "$checkout/build/release/src/delay" ||
    fail "the program built from $archive differs from the one built from the checkout"

((failures == 0)) && echo "built and tested $archive unpacked in $tree"
