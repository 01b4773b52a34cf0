#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The notices that a program's archive carries name every library that its
# link pulled in (the map MAP of the link, which ld wrote), each with the
# copyright file of the Debian package it came from, and the text of every
# licence those name in /usr/share/common-licenses; where the C library is
# under the GNU Lesser General Public License, where the source it was built
# from is and how to relink. Anything the link took from outside the build's
# tree that no package holds fails it. NOTICES is the file, as the archive
# unpacks it.
# Usage: check_notices.sh MAP NOTICES
set -euo pipefail
export LC_ALL=C
map=$1 notices=$2
source "$(dirname "$0")/../tools/lib/die.sh"
source "$(dirname "$0")/../tools/lib/checks.sh"
source "$(dirname "$0")/../tools/lib/provenance.sh"
command -v dpkg-query >/dev/null || skip "dpkg-query is missing: no package to name"
[[ -f $notices ]] || die 1 "FAIL: no $notices"
text=$(tr -d '\r' <"$notices")

# Whatever the link took from outside the build's own tree comes from a
# package: one that none holds has no notice to give.
tree=$(dirname "$(realpath "$map")")
while read -r file; do
    [[ $(realpath -m "$file") == "$tree"/* || -n $(packages_of "$file") ]] ||
        fail "the link took $file, which no Debian package holds: its notice is unknown"
done <<<"$(linked_files "$map")"
packages=$(linked_packages "$map")
[[ -n $packages ]] || fail "the link in $map took no library from a Debian package"
for package in $packages; do
    echo "linked: $package: $(linked_files "$map" | while read -r file; do
        [[ $(packages_of "$file") != "$package" ]] || printf '%s ' "${file##*/}"
    done)"
    version=$(dpkg-query -W -f='${Version}' "$package")
    grep -q "^==== ${package%:*} $version (Debian source package " <<<"$text" ||
        fail "$notices names no ${package%:*} $version, which the link took files from"
    copyright=/usr/share/doc/${package%:*}/copyright
    [[ -f $copyright ]] || copyright=/usr/share/doc/${package%%:*}/copyright
    [[ $text == *"$(<"$copyright")"* ]] || fail "$notices lacks the copyright file of ${package%:*}"
    named=$(grep -o '/usr/share/common-licenses/[A-Za-z0-9.+-]*[A-Za-z0-9+]' "$copyright" | sort -u || true)
    while read -r licence; do
        licence=$(realpath -e "$licence" 2>/dev/null) || continue
        grep -qx "==== ${licence##*/} ====" <<<"$text" ||
            fail "$notices lacks ${licence##*/}, which ${package%:*}'s copyright file names"
    done <<<"$named"
done
libc=$(linked_files "$map" | grep '/libc\.a$' || true)
if [[ -n $libc ]] && grep -q 'GNU Lesser General Public' "/usr/share/doc/$(packages_of "$libc" | sed 's/:.*//')/copyright"; then
    grep -q '^To relink delay with a changed library' <<<"$text" ||
        fail "$notices does not say how to relink with another C library, whose licence asks for it"
    # Its source, which Built-Using names for a cross toolchain's.
    sources=$(built_from "$(packages_of "$libc")")
    while read -r source version; do
        grep -qF "https://snapshot.debian.org/package/$source/$version/" <<<"$text" ||
            fail "$notices does not say where the source of $source $version, which the C library was built from, is"
    done <<<"$sources"
fi
((failures == 0)) && echo "$notices has the notice of every library in $map"
