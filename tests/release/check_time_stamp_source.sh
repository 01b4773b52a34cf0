#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Configures and builds this machine's program of the release,
# DELAY_NATIVE_PROGRAM (its preset, which the test command names), in trees that give the time stamp
# in different ways, and checks which source configure names and the time it
# takes: git cannot answer in a checkout owned by another user (git refuses
# it, and is left to), in a tree without git's data, or without git. Then,
# in the checkout, a new commit: the archive packed again without
# configuring carries its time.
# The first case needs root; without it, it is left out and the test reports
# itself skipped.
# Usage: check_time_stamp_source.sh REPOSITORY
set -euo pipefail
repository=$(git -C "$1" rev-parse --show-toplevel)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tools/lib/checks.sh"
source "$here/../../tools/lib/user.sh"
ordinary_user=$(ordinary_user)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export -n SOURCE_DATE_EPOCH
commit_time=$(git -C "$repository" log -1 --format=%ct)
preset=${DELAY_NATIVE_PROGRAM:-}
[[ -n $preset ]] || skip "DELAY_NATIVE_PROGRAM names no preset of this machine's program (the test command names it)"
start=$(date +%s)

clone() { git clone -q --no-hardlinks "$repository" "$1"; }
exported() { mkdir "$1" && git -C "$repository" archive HEAD | tar -x -C "$1"; }
other_owner() { clone "$1" && chown -R "$ordinary_user:" "$1"; }
unpacked() { exported "$1" && echo 1234567890 >"$1/SOURCE_DATE_EPOCH"; }

# case | how the tree is made | extra configure arguments | environment | source named | the time
cases=(
    "a git checkout|clone||-|the last commit|$commit_time"
    "SOURCE_DATE_EPOCH set|clone||SOURCE_DATE_EPOCH=1700000000|the SOURCE_DATE_EPOCH environment variable|1700000000"
    "a checkout owned by another user|other_owner||-|the current time|now"
    "a tree without git's data|exported||-|the current time|now"
    "an unpacked source archive|unpacked||-|the file SOURCE_DATE_EPOCH|1234567890"
    "a checkout without git installed|clone|-DCMAKE_DISABLE_FIND_PACKAGE_Git=ON|-|the current time|now"
)
number=0
for entry in "${cases[@]}"; do
    IFS='|' read -r name make arguments environment source expected <<<"$entry"
    if [[ $make == other_owner && -z $ordinary_user ]]; then
        not_run+=("the case \"$name\": only root can configure a tree of another user; $as_root")
        continue
    fi
    tree=$work/tree$((++number))
    "$make" "$tree"
    log=$work/configure$number.log
    read -ra environment_words <<<"${environment/#-/}"
    read -ra argument_words <<<"$arguments"
    if ! (cd "$tree" && env "${environment_words[@]}" cmake --preset "$preset" "${argument_words[@]}" &&
        cmake --build --preset "$preset" --target delay) >"$log" 2>&1; then
        cat "$log"
        fail "$name: configure or build failed"
        continue
    fi
    line=$(grep -- '-- Time stamp of the artefacts: ' "$log" || true)
    echo "$name:"
    grep -- '-- git ' "$log" | sed 's/^/  /' || true
    echo "  $line"
    [[ $line =~ ^--\ Time\ stamp\ of\ the\ artefacts:\ ([0-9]+),\ from\ (.*)$ ]] || { fail "$name: no time stamp named"; continue; }
    time=${BASH_REMATCH[1]} named=${BASH_REMATCH[2]}
    [[ $named == "$source"* ]] || fail "$name: the time stamp is from $named, not from $source"
    if [[ $expected == now ]]; then
        ((start <= time && time <= $(date +%s))) || fail "$name: $time is not the current time"
    else
        ((time == expected)) || fail "$name: the time stamp is $time, not $expected"
    fi
    [[ -x $tree/build/$preset/src/delay ]] || fail "$name: no program built"
done
if [[ -n $ordinary_user ]]; then
    grep -q 'git cannot give the time of the last commit: fatal: detected dubious ownership' "$work"/configure3.log ||
        fail "the checkout of another user does not say that git refused it"
fi
# A new commit, made now: later than the last one. The build as a developer
# runs it, without configuring again, must take its time.
commit_time=$(date +%s)
((commit_time > $(git -C "$work/tree1" log -1 --format=%ct))) || fail "the last commit is not in the past"
echo "a later commit" >>"$work/tree1/tests/fuzz/corpus/digits"
GIT_AUTHOR_DATE=@$commit_time GIT_COMMITTER_DATE=@$commit_time \
    git -C "$work/tree1" -c user.name=tester -c user.email=tester@example.org commit -q -a -m "A later commit"
(cd "$work/tree1" && cmake --build --preset "$preset" --target binary_archive) >"$work/again.log" 2>&1 ||
    { cat "$work/again.log"; fail "the archive was not packed again after a new commit"; }
stamps=$(TZ=UTC0 tar -tvJ --full-time -f "$work/tree1/build/$preset/archive"/delay-*.tar.xz | awk '{print $4 " " $5}' | sort -u)
if [[ $stamps == "$(TZ=UTC0 date -d "@$commit_time" '+%F %T')" ]]; then
    echo "packed again after a new commit without configuring: the archive carries its time $commit_time"
else
    fail "after a new commit the archive carries [$stamps], not the commit's time $commit_time"
fi

end_check "every case passed"
