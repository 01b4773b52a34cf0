#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds a release of the last commit into build/dist, the release folder:
# first the commit's source archive, then, from that archive unpacked once in
# build/dist-build, the file of every row of tools/platforms.txt, each by the
# folder of packaging/ that its kind names (tools/common.sh says what that
# holds), as jobs, each row after the row it uses; last SHA256SUMS and the
# buildinfo file that records them all, names the commit and the Debian
# packages that built them. Every file carries the commit's time. Each row's
# build runs its tests, which write CTest's record of them in
# build/dist-build/delay-VERSION/build/junit (the test command counts them),
# unless DEB_BUILD_OPTIONS holds nocheck, which changes no byte.
# A checkout with uncommitted changes to its files gives no release: the
# script says so and exits 2. With --uncommitted it builds them all the same,
# as git stash would record them, into a folder whose record says it is not
# a release, marked NOT-A-RELEASE too: work in progress, checked.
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
# The table of what it builds, whose tracked files are the revision's,
# checked before anything is built: a table that breaks its rules is
# refused in one line.
platform_table=$checkout/tools/platforms.txt
platforms name >/dev/null || exit 2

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
mkdir -p "$dist" "$work/logs" "$work/config"
# An empty configuration folder of the build's own (Wine writes in it too).
export XDG_CONFIG_HOME=$work/config
cmake -DOUTPUT="$dist/delay-$version.tar.xz" -DSOURCE_DATE_EPOCH="$commit_time" -DSOURCE_DIR="$checkout" \
    -DREVISION="$revision" -DTOP="delay-$version" -P packaging/source.cmake
# Unpacked at the time of unpacking: stamped in the future, the sources would
# be newer than anything built from them, and ninja would never finish.
tar -xJf "$dist/delay-$version.tar.xz" --touch -C "$work"
source_tree=$work/delay-$version
# The rows of the commit being built, as its kinds read them too.
platform_table=$source_tree/tools/platforms.txt
rows=$(platforms name kind uses artefact)
[[ -n $rows ]] || die 1 "build-release: $platform_table names no file"
mkdir -p "$source_tree/build/junit"
built=$work/built

# The rows build as jobs, a few at once: a tree's tests spend most of their
# time waiting, and one job at a time left the processors idle for half the
# build. Each job's output goes to its log. Each runs in a process group of
# its own, so that where one fails, the others, and all that they started,
# are stopped at once.
jobs_at_once=$(($(nproc) * 2))
declare -A job_of=() name_of=() finished=()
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
    finished[${name_of[$pid]}]=1
    if ((status)); then
        cat "$work/logs/${name_of[$pid]}.log"
        die 1 "build-release: ${name_of[$pid]} failed (status $status); the other jobs were stopped"
    fi
}
# job NAME KIND: builds the row NAME with its kind's build (kind.sh) into
# built/NAME.
job() {
    local name=$1 kind=$2
    set -m
    (
        started=$SECONDS
        mkdir -p "$built/$name"
        {
            # shellcheck source=/dev/null # the kind's, which the table names
            source "$source_tree/packaging/$kind/kind.sh"
            build "$name" "$built/$name"
        } </dev/null >"$work/logs/$name.log" 2>&1
        echo "build-release: $name in $((SECONDS - started)) s"
    ) &
    set +m
    job_of[$name]=$!
    name_of[$!]=$name
}

# Every row, in the table's order, once the row it uses is built: the rows
# whose tests wait longest (Wine's, then the Debian packages' whole suites
# under qemu) stand first.
waiting=$rows
while [[ -n $waiting ]]; do
    still=
    while read -r name kind uses _; do
        if [[ $uses == - || -n ${finished[$uses]:-} ]] && ((${#job_of[@]} < jobs_at_once)); then
            job "$name" "$kind"
        else
            still+="$name $kind $uses"$'\n'
        fi
    done <<<"$waiting"
    waiting=${still%$'\n'}
    ((${#job_of[@]} == 0)) || job_ended
done
while ((${#job_of[@]})); do
    job_ended
done

# Each row's file, and its own record of its build where its kind makes one.
files=("delay-$version.tar.xz")
while read -r name _ _ artefact; do
    artefact=${artefact//VERSION/$version}
    cp "$built/$name/$artefact" "$dist/"
    files+=("$artefact")
    [[ ! -f $built/$name/${artefact%.*}.buildinfo ]] || cp "$built/$name/${artefact%.*}.buildinfo" "$dist/"
done <<<"$rows"
# The compilers that built the trees, what their links took (their maps),
# and the tools that packed them, for the record, by the Debian packages
# that hold them.
compilers=$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$source_tree"/build/*/CMakeFiles/*/CMakeCXXCompiler.cmake | sort -u)
linked=$(for map in "$source_tree"/build/*/delay.map; do linked_files "$map"; done)
packers=$(for kind in $(platforms kind | sort -u); do
    # shellcheck source=/dev/null # the kind's, which the table names
    (source "$source_tree/packaging/$kind/kind.sh" && packers)
done)
# shellcheck disable=SC2046,SC2086 # paths, one a line
toolchain=$(packages_of $(for compiler in $compilers; do compiler_files "$compiler"; done) $linked \
    $(command -v cmake ninja git tar xz) $packers | paste -sd ';')
not_a_release=
[[ $revision == HEAD ]] || not_a_release="built from uncommitted changes on top of $commit"
cmake -DFOLDER="$dist" -DFILES="${files[*]}" -DVERSION="$version" -DSOURCE_DATE_EPOCH="$commit_time" \
    -DCOMMIT="$commit" -DNOT_A_RELEASE="$not_a_release" -DTOOLCHAIN="$toolchain" \
    -P "$source_tree/packaging/record.cmake"
if [[ -n $not_a_release ]]; then
    echo "Built from uncommitted changes on top of $commit: not a release." >"$dist/NOT-A-RELEASE"
    echo "build-release: built $dist from uncommitted changes on top of $commit: not a release"
else
    echo "build-release: built $dist from $commit"
fi
