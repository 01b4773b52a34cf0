#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds a release of the last commit into build/dist, the release folder:
# first the commit's source archive, then, from that archive unpacked once in
# build/dist-build, the file of every platform in tools/platforms.txt (static
# Linux programs, Windows .zips, .debs with dpkg's buildinfo files); last
# SHA256SUMS and the buildinfo file of all that dpkg's do not cover, which
# names the commit. Every file carries the commit's time. Each tree runs
# its tests as it builds, on the program of its archive, and each .deb's
# build runs them too (under qemu-user for foreign code), unless
# DEB_BUILD_OPTIONS holds nocheck, which changes no byte.
# A checkout with uncommitted changes to its files gives no release: the
# script says so and exits 2. With --uncommitted it builds them all the same,
# as git stash would record them, into a folder whose record says it is not
# a release, marked NOT-A-RELEASE too: for running the release checks on
# work in progress.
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
# The platforms of the commit being built, and each its own file.
platform_table=$source_tree/tools/platforms.txt
rows=$(platforms name artefact)
[[ -n $rows ]] || die 1 "build-release: $platform_table names no platform"
duplicates=$(awk '{print $1; print $2}' <<<"$rows" | sort | uniq -d)
[[ -z $duplicates ]] || die 1 "build-release: two platforms of $platform_table share a name or a file: $duplicates"

# The .debs and the trees build as jobs, a few at once: a tree's tests spend
# most of their time waiting, and one job at a time left the processors
# idle for half the build. Each job's output goes to its log. Each runs in a
# process group of its own, so that where one fails, the others, and all
# that they started, are stopped at once.
jobs_at_once=$(($(nproc) * 2))
declare -A job_of=() name_of=()
stop_jobs() {
    local pid prefix
    for pid in "${job_of[@]}"; do
        kill -TERM -- "-$pid" 2>/dev/null || true
    done
    wait
    # A Windows tree's Wine server leaves the job's group: it lives on.
    for prefix in "$source_tree"/build/*/wineprefix; do
        [[ ! -d $prefix ]] || WINEPREFIX=$prefix wineserver --kill 2>/dev/null || true
    done
}
trap stop_jobs EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
# Waits for the next job to end; where it failed, shows its log and stops.
job_ended() {
    local pid status=0
    wait -n -p pid "${job_of[@]}" || status=$?
    unset "job_of[${name_of[$pid]}]"
    if ((status)); then
        cat "$work/logs/${name_of[$pid]}.log"
        die 1 "build-release: ${name_of[$pid]} failed (status $status); the other jobs were stopped"
    fi
}
job() {
    local name=$1
    shift
    while ((${#job_of[@]} >= jobs_at_once)); do
        job_ended
    done
    set -m
    (
        started=$SECONDS
        "$@" </dev/null >"$work/logs/$name.log" 2>&1
        echo "build-release: $name in $((SECONDS - started)) s"
    ) &
    set +m
    job_of[$name]=$!
    name_of[$!]=$name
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
build_deb() { bash "$source_tree/tools/build-deb.sh" "$(platforms "name=$1" debian)" "$work/debian" "$source_tree"; }

# Every program of the table, first those whose tests wait longest: Wine's,
# then the .debs' whole suites under qemu.
for kind in windows deb linux; do
    while read -r name _; do
        case $name in
        deb-*) job "$name" build_deb "$name" ;;
        "$kind"-*) job "$name" build_tree "$name" ;;
        esac
    done <<<"$(grep "^$kind-" <<<"$rows")"
done
while ((${#job_of[@]})); do
    job_ended
done

# Each row's own file, which no other row writes.
while read -r name artefact; do
    artefact=${artefact//VERSION/$version}
    if [[ $name == deb-* ]]; then
        from=$work/debian/$artefact
        cp "${from%.deb}.buildinfo" "$dist/"
    else
        # The tree's own, or for an .msi its Windows tree's.
        from=$(find "$source_tree"/build/*/archive -name "$artefact")
        [[ -n $from ]] || die 1 "build-release: no tree packed $artefact"
    fi
    [[ ! -e $dist/$artefact ]] || die 1 "build-release: two platforms make $artefact"
    cp "$from" "$dist/"
done <<<"$rows"
# CTest passes a build whose tests were skipped; a release says so.
if skipped=$(grep -H '\*\*\*Skipped\|  Skipped ' "$work"/logs/*.log); then
    echo "$skipped"
    [[ ${CI:-} != true ]] || die 1 "build-release: tests were skipped in the builds of the trees or .debs"
fi
# The compilers that built the trees, and the tools that packed them, for
# the record, by the Debian packages that hold them.
compilers=$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$source_tree"/build/*/CMakeFiles/*/CMakeCXXCompiler.cmake | sort -u)
# shellcheck disable=SC2046 # paths, one a line
toolchain=$(packages_of $(for compiler in $compilers; do compiler_files "$compiler"; done) \
    $(command -v cmake ninja git tar xz zip wixl msibuild faketime) | paste -sd ';')
not_a_release=
[[ $revision == HEAD ]] || not_a_release="built from uncommitted changes on top of $commit"
cmake -DFOLDER="$dist" -DVERSION="$version" -DSOURCE_DATE_EPOCH="$commit_time" -DCOMMIT="$commit" \
    -DNOT_A_RELEASE="$not_a_release" -DTOOLCHAIN="$toolchain" -P "$source_tree/cmake/packaging/write_record.cmake"
if [[ -n $not_a_release ]]; then
    echo "Built from uncommitted changes on top of $commit: not a release." >"$dist/NOT-A-RELEASE"
    echo "build-release: built $dist from uncommitted changes on top of $commit: not a release"
else
    echo "build-release: built $dist from $commit"
fi
