#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# tools/verify-release.sh, in one run and so one rebuild, finds every file of
# the release as built identical (a genuine release), and rejects the same
# release with one byte of a file changed, even with SHA256SUMS written to
# match the changed file, and reports a toolchain other than the recorded
# one. A signed release is rebuilt with its signatures pasted, and its
# changed copy's SHA256SUMS is found unsigned.
# Usage: check_verify_release.sh DIST VERSION
set -euo pipefail
dist=$(realpath "$1") version=$2
verify=$(cd "$(dirname "$0")/../.." && pwd)/tools/verify-release.sh
source "$(dirname "$0")/../../tools/common.sh"
make_work
[[ ! -e $dist/NOT-A-RELEASE ]] ||
    skip "$dist was built from uncommitted changes, which no commit rebuilds: $(cat "$dist/NOT-A-RELEASE")"

cp -r "$dist" "$work/genuine"
cp -r "$dist" "$work/changed"
# The last file handed out, changed in its middle.
files=$(cut -c67- "$dist/SHA256SUMS")
changed=${files##*$'\n'}
tampered "$dist/$changed" "$work/changed/$changed"
# shellcheck disable=SC2086 # names, one a line, none with a space
(cd "$work/changed" && sha256sum -- $files >SHA256SUMS)
# A record of another CMake, as from a builder with another toolchain.
sed -i 's/^ cmake (= .*)/ cmake (= 0.0-recorded)/' "$work/changed"/*.buildinfo
cmp -s "$work/genuine/$changed" "$work/changed/$changed" && fail "the changed copy of $changed is not changed"

# One rebuild, checked against both.
# A signed release is verified with its certificate and authority, its
# changed copy's SHA256SUMS.asc found bad.
keys=()
if signed_release_keys "$dist" "$version"; then
    keys=(--keyring "$DELAY_RELEASE_CERTIFICATE" --ca "$ca")
fi
status=0
bash "$verify" "${keys[@]}" "$work/genuine" "$work/changed" | tee "$work/verify.log" || status=$?
((status == 1)) || fail "the release with one byte changed was not rejected with status 1 (status $status)"
# verify-release prints each folder's lines under its name.
sed -n "\|^verify-release: $work/genuine\$|,\|^verify-release: $work/changed\$|p" "$work/verify.log" >"$work/genuine.log"
sed -n "\|^verify-release: $work/changed\$|,\$p" "$work/verify.log" >"$work/changed.log"
# Every file handed out, SHA256SUMS and our own record.
identical=$(($(wc -l <<<"$files") + 2))
(($(grep -c '^  identical: ' "$work/genuine.log") == identical)) ||
    fail "the genuine release: not the $identical files, SHA256SUMS and our buildinfo file found identical"
grep -q '^  DIFFERENT' "$work/genuine.log" && fail "the genuine release: something found different"
grep -qx "  DIFFERENT: $changed differs from the rebuilt one" "$work/changed.log" ||
    fail "the changed $changed is not reported different"
grep -qx "    < cmake (= 0.0-recorded)" "$work/changed.log" ||
    fail "the other CMake of the record is not reported"
if ((${#keys[@]})); then
    grep -qx "verify-release: $work/genuine/SHA256SUMS: Good signature from .*" "$work/verify.log" ||
        fail "the genuine release: SHA256SUMS.asc is not found good"
    grep -qx "verify-release: BAD: $work/changed/SHA256SUMS.asc is no good signature of SHA256SUMS by .*" \
        "$work/verify.log" || fail "the changed release: SHA256SUMS, written anew, is not found unsigned"
fi

((failures == 0))
