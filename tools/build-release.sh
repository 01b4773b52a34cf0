#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds what a release hands out, and nothing else: the release program,
# the i686 delay.exe, and in build/packages the .zip, the source archive, the
# .deb for each architecture with dpkg's buildinfo file, SHA256SUMS and the
# buildinfo file of the rest. Configured exactly as the workflows configure,
# so the bytes are theirs. The .debs are built from the source archive, as a
# distribution builds them, all stamped with its time; their builds run the
# tests on each architecture's code unless DEB_BUILD_OPTIONS holds nocheck,
# which changes no byte.
# Usage: tools/build-release.sh [TREE]   (TREE: a git checkout, default this one)
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
architectures=(amd64 arm64 armhf i386)
# Flags and options in the builder's shell would change the bytes: CMake
# takes them as its initial flags, dpkg-buildflags adds DEB_*FLAGS_* and
# what its configuration file under XDG_CONFIG_HOME says, dpkg-deb takes its
# compressor from DPKG_DEB_*, debhelper options from DH_OPTIONS.
tests=
[[ " ${DEB_BUILD_OPTIONS:-} " == *" nocheck "* ]] && tests=nocheck
# shellcheck disable=SC2046 # names, one a line
unset CC CXX CFLAGS CXXFLAGS CPPFLAGS LDFLAGS CMAKE_TOOLCHAIN_FILE DH_OPTIONS \
    $(compgen -e | grep -E '^(DEB|DPKG_DEB)_') || true
export XDG_CONFIG_HOME=/nonexistent
# The debug symbols stay out: Debian keeps them in an archive of their own.
export DEB_BUILD_OPTIONS="noautodbgsym $tests"
# Packages of an earlier version or commit are no part of this release.
rm -rf build/packages build/debian build/release/packages build/windows-i686/packages
cmake --preset release
cmake --build --preset release --target delay
cmake --build --preset source
cmake --preset windows-i686
cmake --build --preset windows-zip
# Each tree packs into a folder of its own, which its tests may write to;
# the release is gathered here.
mkdir -p build/packages
cp build/release/packages/* build/windows-i686/packages/* build/packages/

archive=$(echo build/packages/delay-*.tar.xz)
version=${archive#build/packages/delay-}
version=${version%.tar.xz}
mkdir -p build/debian
# Unpacked at the time of unpacking: stamped in the future, the sources would
# be newer than anything built from them, and ninja would never finish.
tar -xJf "$archive" --touch -C build/debian
source=build/debian/delay-$version
export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH=$(cat "$source/SOURCE_DATE_EPOCH")
# One architecture a job, each in a folder of its own (tools/build-deb.sh).
declare -A jobs_of
for arch in "${architectures[@]}"; do
    bash tools/build-deb.sh "$arch" build/debian "$source" >"build/debian/$arch.log" 2>&1 &
    jobs_of[$arch]=$!
done
for arch in "${architectures[@]}"; do
    wait "${jobs_of[$arch]}" || {
        cat "build/debian/$arch.log"
        echo "build-release: the $arch .deb failed to build"
        exit 1
    }
done
cp build/debian/*.deb build/debian/*.buildinfo build/packages/
cmake -DFOLDER="$PWD/build/packages" -DVERSION="$version" -DSOURCE_DATE_EPOCH="$SOURCE_DATE_EPOCH" \
    -P cmake/packaging/write_record.cmake
