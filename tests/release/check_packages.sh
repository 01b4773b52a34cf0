#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the packages as they are handed out: their checksums and buildinfo
# file, the .deb against Debian's rules, the Windows .zip, and the source
# archive.
# Usage: check_packages.sh PACKAGE_DIR I686_OBJDUMP VERSION PROCESS_TEST
# PROCESS_TEST, the native process tests, is run against the program that
# the .deb installs.
set -euo pipefail
packages=$(realpath "$1") objdump=$2 version=$3 process_test=$4
here=$(cd "$(dirname "$0")" && pwd)
command -v dpkg >/dev/null || { echo "skipped: dpkg is missing: the .deb is built and checked on Debian"; exit 77; }
architecture=$(dpkg --print-architecture)
deb=$packages/delay-seconds_${version}_${architecture}.deb
zip=$packages/delay-${version}-win32.zip
source=$packages/delay-${version}.tar.xz
buildinfo=$packages/delay_${version}_${architecture}.buildinfo
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

command -v "$objdump" >/dev/null || { echo "skipped: $objdump is missing (install binutils-mingw-w64-i686)"; exit 77; }
for tool in lintian hardening-check; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is missing (install lintian and devscripts)"; exit 77; }
done

# Every package is listed, and matches its sum; the buildinfo file records
# the same sums and the versions of the tools that built them, and nothing
# of the build's host, path or date.
[[ $(cut -c67- "$packages/SHA256SUMS" | tr '\n' ' ') == "$(basename "$zip") $(basename "$source") $(basename "$deb") " ]] ||
    fail "SHA256SUMS does not list exactly the three packages in name order"
(cd "$packages" && sha256sum -c SHA256SUMS) || fail "SHA256SUMS does not match the packages"
if [[ ! -f $buildinfo ]]; then
    fail "no $buildinfo"
else
    for field in "Format: 1.0" "Source: delay" "Binary: delay-seconds" "Architecture: $architecture" "Version: $version" \
        "Build-Architecture: $architecture" Checksums-Md5: Checksums-Sha1: Checksums-Sha256: Installed-Build-Depends:; do
        grep -qx "$field" "$buildinfo" || fail "$buildinfo has no line $field"
    done
    [[ $(sed -n '/^Checksums-Sha256:/,/^[^ ]/{/^ /s/^ //p}' "$buildinfo" | awk '{print $1 "  " $3}') == "$(cat "$packages/SHA256SUMS")" ]] ||
        fail "$buildinfo does not record the sums of SHA256SUMS"
    # The build architecture's own (or the architecture-independent one): with
    # foreign architectures added, a package can be installed in several versions.
    for package in binutils binutils-mingw-w64-i686 cmake dpkg g++-12 libc6-dev mingw-w64-i686-dev xz-utils zip; do
        installed=$(dpkg-query -W -f='${Architecture} ${Version}\n' "$package" |
            awk -v native="$architecture" '$1 == native || $1 == "all" {print $2}')
        grep -q "^ $package (= $installed)" "$buildinfo" ||
            fail "$buildinfo does not record the installed $package"
    done
    ! grep -Eq "^Build-(Date|Path|Origin|Kernel)|$(hostname)" "$buildinfo" || fail "$buildinfo names the build's date, path or host"
fi

# The .deb: Debian's own tools find nothing to object to.
lintian --fail-on error,warning --info --pedantic "$deb" || fail "lintian objects to $deb"
for field in Package:delay-seconds Version:$version Section:utils Conflicts:delay; do
    [[ $(dpkg-deb -f "$deb" "${field%%:*}") == "${field#*:}" ]] || fail "$deb: ${field%%:*} is not ${field#*:}"
done
[[ $(dpkg-deb -f "$deb" Depends) == libc6\ \(\>=\ * ]] || fail "$deb: Depends is not libc6 (>= ...)"
contents=$(dpkg-deb --contents "$deb")
for file in ./usr/bin/delay ./usr/share/man/man1/delay.1.gz \
    ./usr/share/doc/delay-seconds/copyright ./usr/share/doc/delay-seconds/changelog.gz; do
    grep -q " $file\$" <<<"$contents" || fail "$deb holds no $file"
done
dpkg-deb -x "$deb" "$work/deb"
# Owned by root, with modes that no umask changes.
! ar tv "$deb" | grep -v '^rw-r--r-- 0/0 ' || fail "$deb: ar members not 0644 root"
! dpkg-deb --fsys-tarfile "$deb" | tar -tv --numeric-owner |
    grep -Ev '^(-rw-r--r--|-rwxr-xr-x|drwxr-xr-x) 0/0 ' || fail "$deb: entries not root's, or with other modes"
# Control-flow protection is not among the flags of Debian 12's dpkg-buildflags.
hardening-check --nocfprotection "$work/deb/usr/bin/delay" || fail "$deb: its delay is not hardened"
DELAY_COMMAND=$work/deb/usr/bin/delay "$process_test" --gtest_brief=1 | tee "$work/process.log" ||
    fail "$deb: its delay fails the process tests"
# The refused-wait tests skip where seccomp is unavailable: that is no pass.
skipped=false
grep -q SKIPPED "$work/process.log" && skipped=true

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
exe=$(find "$work/zip" -name delay.exe)
[[ -n $exe ]] && { bash "$here/../windows/check_pe.sh" "$objdump" "$exe" 32768 "$version" "$here/../windows/i686_imports.txt" || fail "$zip: delay.exe"; }

# The source archive carries the license and the time stamp of its commit.
listing=$(tar tJf "$source")
for file in LICENSE SOURCE_DATE_EPOCH CMakeLists.txt src/main.cpp; do
    grep -qx "delay-$version/$file" <<<"$listing" || fail "$source holds no $file"
done

((failures == 0)) || exit 1
if $skipped; then
    echo "skipped: some process tests of $deb's delay (see above)"
    exit 77
fi
echo "checked $deb, $zip and $source"
