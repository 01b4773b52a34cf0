#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Writes the bill of materials of a release to OUTPUT, CycloneDX JSON: each
# FILE of the release folder DIST with its sum, and the Debian packages whose
# code the programs in it hold, found from the map of each program's link as
# packaging/notices.sh finds them, with their versions, source packages and
# licences. This gathers the facts, a table (its records: packaging/sbom.py);
# sbom.py writes the document.
# Usage: packaging/sbom.sh DIST BUILD VERSION COMMIT TIME OUTPUT FILE...
# BUILD is where the release was built: the facts of every kind's files
# (BUILD/facts/KIND.tsv) and the unpacked source archive whose trees built
# the programs (BUILD/delay-VERSION/build/PROGRAM). TIME is the commit's, in
# seconds since 1970.
set -euo pipefail
# A failure inside $(...) ends the script too, table's among them.
shopt -s inherit_errexit
export LC_ALL=C
source "$(dirname "$0")/../tools/lib/die.sh"
source "$(dirname "$0")/../tools/lib/facts.sh"
source "$(dirname "$0")/../tools/lib/provenance.sh"
(($# >= 7)) || die 2 "usage: $0 DIST BUILD VERSION COMMIT TIME OUTPUT FILE..."
dist=$1 build=$2 version=$3 commit=$4 time=$5 output=$6
shift 6
trees=$build/delay-$version/build
# As a purl names the release whose packages these are: debian-12.
distro=$(. /etc/os-release && echo "$ID-$VERSION_ID")

table() {
    local -A listed=() programs=() packages=()
    local file job program package map copyright rows
    for file; do listed[$file]=1; done
    (cd "$dist" && sha256sum -- "$@") | awk '{ printf "file\t%s\t%s\n", $2, $1 }'
    [[ -z ${listed[delay-$version.tar.xz]-} ]] || printf 'source\tdelay-%s.tar.xz\n' "$version"
    # A file holds the program of each of its lines: its own, or that of
    # the file it packs (an rpm packs the tar archive of its program).
    rows=$(for table in "$build"/facts/*.tsv; do facts "$table" job program; done)
    while read -r job program; do
        [[ -n $job && -n ${listed[$job]-} ]] || continue
        printf 'holds\t%s\t%s\n' "$job" "$program"
        programs[$program]=1
    done <<<"$rows"
    for program in "${!programs[@]}"; do
        map=$trees/$program/delay.map
        # A deb's program is built by dpkg-buildpackage, outside these trees,
        # with no map: its file names no library.
        [[ -f $map ]] || continue
        for package in $(linked_packages "$map"); do
            printf 'links\t%s\t%s\n' "$program" "$package"
            packages[$package]=1
        done
    done
    for package in "${!packages[@]}"; do
        printf 'package\t%s\t%s\n' "$package" "$(dpkg-query -W -f='${Package}\t${Version}\t${Architecture}' "$package")"
        # Its own source package, and those whose code it holds, which a
        # cross toolchain's Built-Using names.
        { dpkg-query -W -f='${source:Package} ${source:Version}\n' "$package"; built_from "$package"; } |
            sort -u | awk -v package="$package" '{ printf "built-from\t%s\t%s\t%s\n", package, $1, $2 }'
        copyright=$(copyright_of "$package")
        [[ -f $copyright ]] || die 1 "sbom: $package has no copyright file"
        # Only a machine-readable copyright file (DEP-5, whose first
        # paragraph names its Format) names its licences in License fields:
        # of GCC's and glibc's free text, nothing is read.
        awk 'NF == 0 { exit } tolower($1) == "format:" { found = 1 } END { exit !found }' "$copyright" || continue
        sed -n 's/^license:[[:space:]]*\(.*[^[:space:]]\)[[:space:]]*$/\1/Ip' "$copyright" |
            sort -u | awk -v package="$package" '{ printf "licence\t%s\t%s\n", package, $0 }'
    done
}

# The table whole before the document is written: a failure midway leaves
# no document.
records=$(table "$@")
python3 "$(dirname "$0")/sbom.py" "$version" "$commit" "$time" "$distro" "$output" <<<"$records"
