#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds a release of the last commit into build/dist, the release folder:
# first the commit's source archive, then, from that archive unpacked once in
# build/dist-build, everything else: the static Linux program of each
# architecture, the two Windows .zips, and the .deb of each architecture with
# dpkg's buildinfo file; last SHA256SUMS and the buildinfo file of all that
# dpkg's do not cover. Every file carries the commit's time. Each tree runs
# its tests as it builds, on the program of its archive, and each .deb's
# build runs them too (under qemu-user for foreign code), unless
# DEB_BUILD_OPTIONS holds nocheck, which changes no byte.
# A checkout with uncommitted changes to its files gives no release: the
# script says so and exits 2. With --uncommitted it builds them all the same,
# as git stash would record them, into a folder marked NOT-A-RELEASE: for
# running the release checks on work in progress.
# Usage: tools/build-release.sh [--uncommitted] [CHECKOUT]   (default: this one)
set -euo pipefail
source "$(dirname "$0")/common.sh"
usage="usage: $0 [--uncommitted] [CHECKOUT]"
uncommitted=false
if [[ ${1:-} == --uncommitted ]]; then
    uncommitted=true
    shift
fi
(($# <= 1)) || die 2 "build-release: $usage"
[[ ${1:-} != -* ]] || die 2 "build-release: unknown option $1; $usage"
checkout=${1:-$(dirname "$0")/..}
[[ -d $checkout ]] || die 2 "build-release: $checkout: no such folder; $usage"
cd "$checkout"
checkout=$PWD
git rev-parse --show-toplevel >/dev/null 2>&1 || die 2 "build-release: $checkout is not a git checkout; $usage"
revision=HEAD
if [[ -n $(git status --porcelain --untracked-files=no) ]]; then
    $uncommitted ||
        die 2 "build-release: $checkout has uncommitted changes: commit them, or build them with --uncommitted (not a release)"
    revision=$(git stash create)
fi
commit=$(git rev-parse HEAD)
# The commit's time, whatever SOURCE_DATE_EPOCH the builder's shell holds:
# verify-release rebuilds with it.
commit_time=$(git log -1 --format=%ct)
version=$(git show "$revision:CMakeLists.txt" | sed -n 's/^ *VERSION \([0-9][0-9.]*\)$/\1/p' | head -n 1)
[[ -n $version ]] || die 1 "build-release: no VERSION in the project() of CMakeLists.txt"

# Flags and options in the builder's shell would change the bytes: CMake
# takes them as its initial flags, dpkg-buildflags adds DEB_*FLAGS_* and
# what its configuration file under XDG_CONFIG_HOME says, dpkg-deb takes its
# compressor from DPKG_DEB_*, debhelper options from DH_OPTIONS.
tests=
[[ " ${DEB_BUILD_OPTIONS:-} " == *" nocheck "* ]] && tests=nocheck
# shellcheck disable=SC2046 # names, one a line
unset CC CXX CFLAGS CXXFLAGS CPPFLAGS LDFLAGS CMAKE_TOOLCHAIN_FILE DH_OPTIONS \
    $(compgen -e | grep -E '^(DEB|DPKG_DEB)_') || true
# The debug symbols stay out: Debian keeps them in an archive of their own.
export DEB_BUILD_OPTIONS="noautodbgsym $tests"
export SOURCE_DATE_EPOCH=$commit_time

dist=$checkout/build/dist
work=$checkout/build/dist-build
rm -rf "$dist" "$work"
mkdir -p "$dist" "$work/debian" "$work/logs" "$work/config"
# An empty configuration folder of the build's own (Wine writes in it too).
export XDG_CONFIG_HOME=$work/config
cmake -DOUTPUT="$dist/delay-$version.tar.xz" -DSOURCE_DATE_EPOCH="$commit_time" -DSOURCE_DIR="$checkout" \
    -DREVISION="$revision" -DTOP="delay-$version" -P cmake/packaging/source.cmake
# Unpacked at the time of unpacking: stamped in the future, the sources would
# be newer than anything built from them, and ninja would never finish.
tar -xJf "$dist/delay-$version.tar.xz" --touch -C "$work"
source_tree=$work/delay-$version

# The .debs and the trees build as jobs, a few at once: a tree's tests spend
# most of their time waiting, and one job at a time left the processors
# idle for half the build. Each job's output goes to its log; the order
# puts first the ones whose tests wait longest.
jobs_at_once=$(($(nproc) * 2))
declare -A job_of
job() {
    local name=$1
    shift
    while (($(jobs -rp | wc -l) >= jobs_at_once)); do
        wait -n || true # its status is read below
    done
    (
        started=$SECONDS
        "$@" >"$work/logs/$name.log" 2>&1
        echo "build-release: $name in $((SECONDS - started)) s"
    ) &
    job_of[$name]=$!
}
# Builds a tree of the unpacked source, running its tests, which pack the
# archive and run its program (with nocheck, packs it alone).
build_tree() {
    cd "$source_tree"
    cmake --preset "$1"
    if [[ $tests == nocheck ]]; then
        cmake --build --preset "$1" --target binary_archive
    else
        cmake --build --preset "$1"
        ctest --preset "$1"
    fi
}
# Each .deb in a folder of its own (tools/build-deb.sh).
build_deb() { bash "$source_tree/tools/build-deb.sh" "$1" "$work/debian" "$source_tree"; }

for name in windows-i686 deb-amd64 deb-arm64 deb-armhf deb-i386 \
    release linux-aarch64 linux-armv7l linux-i686 linux-s390x windows-x86_64; do
    if [[ $name == deb-* ]]; then
        job "$name" build_deb "${name#deb-}"
    else
        job "$name" build_tree "$name"
    fi
done
for name in "${!job_of[@]}"; do
    if ! wait "${job_of[$name]}"; then
        cat "$work/logs/$name.log"
        die 1 "build-release: $name failed"
    fi
done
cp "$source_tree"/build/*/archive/* "$dist/"
cp "$work"/debian/*.deb "$work"/debian/*.buildinfo "$dist/"
# CTest passes a build whose tests were skipped; a release says so.
if skipped=$(grep -H '\*\*\*Skipped\|  Skipped ' "$work"/logs/*.log); then
    echo "$skipped"
    [[ ${CI:-} != true ]] || die 1 "build-release: tests were skipped in the builds of the trees or .debs"
fi
cmake -DFOLDER="$dist" -DVERSION="$version" -DSOURCE_DATE_EPOCH="$commit_time" \
    -P "$source_tree/cmake/packaging/write_record.cmake"
if [[ $revision != HEAD ]]; then
    echo "Built from uncommitted changes on top of $commit: not a release." >"$dist/NOT-A-RELEASE"
    echo "build-release: built $dist from uncommitted changes on top of $commit: not a release"
else
    echo "build-release: built $dist from $commit"
fi
