#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks what the release folder holds, the record of the release in it
# (SHA256SUMS, and the buildinfo file of every file but the .debs), the
# Windows .zips and the Windows Installer packages. check_debian_packages.sh checks the .debs,
# check_static_programs.sh the Linux archives, check_source_archive.sh the
# source archive.
# Usage: check_dist.sh DIST VERSION CHECKOUT
set -euo pipefail
packages=$(realpath "$1") version=$2 checkout=$3
buildinfo=$packages/delay-${version}.buildinfo
source "$(dirname "$0")/../../tools/common.sh"
make_work
for tool in dpkg-query unzip; do
    command -v "$tool" >/dev/null || skip "$tool is missing (install dpkg and unzip)"
done
architecture=$(dpkg --print-architecture)

# Exactly the files of a release: the source archive, every platform's file
# (and dpkg's record of each .deb), and the record.
files="SHA256SUMS delay-$version.buildinfo delay-$version.tar.xz"
rows=$(platforms name artefact)
while read -r name artefact; do
    artefact=${artefact//VERSION/$version}
    files+=" $artefact"
    [[ $name != deb-* ]] || files+=" ${artefact%.deb}.buildinfo"
done <<<"$rows"
# A folder built from uncommitted changes says so in one more file.
held=$(find "$packages" -mindepth 1 -maxdepth 1 ! -name NOT-A-RELEASE -printf '%f\n' | LC_ALL=C sort | tr '\n' ' ')
[[ $held == "$(tr ' ' '\n' <<<"$files" | LC_ALL=C sort | tr '\n' ' ')" ]] || fail "$packages holds [$held], not [$files]"

# Every package is listed, in name order, and matches its sum.
expected=$(find "$packages" -maxdepth 1 \( -name '*.deb' -o -name '*.zip' -o -name '*.tar.xz' -o -name '*.msi' \) \
    -printf '%f\n' | LC_ALL=C sort)
[[ $(cut -c67- "$packages/SHA256SUMS") == "$expected" ]] ||
    fail "SHA256SUMS does not list exactly the packages in name order: $(cut -c67- "$packages/SHA256SUMS" | tr '\n' ' ')"
(cd "$packages" && sha256sum -c SHA256SUMS) || fail "SHA256SUMS does not match the packages"

# The buildinfo file records the sums of every file but the .debs and the
# versions of the tools that built them, and nothing of the build's host,
# path or date.
if [[ ! -f $buildinfo ]]; then
    fail "no $buildinfo"
else
    commit=$(git -C "$checkout" rev-parse HEAD)
    for field in "Format: 1.0" "Source: delay" "Version: $version" "Commit: $commit" \
        "Build-Architecture: $architecture" Checksums-Sha256: Installed-Build-Depends:; do
        grep -qx "$field" "$buildinfo" || fail "$buildinfo has no line $field"
    done
    if [[ -e $packages/NOT-A-RELEASE ]]; then
        grep -qx "Not-A-Release: built from uncommitted changes on top of $commit" "$buildinfo" ||
            fail "$buildinfo does not say that it was built from uncommitted changes"
    else
        ! grep -q '^Not-A-Release:' "$buildinfo" || fail "$buildinfo calls a release built from $commit no release"
    fi
    [[ $(sed -n '/^Checksums-Sha256:/,/^[^ ]/{/^ /s/^ //p}' "$buildinfo" | awk '{print $1 "  " $3}') == \
        "$(grep -v '\.deb$' "$packages/SHA256SUMS")" ]] ||
        fail "$buildinfo does not record the sums of every file but the .debs"
    # The package of every tree's compiler, as installed, and of the tools
    # that pack them.
    compilers=()
    rows=$(platforms name=linux-* name triplet && platforms name=windows-* name triplet)
    while read -r name triplet; do
        compiler=$triplet-g++
        [[ $name != windows-* ]] || compiler+=-win32
        compilers+=("$(command -v "$compiler")")
    done <<<"$rows"
    for package in $(packages_of "${compilers[@]}" "$(command -v xz)" "$(command -v cmake)"); do
        installed=$(dpkg-query -W -f='${Package} (= ${Version})' "$package")
        grep -qxF " $installed," "$buildinfo" || grep -qxF " $installed" "$buildinfo" ||
            fail "$buildinfo does not record the installed $installed"
    done
    ! grep -Eq "^Build-(Date|Path|Origin|Kernel)|$(hostname)" "$buildinfo" || fail "$buildinfo names the build's date, path or host"
fi

# The .zips: the program, the text for Windows users and the license, and
# nothing else; every entry stamped with SOURCE_DATE_EPOCH in UTC, with no
# extra field (which would carry the builder's user and group).
sde=$(sed -n 's/^ SOURCE_DATE_EPOCH="\([0-9]*\)"$/\1/p' "$buildinfo")
dos_time=$(TZ=UTC0 date -d "@$((sde + sde % 2))" +%Y%m%d.%H%M%S) # DOS time has even seconds
zips=$(platforms name=windows-* artefact)
zips=${zips//VERSION/$version}
msis=$(platforms name=msi-* artefact)
msis=${msis//VERSION/$version}
for zip in $zips; do
    top=${zip%.zip}
    zip=$packages/$zip
    mkdir "$work/$top"
    (cd "$work/$top" && cmake -E tar xf "$zip")
    files=$(cd "$work/$top" && find . -type f | sed 's|^\./[^/]*/||' | sort | tr '\n' ' ')
    [[ $files == "LICENSE.txt README.txt delay.exe " ]] || fail "$zip holds [$files]"
    license=$work/$top/$top/LICENSE.txt
    grep -q $'^MIT License\r$' "$license" || fail "$zip: LICENSE.txt is not the MIT license with CR LF line ends"
    readme=$work/$top/$top/README.txt
    ! grep -q $'[^\r]$\|^$' "$readme" || fail "$zip: README.txt has lines without CR LF"
    ! grep -Eiq 'cmake|preset|ninja|wine|qemu|mingw|g\+\+|apt|\.md\b' "$readme" ||
        fail "$zip: README.txt speaks of building: $(grep -Eio 'cmake|preset|ninja|wine|qemu|mingw|g\+\+|apt|\.md\b' "$readme" | head -n 1)"
    for phrase in "delay 5" "%errorlevel%" "@echo off" "usage: delay SECONDS" "Terminate batch job (Y/N)?" \
        "delay /?" "ANSI code page" "U+FF15" $zips $msis "/qn" "INSTALLDIR=" "msiexec /x"; do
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

# The Windows Installer packages: the very files of the .zip of the same
# machine, the environment entry that puts the install folder on the
# system PATH, the refusal of a downgrade, and an upgrade code that never
# changes, or upgrades in place would stop finding the installed versions.
declare -A upgrade_code=([msi-i686]='{C4AD4D66-E602-5360-946F-752FDF79CBED}'
    [msi-x86_64]='{FC993745-6C78-5786-BB10-7BCAC80A0249}')
command -v msiinfo >/dev/null || skip "msiinfo is missing (install msitools)"
# A table of the package as text, without the CR that ends its lines.
msi_table() { msiinfo export "$1" "$2" | tr -d '\r'; }
rows=$(platforms name=msi-* name artefact machine)
while read -r name artefact machine; do
    [[ -n $name ]] || continue
    msi=$packages/${artefact//VERSION/$version}
    zip=$(platforms name=windows-* machine="$machine" artefact)
    zip=${zip//VERSION/$version}
    mkdir "$work/$name"
    msiextract -C "$work/$name" "$msi" >/dev/null
    for file in delay.exe LICENSE.txt README.txt; do
        extracted=$(find "$work/$name" -name "$file")
        cmp "${extracted:-/nonexistent}" "$work/${zip%.zip}/${zip%.zip}/$file" || fail "$msi: $file is not that of $zip"
    done
    [[ $(msi_table "$msi" Environment | tail -n 1) == $'PATH\t*=-PATH\t[~];[INSTALLDIR]\tProgram' ]] ||
        fail "$msi: the Environment table does not append the install folder to the system PATH"
    msi_table "$msi" InstallExecuteSequence | grep -q '^WriteEnvironmentStrings' ||
        fail "$msi: PATH is never written"
    msi_table "$msi" LaunchCondition | grep -q $'^NOT WIX_DOWNGRADE_DETECTED\tA later version of delay is already installed' ||
        fail "$msi: a downgrade is not refused with a message"
    properties=$(msi_table "$msi" Property)
    grep -qx $'ProductVersion\t'"$version" <<<"$properties" || fail "$msi: ProductVersion is not $version"
    grep -qx $'UpgradeCode\t'"${upgrade_code[$name]:-none pinned}" <<<"$properties" ||
        fail "$msi: the upgrade code is not ${upgrade_code[$name]:-pinned here}"
done <<<"$rows"

((failures == 0)) && echo "checked the files of $packages, SHA256SUMS, $buildinfo, the .zips and the .msis"
