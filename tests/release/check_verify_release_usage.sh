#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# tools/verify-release.sh answers each wrong use with one line on standard
# error and status 2, and nothing on standard output, before it starts the
# rebuild. Stand-ins for git and cmake first on the PATH record a clone or a
# cmake run, and cmake fails, so that a rebuild started by mistake ends in
# seconds, not minutes. The checkout owned by another user needs root;
# without it, that case is left out and the test reports itself skipped.
# Usage: check_verify_release_usage.sh CHECKOUT
set -euo pipefail
for tool in git timeout; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool not found"; exit 77; }
done
checkout=$(git -C "$1" rev-parse --show-toplevel)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tools/lib/checks.sh"
source "$here/../../tools/lib/user.sh"
ordinary_user=$(ordinary_user)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
work=$(cd "$work" && pwd -P)

# The machine's git settings (a safe.directory, say) are no part of the test.
export GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1
# Nor a checkout that $work may lie in.
export GIT_CEILING_DIRECTORIES=$work

mkdir "$work/bin"
real_git=$(command -v git)
printf '#!/bin/sh\necho "git $*" >>"%s"\nexec "%s" "$@"\n' "$work/commands" "$real_git" >"$work/bin/git"
printf '#!/bin/sh\necho "cmake $*" >>"%s"\nexit 1\n' "$work/commands" >"$work/bin/cmake"
# A PATH with bash alone, for the script to find no git.
mkdir "$work/no-git"
ln -s "$(command -v bash)" "$work/no-git/"
chmod +x "$work/bin"/*

mkdir "$work/release" "$work/empty" "$work/uncommitted" "$work/earlier" "$work/later"
echo "0000000000000000000000000000000000000000000000000000000000000000  delay.zip" >"$work/release/SHA256SUMS"
# Records as build-release writes them: of uncommitted changes, of a commit
# before HEAD.
head=$(git -C "$checkout" rev-parse HEAD)
earlier=$(git -C "$checkout" rev-parse --verify --quiet HEAD~1) ||
    skip "the checkout holds one commit, and the cases need an earlier one (a shallow clone?)"
cp "$work/release/SHA256SUMS" "$work/uncommitted/"
printf 'Version: 1.0.0\nCommit: %s\nNot-A-Release: built from uncommitted changes on top of %s\n' "$head" "$head" \
    >"$work/uncommitted/delay-1.0.0.buildinfo"
cp "$work/release/SHA256SUMS" "$work/earlier/"
printf 'Version: 1.0.0\nCommit: %s\n' "$earlier" >"$work/earlier/delay-1.0.0.buildinfo"
cp "$work/release/SHA256SUMS" "$work/later/"
printf 'Version: 1.0.0\nCommit: %s\n' "$head" >"$work/later/delay-1.0.0.buildinfo"
# A record of a commit that the checkout holds on a branch of its own, not
# in HEAD: anyone's, whose code the rebuild would run.
side_text=$(printf 'tree %s\nparent %s\nauthor a <a@a.invalid> 0 +0000\ncommitter a <a@a.invalid> 0 +0000\n\nside\n' \
    "$(git -C "$checkout" rev-parse 'HEAD^{tree}')" "$head")
side=$(git -C "$checkout" hash-object -t commit --stdin <<<"$side_text")
mkdir "$work/side"
cp "$work/release/SHA256SUMS" "$work/side/"
printf 'Version: 1.0.0\nCommit: %s\n' "$side" >"$work/side/delay-1.0.0.buildinfo"
# A signed release's record, and a keyring for it.
mkdir "$work/signed"
cp "$work/release/SHA256SUMS" "$work/signed/"
printf 'Version: 1.0.0\nCommit: %s\nSigned: yes\nSigning-Key: %s\n' "$head" "${head:0:40}" >"$work/signed/delay-1.0.0.buildinfo"
touch "$work/keyring.asc"
# A folder that carries a signature, whatever its record says.
mkdir "$work/signature"
cp "$work/release/SHA256SUMS" "$work/later/delay-1.0.0.buildinfo" "$work/signature/"
touch "$work/signature/SHA256SUMS.asc"
copy() { mkdir -p "$1/tools" && cp -r "$checkout/tools/verify-release.sh" "$checkout/tools/lib" "$1/tools/"; }
# With CHECKOUT's script, committed or not.
clone() { git clone -q "$checkout" "$1" && copy "$1"; }
copied() { copy "$1"; }
in_other_checkout() { git clone -q "$checkout" "$1" && copy "$1/sub"; }
other_owner() { clone "$1" && chown -R "$ordinary_user:" "$1"; }
side_branch() {
    clone "$1" && git -C "$1" branch side "$(git -C "$1" hash-object -w -t commit --stdin <<<"$side_text")"
}
newer_format() { clone "$1" && git -C "$1" config core.repositoryformatversion 99; }

# In each case {script} is the script run, {work} the test's folder and
# {checkout} the script's checkout; an expected line that ends with "..."
# is a prefix (after it, git's own words).
# case | tree the script lies in (- for CHECKOUT) | environment | arguments | expected line
usage='usage: {script} [--keyring KEYRING --ca CA] [--complete] DIR... [--commit COMMIT]'
cases=(
    "no argument|-|-||verify-release: no DIR given; $usage"
    "a commit but no DIR|-|-|--commit HEAD|verify-release: no DIR given; $usage"
    "--commit without a value|-|-|{work}/release --commit|verify-release: --commit needs a COMMIT; $usage"
    "--commit with an empty value|-|-|{work}/release --commit ''|verify-release: --commit needs a COMMIT; $usage"
    "an unknown option|-|-|{work}/release --frobnicate|verify-release: unknown option --frobnicate; $usage"
    "a folder that does not exist|-|-|{work}/missing|verify-release: {work}/missing: no such folder"
    "the second folder does not exist|-|-|{work}/release {work}/missing|verify-release: {work}/missing: no such folder"
    "a file for a folder|-|-|{work}/release/SHA256SUMS|verify-release: {work}/release/SHA256SUMS: not a folder"
    "a folder without SHA256SUMS|-|-|{work}/empty|verify-release: {work}/empty: no SHA256SUMS in it"
    "a commit that does not exist|-|-|{work}/release --commit no-such-commit|verify-release: no commit no-such-commit in {checkout}"
    "a file's name for a commit|-|-|{work}/release --commit HEAD:README.md|verify-release: no commit HEAD:README.md in {checkout}"
    "a tree for a commit|-|-|{work}/release --commit HEAD^{tree}|verify-release: no commit HEAD^{tree} in {checkout}"
    "a checkout owned by another user|other_owner|-|{work}/release|verify-release: git cannot read the checkout {checkout}: detected dubious ownership in repository at '{checkout}'"
    "a checkout of a newer repository format|newer_format|-|{work}/release|verify-release: git cannot read the checkout {checkout}: Expected git repo version <= 1, found 99"
    "the script copied out of any checkout|copied|-|{work}/release|verify-release: git cannot read the checkout {checkout}: not a git repository..."
    "the script copied into another checkout|in_other_checkout|-|{work}/release|verify-release: {checkout}/sub is not a git checkout of its own: it lies in {checkout}"
    "no git|-|PATH={work}/no-git|{work}/release|verify-release: git not found: the rebuild is made from a clone"
    "a folder built from uncommitted changes|-|-|{work}/uncommitted|verify-release: {work}/uncommitted is not a release: built from uncommitted changes on top of $head, which no commit rebuilds"
    "releases of two commits|-|-|{work}/earlier {work}/later|verify-release: the folders are releases of different commits, $earlier and $head: verify them one at a time"
    "a commit on a branch, not in HEAD|side_branch|-|{work}/side|verify-release: the release names the commit $side, which HEAD does not hold: name it with --commit, if you trust its code"
    "a commit other than the record's|-|-|{work}/later --commit HEAD~1|verify-release: the release names the commit $head, not HEAD~1"
    "--keyring without a file|-|-|--keyring {work}/nothing {work}/signed|verify-release: --keyring needs a file; $usage"
    "--ca without a value|-|-|{work}/signed --ca|verify-release: --ca needs a file; $usage"
    "a signed release without its keys|-|-|{work}/signed|verify-release: the release is signed: name its OpenPGP certificate and code-signing authority, --keyring KEYRING --ca CA"
    "a folder with a signature but no keys|-|-|{work}/signature|verify-release: the release is signed: name its OpenPGP certificate and code-signing authority, --keyring KEYRING --ca CA"
    "a signed release without its authority|-|-|--keyring {work}/keyring.asc {work}/signed|verify-release: the release is signed: name its OpenPGP certificate and code-signing authority, --keyring KEYRING --ca CA"
)
number=0
for entry in "${cases[@]}"; do
    IFS='|' read -r name make environment arguments expected <<<"$entry"
    if [[ $make == other_owner && -z $ordinary_user ]]; then
        not_run+=("the case \"$name\": only root can give a checkout to another user; $as_root")
        continue
    fi
    tree=$checkout
    if [[ $make != - ]]; then
        tree=$work/tree$((++number))
        "$make" "$tree"
    fi
    script=$tree/tools/verify-release.sh
    [[ $make == in_other_checkout ]] && script=$tree/sub/tools/verify-release.sh
    expand() {
        local text=${1//\{work\}/$work}
        text=${text//\{checkout\}/$tree}
        echo "${text//\{script\}/$script}"
    }
    expected=$(expand "$expected")
    # Through eval, so that '' is an empty argument.
    eval "arguments=($(expand "$arguments"))"
    environment=$(expand "${environment/#-/}")
    : >"$work/commands"
    status=0
    # shellcheck disable=SC2086 # the environment is one word or none
    timeout 60 env PATH="$work/bin:$PATH" $environment bash "$script" "${arguments[@]}" \
        >"$work/out" 2>"$work/err" || status=$?
    echo "$name: status $status"
    sed 's/^/  stderr: /' "$work/err"
    sed 's/^/  stdout: /' "$work/out"
    ((status == 2)) || fail "$name: status $status, not 2"
    [[ -s $work/out ]] && fail "$name: something on standard output"
    (($(wc -l <"$work/err") == 1)) || fail "$name: not one line on standard error"
    line=$(head -n 1 "$work/err")
    if [[ $expected == *... ]]; then
        [[ $line == "${expected%...}"* ]] || fail "$name: the line does not begin with: ${expected%...}"
    else
        [[ $line == "$expected" ]] || fail "$name: the line is not: $expected"
    fi
    if grep -E '^(git clone|cmake)' "$work/commands"; then
        fail "$name: the rebuild was started"
    fi
done

# The controls: a right use gets past every check and starts the rebuild,
# which the stand-ins see and cmake's failure ends: of HEAD for a folder
# whose record names no commit, of the commit that a record names
# otherwise, whatever the checkout has checked out. GIT_DIR pointing
# nowhere is the caller's, not the checkout's: the script ignores it.
for control in "release $head" "earlier $earlier"; do
    read -r folder commit <<<"$control"
    : >"$work/commands"
    status=0
    timeout 60 env PATH="$work/bin:$PATH" GIT_DIR="$work/nowhere" bash "$checkout/tools/verify-release.sh" \
        "$work/$folder" >"$work/out" 2>"$work/err" || status=$?
    echo "a right use, $folder, GIT_DIR pointing nowhere: status $status"
    sed 's/^/  /' "$work/out" "$work/err" "$work/commands"
    ((status == 1)) || fail "a right use, $folder: status $status, not 1 (the rebuild fails here)"
    grep -qx "verify-release: rebuilding $commit in .*" "$work/out" ||
        fail "a right use, $folder: the rebuild of $commit was not begun"
    grep -q "^git clone .* $checkout " "$work/commands" || fail "a right use, $folder: CHECKOUT not cloned"
    grep -q "^git -C .* checkout -q --detach $commit\$" "$work/commands" ||
        fail "a right use, $folder: $commit not checked out"
    grep -q '^cmake .* -P .*source.cmake$' "$work/commands" || fail "a right use, $folder: cmake not run"
done

end_check "every case passed"
