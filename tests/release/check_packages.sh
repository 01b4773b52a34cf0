#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the record of a release and the packages that are not .debs
# (check_debian_packages.sh checks those): SHA256SUMS, the buildinfo file of
# the .zip and the source archive, the Windows .zip and the source archive.
# Usage: check_packages.sh PACKAGE_DIR VERSION
set -euo pipefail
packages=$(realpath "$1") version=$2
zip=$packages/delay-${version}-win32.zip
source=$packages/delay-${version}.tar.xz
buildinfo=$packages/delay-${version}.buildinfo
source "$(dirname "$0")/common.sh"
for tool in dpkg-query unzip; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is missing (install dpkg and unzip)"; exit 77; }
done
architecture=$(dpkg --print-architecture)

# Every package is listed, in name order, and matches its sum.
expected=$(cd "$packages" && ls -- *.deb *.zip *.tar.xz | LC_ALL=C sort)
[[ $(cut -c67- "$packages/SHA256SUMS") == "$expected" ]] ||
    fail "SHA256SUMS does not list exactly the packages in name order: $(cut -c67- "$packages/SHA256SUMS" | tr '\n' ' ')"
[[ $(grep -c '\.deb$' <<<"$expected") == 4 ]] || fail "not four .debs: $expected"
(cd "$packages" && sha256sum -c SHA256SUMS) || fail "SHA256SUMS does not match the packages"

# The buildinfo file records the sums of the .zip and the source archive and
# the versions of the tools that built them, and nothing of the build's
# host, path or date.
if [[ ! -f $buildinfo ]]; then
    fail "no $buildinfo"
else
    for field in "Format: 1.0" "Source: delay" "Version: $version" "Build-Architecture: $architecture" \
        Checksums-Sha256: Installed-Build-Depends:; do
        grep -qx "$field" "$buildinfo" || fail "$buildinfo has no line $field"
    done
    [[ $(sed -n '/^Checksums-Sha256:/,/^[^ ]/{/^ /s/^ //p}' "$buildinfo" | awk '{print $1 "  " $3}') == \
        "$(grep -v '\.deb$' "$packages/SHA256SUMS")" ]] ||
        fail "$buildinfo does not record the sums of the .zip and the source archive"
    # The build architecture's own (or the architecture-independent one): with
    # foreign architectures added, a package can be installed in several versions.
    for package in binutils-mingw-w64-i686 cmake g++-mingw-w64-i686-win32 mingw-w64-i686-dev xz-utils zip; do
        installed=$(dpkg-query -W -f='${Architecture} ${Version}\n' "$package" |
            awk -v native="$architecture" '$1 == native || $1 == "all" {print $2}')
        grep -q "^ $package (= $installed)" "$buildinfo" ||
            fail "$buildinfo does not record the installed $package"
    done
    ! grep -Eq "^Build-(Date|Path|Origin|Kernel)|$(hostname)" "$buildinfo" || fail "$buildinfo names the build's date, path or host"
fi

# The .zip: the i686 program, the text for Windows users and the license,
# and nothing else; every entry stamped with SOURCE_DATE_EPOCH in UTC, with
# no extra field (which would carry the builder's user and group).
mkdir "$work/zip"
(cd "$work/zip" && cmake -E tar xf "$zip")
files=$(cd "$work/zip" && find . -type f | sed 's|^\./[^/]*/||' | sort | tr '\n' ' ')
[[ $files == "LICENSE.txt README.txt delay.exe " ]] || fail "$zip holds [$files]"
license=$(find "$work/zip" -name LICENSE.txt)
[[ -n $license ]] && { grep -q $'^MIT License\r$' "$license" || fail "$zip: LICENSE.txt is not the MIT license with CR LF line ends"; }
readme=$(find "$work/zip" -name README.txt)
if [[ -n $readme ]]; then
    ! grep -q $'[^\r]$\|^$' "$readme" || fail "$zip: README.txt has lines without CR LF"
    ! grep -Eiq 'cmake|preset|ninja|wine|qemu|mingw|g\+\+|apt|\.md\b' "$readme" ||
        fail "$zip: README.txt speaks of building: $(grep -Eio 'cmake|preset|ninja|wine|qemu|mingw|g\+\+|apt|\.md\b' "$readme" | head -n 1)"
    for phrase in "delay 5" "%errorlevel%" "@echo off" "usage: delay SECONDS" \
        "Terminate batch job (Y/N)?" "delay /?" "ANSI code page" "U+FF15"; do
        grep -qF -- "$phrase" "$readme" || fail "$zip: README.txt does not say \"$phrase\""
    done
fi
sde=$(sed -n 's/^ SOURCE_DATE_EPOCH="\([0-9]*\)"$/\1/p' "$buildinfo")
dos_time=$(TZ=UTC0 date -d "@$((sde + sde % 2))" +%Y%m%d.%H%M%S) # DOS time has even seconds
entries=$(unzip -Z -T -l "$zip" | grep -E '^[-d]')
while read -r mode _ _ _ _ _ _ time name; do
    [[ $mode == -rw-r--r-- || $mode == -rwxr-xr-x || $mode == drwxr-xr-x ]] || fail "$zip: $name has mode $mode"
    [[ $time == "$dos_time" ]] || fail "$zip: $name is stamped $time, not $dos_time (SOURCE_DATE_EPOCH in UTC)"
done <<<"$entries"
[[ $(unzip -Z -v "$zip" | grep -c 'length of extra field: *0 bytes') -eq $(wc -l <<<"$entries") ]] ||
    fail "$zip: entries with extra fields"
[[ $(sed 's/.* //' <<<"$entries") == $(sed 's/.* //' <<<"$entries" | LC_ALL=C sort) ]] || fail "$zip: entries out of order"

# The source archive carries the license and the time stamp of its commit.
listing=$(tar tJf "$source")
for file in LICENSE SOURCE_DATE_EPOCH CMakeLists.txt src/main.cpp; do
    grep -qx "delay-$version/$file" <<<"$listing" || fail "$source holds no $file"
done

((failures == 0)) && echo "checked SHA256SUMS, $buildinfo, $zip and $source"
