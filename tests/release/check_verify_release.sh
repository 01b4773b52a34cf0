#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# tools/verify-release.sh, in one run and so one rebuild, finds every file of
# the release as built identical (a genuine release), and rejects the same
# release with one byte of a .deb changed, even with SHA256SUMS
# written to match the changed file, and reports a toolchain other than the
# recorded one.
# Usage: check_verify_release.sh DIST
set -euo pipefail
packages=$(realpath "$1")
verify=$(cd "$(dirname "$0")/../.." && pwd)/tools/verify-release.sh
source "$(dirname "$0")/../../tools/common.sh"
make_work
[[ ! -e $packages/NOT-A-RELEASE ]] ||
    skip "$packages was built from uncommitted changes, which no commit rebuilds: $(cat "$packages/NOT-A-RELEASE")"

mkdir "$work/genuine"
cp "$packages"/{SHA256SUMS,*.buildinfo,*.deb,*.zip,*.tar.xz,*.msi} "$work/genuine/"
cp -r "$work/genuine" "$work/changed"
debs=("$work/changed"/*.deb)
deb=$(basename "${debs[0]}")
size=$(stat -c %s "$work/changed/$deb")
byte=$(od -An -tu1 -j $((size / 2)) -N1 "$work/changed/$deb")
printf '%b' "\\$(printf %03o $(((byte + 1) % 256)))" |
    dd of="$work/changed/$deb" bs=1 seek=$((size / 2)) conv=notrunc status=none
(cd "$work/changed" && sha256sum -- *.deb *.zip *.tar.xz *.msi | sort -k2 >SHA256SUMS)
# A record of another CMake, as from a builder with another toolchain.
sed -i 's/^ cmake (= .*)/ cmake (= 0.0-recorded)/' "$work/changed"/*.buildinfo
cmp -s "$work/genuine/$deb" "$work/changed/$deb" && fail "the changed copy of $deb is not changed"

# One rebuild, checked against both.
status=0
bash "$verify" "$work/genuine" "$work/changed" | tee "$work/verify.log" || status=$?
((status == 1)) || fail "the release with one byte changed was not rejected with status 1 (status $status)"
# verify-release prints each folder's lines under its name.
sed -n "\|^verify-release: $work/genuine\$|,\|^verify-release: $work/changed\$|p" "$work/verify.log" >"$work/genuine.log"
sed -n "\|^verify-release: $work/changed\$|,\$p" "$work/verify.log" >"$work/changed.log"
identical=$(find "$work/genuine" -name '*.deb' -o -name '*.zip' -o -name '*.tar.xz' -o -name '*.msi' -o -name SHA256SUMS \
    -o -name 'delay-[0-9]*.buildinfo' | wc -l)
(($(grep -c '^  identical: ' "$work/genuine.log") == identical)) ||
    fail "the genuine release: not the $identical files, SHA256SUMS and our buildinfo file found identical"
grep -q '^  DIFFERENT' "$work/genuine.log" && fail "the genuine release: something found different"
grep -qx "  DIFFERENT: $deb differs from the rebuilt one" "$work/changed.log" ||
    fail "the changed $deb is not reported different"
grep -qx "    < cmake (= 0.0-recorded)" "$work/changed.log" ||
    fail "the other CMake of the record is not reported"

((failures == 0))
