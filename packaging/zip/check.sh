#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks every Windows .zip of FACTS in the release folder: the
# program, the text for Windows users and the license, and nothing else,
# stamped with the release's time, the program signed where the release is.
# Each tree's own tests ran the program of the same .zip under Wine.
# Usage: packaging/zip/check.sh FACTS DIST BUILD VERSION
set -euo pipefail
facts_table=$1 dist=$(realpath "$2") version=$4
source "$(dirname "$0")/../../tools/lib/die.sh"
source "$(dirname "$0")/../../tools/lib/checks.sh"
source "$(dirname "$0")/../../tools/lib/facts.sh"
source "$(dirname "$0")/../../tools/lib/record.sh"
source "$(dirname "$0")/../../tools/lib/certificates.sh"
source "$(dirname "$0")/../../tools/lib/signing.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[[ -f $facts_table ]] || skip "no $facts_table: the release holds no file of this kind"
need "install unzip and osslsigncode" unzip osslsigncode
# Every file made for Windows, which the text names: the .zips and the
# packages made of them, named as each .zip but for its ending, as the
# release's record lists them.
zips=$(facts "$facts_table" job)
listed=$(sed -n 's/^ [0-9a-f]\{64\} [0-9]* //p' "$dist/delay-$version.buildinfo")
windows_files=$(for zip in $zips; do grep -F "${zip%.zip}." <<<"$listed"; done)

# The .zips: the program, the text for Windows users and the license, and
# nothing else; every entry stamped with SOURCE_DATE_EPOCH in UTC, with no
# extra field (which would carry the builder's user and group).
time=$(release_time "$dist" "$version")
signed=false
keyring=$work/release.gpg
! signed_release_keys "$dist" "$version" "$keyring" || signed=true
dos_time=$(TZ=UTC0 date -d "@$((time + time % 2))" +%Y%m%d.%H%M%S) # DOS time has even seconds
for zip in $zips; do
    top=${zip%.zip}
    zip=$dist/$zip
    mkdir "$work/$top"
    (cd "$work/$top" && cmake -E tar xf "$zip")
    files=$(cd "$work/$top" && find . -type f | sed 's|^\./[^/]*/||' | sort | tr '\n' ' ')
    [[ $files == "LICENSE.txt NOTICES.txt README.txt delay.exe " ]] || fail "$zip holds [$files]"
    # Its program is signed, where the release is, with the Authenticode
    # signature that Windows checks, by a certificate of the release's
    # authority.
    ! $signed || signature_holds "$zip: delay.exe" "$work/$top/$top/delay.exe" \
        authenticode_verify "$DELAY_RELEASE_CA"
    license=$work/$top/$top/LICENSE.txt
    grep -q $'^MIT License\r$' "$license" || fail "$zip: LICENSE.txt is not the MIT license with CR LF line ends"
    readme=$work/$top/$top/README.txt
    ! grep -q $'[^\r]$\|^$' "$readme" || fail "$zip: README.txt has lines without CR LF"
    ! grep -q $'[^\r]$\|^$' "$work/$top/$top/NOTICES.txt" || fail "$zip: NOTICES.txt has lines without CR LF"
    ! grep -Eiq 'cmake|preset|ninja|wine|qemu|mingw|g\+\+|apt|\.md\b' "$readme" ||
        fail "$zip: README.txt speaks of building: $(grep -Eio 'cmake|preset|ninja|wine|qemu|mingw|g\+\+|apt|\.md\b' "$readme" | head -n 1)"
    for phrase in "delay 5" "%errorlevel%" "@echo off" "usage: delay SECONDS" "Terminate batch job (Y/N)?" \
        "delay /?" "ANSI code page" "U+FF15" $windows_files "/qn" "INSTALLDIR=" "msiexec /x"; do
        grep -qF -- "$phrase" "$readme" || fail "$zip: README.txt does not say \"$phrase\""
    done
    entries=$(unzip -Z -T -l "$zip" | grep -E '^[-d]')
    while read -r mode _ _ _ _ _ _ time name; do
        [[ $mode == -rw-r--r-- || $mode == -rwxr-xr-x || $mode == drwxr-xr-x ]] || fail "$zip: $name has mode $mode"
        [[ $time == "$dos_time" ]] || fail "$zip: $name is stamped $time, not $dos_time (SOURCE_DATE_EPOCH in UTC)"
    done <<<"$entries"
    [[ $(unzip -Z -v "$zip" | grep -c 'length of extra field: *0 bytes') -eq $(wc -l <<<"$entries") ]] ||
        fail "$zip: entries with extra fields"
    names=$(awk '{print $NF}' <<<"$entries")
    [[ $names == "$(LC_ALL=C sort <<<"$names")" ]] || fail "$zip: entries out of order"
done

end_check "checked the .zips of $version: $(paste -sd ' ' <<<"$zips")"
