#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Signs the program of the Windows .zip FILE as the release's build says
# (tools/lib/signing.sh): its Authenticode signature, of the program that
# the tree of PROGRAM staged for FILE (stripped, as packed), into
# build/PROGRAM/delay.exe.p7s, which pack.cmake attaches from then on; a
# rebuild takes that of the program of the published FILE. build_preset
# (tools/lib/kind.sh) runs it in DELAY_SOURCE, after a first packing and
# before the tree's tests, which run with the signed program and no key.
# Usage: packaging/zip/sign.sh PROGRAM FILE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tools/lib/die.sh"
source "$here/../../tools/lib/signing.sh"
(($# == 2)) || die 2 "usage: $0 PROGRAM FILE"
program=$1 top=${2%.zip} published=-
rm -f "build/$program/delay.exe.p7s"
if [[ $(signing_way authenticode) == paste ]]; then
    zip=$(published "$2")
    # Not downloaded: the program stays unsigned (but for the Installer
    # package made of it, which gives it its own: packaging/msi/sign.sh).
    [[ $zip != - ]] || exit 0
    published=build/$program/published-delay.exe
    unzip -p "$zip" "$top/delay.exe" >"$published"
fi
authenticode_signature "build/$program/zip-staging/$top/delay.exe" "$published" "build/$program/delay.exe.p7s"
