#!/usr/bin/env bash
# Unpacks the Linux .deb and the Windows .zip and checks what they hold.
# Usage: check_packages.sh DEB ZIP I686_OBJDUMP VERSION
set -euo pipefail
deb=$(realpath "$1") zip=$(realpath "$2") objdump=$3 version=$4
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The .deb: its control fields, its files, and the program it installs.
for field in Package:delay Version:$version Section:utils; do
    [[ $(dpkg-deb -f "$deb" "${field%%:*}") == "${field#*:}" ]] || fail "$deb: ${field%%:*} is not ${field#*:}"
done
[[ -n $(dpkg-deb -f "$deb" Description) ]] || fail "$deb: no description"
[[ -n $(dpkg-deb -f "$deb" Maintainer) ]] || fail "$deb: no maintainer"
contents=$(dpkg-deb --contents "$deb")
for file in ./usr/bin/delay ./usr/share/man/man1/delay.1; do
    grep -q " $file\$" <<<"$contents" || fail "$deb holds no $file"
done
dpkg-deb -x "$deb" "$work/deb"
output=$("$work/deb/usr/bin/delay" 2>&1) && status=0 || status=$?
[[ $status == 1 && $output == "usage: delay SECONDS" ]] || fail "$deb: its delay printed [$output], status $status"

# The .zip: the i686 program and the README, and nothing else.
mkdir "$work/zip"
(cd "$work/zip" && cmake -E tar xf "$zip")
files=$(cd "$work/zip" && find . -type f | sed 's|^\./[^/]*/||' | sort | tr '\n' ' ')
[[ $files == "README.md delay.exe " ]] || fail "$zip holds [$files], expected delay.exe and README.md"
exe=$(find "$work/zip" -name delay.exe)
[[ -n $exe ]] && { bash "$here/windows/check_pe.sh" "$objdump" "$exe" 32768 "$version" || fail "$zip: delay.exe"; }

((failures == 0)) && echo "checked $deb and $zip"
