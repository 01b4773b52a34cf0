#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds a release of the last commit into build/dist, the release folder:
# first the commit's source archive, then, from that archive unpacked once in
# build/dist-build, every file that its table of platforms,
# tools/platforms.toml, names, each by the folder of packaging/ that its kind
# names, as jobs, each after the files it is made from; last SHA256SUMS and
# the buildinfo file that records them all, names the commit and the Debian
# packages that built them. Every file carries the commit's time. This is
# the one script of the release that reads the table (through its reader,
# tools/platforms.py): it hands each kind the facts of its files
# (tools/common.sh says how), in build/dist-build/facts/KIND.tsv, where the
# release checks read them too. Each file's build runs its tests, which
# write CTest's record of them in build/dist-build/delay-VERSION/build/junit
# (the test command counts them), unless DEB_BUILD_OPTIONS holds nocheck,
# which changes no byte.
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
# What it builds, from the table, read once, before anything is built: one
# that breaks its rules is refused in one line. Its tracked files are the
# revision's.
facts=$(python3 tools/platforms.py --version "$version" facts) || exit 2

# Flags in the builder's shell would change the bytes: CMake takes them as
# its initial flags. Each kind clears what its own tools read.
tests=check
[[ " ${DEB_BUILD_OPTIONS:-} " == *" nocheck "* ]] && tests=nocheck
unset CC CXX CFLAGS CXXFLAGS CPPFLAGS LDFLAGS CMAKE_TOOLCHAIN_FILE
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
# Each file and its kind, in the table's order; each kind's facts, which
# its check reads, and each file's, which its build reads.
jobs=$(awk -F '\t' 'NR > 1 && !seen[$1]++ { print $1, $2 }' <<<"$facts")
[[ -n $jobs ]] || die 1 "build-release: tools/platforms.toml names no file"
kinds=$(awk '!seen[$2]++ { print $2 }' <<<"$jobs")
built=$work/built
mkdir -p "$work/facts" "$built" "$source_tree/build/junit"
for kind in $kinds; do
    awk -F '\t' -v kind="$kind" 'NR == 1 || $2 == kind' <<<"$facts" >"$work/facts/$kind.tsv"
done
while read -r name kind; do
    awk -F '\t' -v file="$name" 'NR == 1 || $1 == file' "$work/facts/$kind.tsv" >"$built/$name.facts"
done <<<"$jobs"
export DELAY_SOURCE=$source_tree DELAY_VERSION=$version DELAY_COMMIT=$commit DELAY_TESTS=$tests DELAY_BUILT=$built

# The files build as jobs, a few at once: a tree's tests spend most of their
# time waiting, and one job at a time left the processors idle for half the
# build. Each job's output goes to its log. Each runs in a process group of
# its own, so that where one fails, the others, and all that they started,
# are stopped at once, and then what their kinds say they leave behind.
jobs_at_once=$(($(nproc) * 2))
declare -A job_of=() name_of=() finished=() kind_of=()
stop_jobs() {
    local pid name
    for pid in "${job_of[@]}"; do
        kill -TERM -- "-$pid" 2>/dev/null || true
    done
    wait
    for name in "${!kind_of[@]}"; do
        "$source_tree/packaging/${kind_of[$name]}/kind.sh" stop "$built/$name.facts" || true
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
# job FILE KIND: builds FILE with its kind's build into built/FILE, from the
# facts of FILE alone.
job() {
    local name=$1 kind=$2
    mkdir -p "$built/$name"
    kind_of[$name]=$kind
    set -m
    (
        started=$SECONDS
        "$source_tree/packaging/$kind/kind.sh" build "$built/$name.facts" "$built/$name" \
            </dev/null >"$work/logs/$name.log" 2>&1
        echo "build-release: $name in $((SECONDS - started)) s"
    ) &
    set +m
    job_of[$name]=$!
    name_of[$!]=$name
}

# Every file, in the table's order, once those it is made from (its
# programs' input) are built:
# those whose tests wait longest (Wine's, then the Debian packages' whole
# suites under qemu) stand first.
waiting=$jobs
while [[ -n $waiting ]]; do
    still=
    while read -r name kind; do
        ready=true
        for input in $(facts "$built/$name.facts" input); do
            [[ $input == - || -n ${finished[$input]:-} ]] || ready=false
        done
        if $ready && ((${#job_of[@]} < jobs_at_once)); then
            job "$name" "$kind"
        else
            still+="$name $kind"$'\n'
        fi
    done <<<"$waiting"
    waiting=${still%$'\n'}
    ((${#job_of[@]} == 0)) || job_ended
done
while ((${#job_of[@]})); do
    job_ended
done

# Each file, and its own record of its build where its kind makes one.
files=("delay-$version.tar.xz")
while read -r name _; do
    cp "$built/$name/$name" "$dist/"
    files+=("$name")
    [[ ! -f $built/$name/${name%.*}.buildinfo ]] || cp "$built/$name/${name%.*}.buildinfo" "$dist/"
done <<<"$jobs"
# The compilers that built the trees, what their links took (their maps),
# and the tools that packed them, for the record, by the Debian packages
# that hold them.
compilers=$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$source_tree"/build/*/CMakeFiles/*/CMakeCXXCompiler.cmake | sort -u)
linked=$(for map in "$source_tree"/build/*/delay.map; do linked_files "$map"; done)
packers=$(for kind in $kinds; do "$source_tree/packaging/$kind/kind.sh" packers; done)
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
