#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# One job of the release, as GNU make runs it from the rules that
# tools/build-release.sh writes: the build of FILE by its kind
# (packaging/KIND/kind.sh build, from the unpacked source, DELAY_SOURCE),
# from the facts of FILE alone into DELAY_BUILT/FILE, with its output in
# WORK/logs/FILE.log; then the line that says how long it took. The build
# runs in a process group of its own, so that it can be stopped with all
# that it started; with without_keys, it runs without the release's keys
# (tools/lib/signing.sh). Where it fails, the job writes FILE and the status in
# WORK/failed, for build-release to show, and stops the others at once: it
# signals its own process group, make's, whose every job stops its build's
# group on TERM, and make then ends once they all have.
# Usage: tools/release-job.sh WORK FILE KIND [without_keys]
set -euo pipefail
source "$(dirname "$0")/lib/die.sh"
source "$(dirname "$0")/lib/signing.sh"
usage="usage: $0 WORK FILE KIND [without_keys]"
(($# == 3)) || { (($# == 4)) && [[ $4 == without_keys ]]; } || die 2 "release-job: $usage"
work=$1 name=$2 kind=$3 keys=("${@:4}")
# make's own variables would reach a make of the build (debian/rules), and
# dpkg's record of it, which names MAKEFLAGS: the build has none of them.
unset MAKEFLAGS MFLAGS MAKELEVEL MAKE_TERMOUT MAKE_TERMERR
# stop_build: stops the build's process group, once it has started, and
# returns once all of it has gone, so that the kinds' stop, which runs
# next, finds nothing of it running; what is still there after 10 s is
# killed.
build=
stop_build() {
    local tries
    [[ -n $build ]] || return 0
    kill -TERM -- "-$build" 2>/dev/null || return 0
    wait "$build" 2>/dev/null || true
    for ((tries = 0; tries < 100; tries++)); do
        kill -0 -- "-$build" 2>/dev/null || return 0
        sleep 0.1
    done
    kill -KILL -- "-$build" 2>/dev/null || true
}
trap 'stop_build; exit 143' TERM
mkdir -p "$DELAY_BUILT/$name"
started=$SECONDS
set -m
"${keys[@]}" "$DELAY_SOURCE/packaging/$kind/kind.sh" build "$DELAY_BUILT/$name.facts" "$DELAY_BUILT/$name" \
    </dev/null >"$work/logs/$name.log" 2>&1 &
build=$!
set +m
status=0
wait "$build" || status=$?
if ((status)); then
    # The first job to fail is the one shown: one that fails as the others
    # are stopped writes nothing over it.
    (set -o noclobber && echo "$name $status" >"$work/failed") 2>/dev/null || true
    trap '' TERM
    # What the failed build left running goes too, then every other job.
    stop_build
    kill -TERM 0
    exit "$status"
fi
echo "build-release: $name in $((SECONDS - started)) s"
