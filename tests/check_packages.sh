#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the packages as they are handed out: their checksums, the .deb
# against Debian's rules, the Windows .zip, and the source archive.
# Usage: check_packages.sh PACKAGE_DIR I686_OBJDUMP VERSION TESTED_ZIP PROCESS_TEST
# TESTED_ZIP is the .zip whose delay.exe the Wine tests ran: the one handed
# out must be the same file. PROCESS_TEST, the native process tests, is run
# against the program that the .deb installs.
set -euo pipefail
packages=$(realpath "$1") objdump=$2 version=$3 tested_zip=$4 process_test=$5
here=$(cd "$(dirname "$0")" && pwd)
deb=$packages/delay-seconds_${version}_amd64.deb
zip=$packages/delay-${version}-win32.zip
source=$packages/delay-${version}.tar.xz
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for tool in lintian hardening-check; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is missing (install lintian and devscripts)"; exit 77; }
done

# Every package is listed, and matches its sum.
for package in "$deb" "$zip" "$source"; do
    grep -q "^[0-9a-f]\{64\}  $(basename "$package")\$" "$packages/SHA256SUMS" ||
        fail "SHA256SUMS does not list $(basename "$package")"
done
(cd "$packages" && sha256sum -c SHA256SUMS) || fail "SHA256SUMS does not match the packages"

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
# Control-flow protection is not among the flags of Debian 12's dpkg-buildflags.
hardening-check --nocfprotection "$work/deb/usr/bin/delay" || fail "$deb: its delay is not hardened"
DELAY_COMMAND=$work/deb/usr/bin/delay "$process_test" --gtest_brief=1 | tee "$work/process.log" ||
    fail "$deb: its delay fails the process tests"
# The refused-wait tests skip where seccomp is unavailable: that is no pass.
skipped=false
grep -q SKIPPED "$work/process.log" && skipped=true

# The .zip: the i686 program, the README and the license, and nothing else.
mkdir "$work/zip"
(cd "$work/zip" && cmake -E tar xf "$zip")
files=$(cd "$work/zip" && find . -type f | sed 's|^\./[^/]*/||' | sort | tr '\n' ' ')
[[ $files == "LICENSE.txt README.md delay.exe " ]] || fail "$zip holds [$files]"
license=$(find "$work/zip" -name LICENSE.txt)
[[ -n $license ]] && { grep -q $'^MIT License\r$' "$license" || fail "$zip: LICENSE.txt is not the MIT license with CR LF line ends"; }
exe=$(find "$work/zip" -name delay.exe)
[[ -n $exe ]] && { bash "$here/windows/check_pe.sh" "$objdump" "$exe" 32768 "$version" "$here/windows/i686_imports.txt" || fail "$zip: delay.exe"; }
cmp "$zip" "$tested_zip" || fail "$zip is not the .zip the Wine tests ran ($tested_zip)"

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
