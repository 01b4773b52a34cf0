#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Prints the notices of every library linked into a program, found from its
# link: for each Debian package that holds what the link pulled in (the map
# MAP that GNU ld wrote with -Map), its copyright file, as Debian gives it;
# then, for a C library under the GNU Lesser General Public License (glibc),
# where its source is published and how to relink the program with
# another; last the
# text of each licence that those files name in /usr/share/common-licenses,
# which a machine without Debian lacks. The packs of the static and Windows
# programs put it beside the program; tests/check_notices.sh checks it.
# Usage: packaging/notices.sh MAP PROGRAM
set -euo pipefail
# The same bytes in every locale: in et_EE, [A-Za-z] leaves out t to z.
export LC_ALL=C
source "$(dirname "$0")/../tools/lib/die.sh"
source "$(dirname "$0")/../tools/lib/provenance.sh"
(($# == 2)) || die 2 "usage: $0 MAP PROGRAM"
map=$1 program=$2
packages=$(linked_packages "$map")
[[ -n $packages ]] || die 1 "notices: $map names no file of a Debian package: no link map of a program?"
c_library=$(linked_files "$map" | grep '/libc\.a$' || true)
[[ -z $c_library ]] || c_library=$(packages_of "$c_library")

cat <<'TEXT'
The program delay holds code of the libraries below, linked into it. Each
one's notice follows, as the Debian package that the build took it from
gives it, then the texts of the licences that they name.
TEXT
lesser=() licences=
for package in $packages; do
    read -r version source source_version <<<"$(dpkg-query -W -f='${Version} ${source:Package} ${source:Version}' "$package")"
    printf '\n==== %s %s (Debian source package %s %s) ====\n\n' "${package%:*}" "$version" "$source" "$source_version"
    copyright=$(copyright_of "$package")
    cat "$copyright"
    if [[ $package == "$c_library" ]] && grep -q 'GNU Lesser General Public' "$copyright"; then
        sources=$(built_from "$package")
        while read -r line; do lesser+=("$line"); done <<<"$sources"
    fi
    licences+=$(grep -o '/usr/share/common-licenses/[A-Za-z0-9.+-]*[A-Za-z0-9+]' "$copyright" || true)$'\n'
done
if ((${#lesser[@]})); then
    printf '\n==== The source of the C library, under the GNU Lesser General Public License, and relinking ====\n\n'
    echo "The C library in delay was built from these Debian source packages:"
    for package in "${lesser[@]}"; do
        read -r source source_version <<<"$package"
        echo "The source of $source $source_version: https://snapshot.debian.org/package/$source/$source_version/"
        echo "(on Debian: apt-get source $source=$source_version)."
    done
    cat <<TEXT

To relink delay with a changed library: the release's source archive,
delay-VERSION.tar.xz, holds the source of delay itself. Unpack it on Debian
12 with the packages that tests/run_all.sh installs, build this program's
tree, cmake --workflow --preset $program (the objects of delay are then in
build/$program/src), put your library where the link takes it from (the map
of the link, build/$program/delay.map, names each file), and link again:
cmake --build build/$program --target delay.
TEXT
fi
# Each once, by the file a name leads to (GPL is GPL-3).
texts=$(for name in $licences; do realpath -e "$name" 2>/dev/null || true; done | LC_ALL=C sort -u)
while read -r text; do
    [[ -n $text ]] || continue
    printf '\n==== %s ====\n\n' "$(basename "$text")"
    cat "$text"
done <<<"$texts"
