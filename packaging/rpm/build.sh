#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the .rpm of a static program with rpm's own rpmbuild, from its
# archive as the release hands it out (delay-seconds.rpmbuild says how), for
# MACHINE, as rpm names the architecture, into OUTPUT_DIR, every time stamp
# SOURCE_DATE_EPOCH's. The rpm check builds one of a lower VERSION with it.
# Usage: packaging/rpm/build.sh ARCHIVE MACHINE VERSION OUTPUT_DIR
set -euo pipefail
# The same bytes in every locale.
export LC_ALL=C
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tools/lib/die.sh"
(($# == 4)) || die 2 "usage: $0 ARCHIVE MACHINE VERSION OUTPUT_DIR"
archive=$(realpath "$1") machine=$2 version=$3
mkdir -p "$4"
output=$(realpath "$4")
[[ -n ${SOURCE_DATE_EPOCH:-} ]] || die 2 "build.sh: no SOURCE_DATE_EPOCH, the time every stamp takes"
# The archive's one top folder (awk reads to the end: no broken pipe).
top=$(tar -tf "$archive" | awk -F / 'NR == 1 { print $1 }')
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/SOURCES"
cp "$archive" "$work/SOURCES/"
# A home of its own: rpm reads ~/.rpmmacros, which would change the bytes.
HOME=$work rpmbuild -bb --quiet --target "$machine-linux" \
    --define "_topdir $work" --define "_rpmdir $output" \
    --define "_build_name_fmt %%{NAME}-%%{VERSION}-%%{RELEASE}.%%{ARCH}.rpm" \
    --define "delay_version $version" --define "archive ${archive##*/}" --define "top $top" \
    "$here/delay-seconds.rpmbuild"
