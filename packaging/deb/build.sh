#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the .deb for one architecture with Debian's own tools
# (dpkg-buildpackage, debian/), cross-building where ARCH is not this
# machine's, and puts the .deb, .buildinfo and .changes in OUTPUT_DIR, with
# CTest's record of its tests, junit.xml, where they ran.
# dpkg-buildpackage writes beside the source folder, so each build runs in a
# copy of the tree in a work folder of its own: two builds at once (two
# architectures, two checkouts) never share one.
# DEB_BUILD_OPTIONS and DEB_BUILD_PROFILES are passed on (nocheck skips the
# tests).
# Usage: packaging/deb/build.sh ARCH OUTPUT_DIR [TREE]   (TREE: default this one)
set -euo pipefail
source "$(dirname "$0")/../../tools/lib/die.sh"
(($# == 2 || $# == 3)) || die 2 "usage: $0 ARCH OUTPUT_DIR [TREE]"
arch=$1
mkdir -p "$2"
output=$(realpath "$2")
tree=$(realpath "${3:-$(dirname "$0")/../..}")
version=$(dpkg-parsechangelog -l "$tree/debian/changelog" -S Version)

# Out of the tree: dpkg-buildflags maps the build folder to "." in what the
# compiler records only where its path holds no space.
temporary=${TMPDIR:-/tmp}
[[ $temporary != *[[:space:]]* ]] || temporary=/tmp
work=$(mktemp -d "$temporary/delay-deb-$arch.XXXXXX")
trap 'rm -rf "$work"' EXIT
source_dir=$work/delay-seconds-$version
mkdir "$source_dir"
tar -C "$tree" --exclude=./build --exclude=./.git -cf - . | tar -C "$source_dir" -xf -

cross=()
if [[ $arch != "$(dpkg --print-architecture)" ]]; then
    # The cross profile asks for qemu-user, under which debian/rules has
    # the tests run; with it, the host's code can run here.
    cross=(--host-arch "$arch" --build-profiles="cross${DEB_BUILD_PROFILES:+,${DEB_BUILD_PROFILES// /,}}")
    export DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:+$DEB_BUILD_OPTIONS }crossbuildcanrunhostbinaries"
fi
(cd "$source_dir" && dpkg-buildpackage "${cross[@]}" -us -uc -b)
mv "$work"/*.deb "$work"/*.buildinfo "$work"/*.changes "$output"/
[[ ! -f $source_dir/debian/junit.xml ]] || mv "$source_dir/debian/junit.xml" "$output/"
