#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Verifies downloaded releases: rebuilds every artefact from a fresh clone of
# this checkout, at the commit that the release's record names (COMMIT for a
# record that names none, else HEAD), and compares each file that DIR's
# SHA256SUMS lists, SHA256SUMS itself, and the toolchain that each buildinfo
# file in DIR records with the one that rebuilt it. Our own buildinfo file is compared byte for byte too;
# dpkg's record each build's date and environment, so only their toolchain
# is. A signed release's SHA256SUMS.asc is checked first, with the release's
# OpenPGP certificate, KEYRING (armoured or binary); the rebuild, made
# without any key, pastes the published signatures onto its files, as they
# are made (packaging/signing.sh), the Authenticode ones checked against
# the code-signing authority CA. Prints "identical" or "DIFFERENT" per
# artefact; exits 1 when anything differs, is missing or is not signed by
# KEYRING, 2 on wrong use: a folder built from uncommitted changes, which no
# commit rebuilds, a COMMIT other than the record's, or a signed release
# without KEYRING and CA.
# Usage: tools/verify-release.sh [--keyring KEYRING --ca CA] DIR... [--commit COMMIT]
set -euo pipefail
# Wrong use is told in one line with status 2, before the rebuild starts.
wrong() {
    echo "verify-release: $*" >&2
    exit 2
}
usage="usage: $0 [--keyring KEYRING --ca CA] DIR... [--commit COMMIT]"
command -v git >/dev/null || wrong "git not found: the rebuild is made from a clone"
source "$(dirname "$0")/common.sh"
# The checkout is the one this script lies in, whatever git's variables in
# the caller's environment (a hook's GIT_DIR, say) point to.
# shellcheck disable=SC2046 # names, one a line
unset $(git rev-parse --local-env-vars)
checkout=$(cd "$(dirname "$0")/.." && pwd -P)
commit="" keyring="" ca=""
dirs=()
while (($#)); do
    case $1 in
    --commit)
        [[ -n ${2:-} ]] || wrong "--commit needs a COMMIT; $usage"
        commit=$2
        shift 2
        ;;
    --keyring | --ca)
        [[ -f ${2:-} ]] || wrong "$1 needs a file; $usage"
        if [[ $1 == --ca ]]; then ca=$(realpath "$2"); else keyring=$(realpath "$2"); fi
        shift 2
        ;;
    -*) wrong "unknown option $1; $usage" ;;
    *)
        [[ -e $1 ]] || wrong "$1: no such folder"
        [[ -d $1 ]] || wrong "$1: not a folder"
        [[ -f $1/SHA256SUMS ]] || wrong "$1: no SHA256SUMS in it"
        dirs+=("$(realpath "$1")")
        shift
        ;;
    esac
done
((${#dirs[@]})) || wrong "no DIR given; $usage"
# The commit that each folder's record names, and which it is not.
named_commit="" signed=false
for dir in "${dirs[@]}"; do
    for record in "$dir"/delay-[0-9]*.buildinfo; do
        [[ -f $record ]] || continue
        ! grep -q '^Signing-Key: ' "$record" || signed=true
        ! grep -q '^Not-A-Release:' "$record" ||
            wrong "$dir is not a release: $(sed -n 's/^Not-A-Release: //p' "$record"), which no commit rebuilds"
        named=$(sed -n 's/^Commit: //p' "$record")
        [[ -z $named || -z $named_commit || $named == "$named_commit" ]] ||
            wrong "the folders are releases of different commits, $named_commit and $named: verify them one at a time"
        named_commit=${named_commit:-$named}
    done
done
if [[ -z $commit ]]; then
    commit=${named_commit:-HEAD}
elif [[ -n $named_commit ]]; then
    given=$(git -C "$checkout" rev-parse --verify --quiet --end-of-options "$commit^{commit}" 2>/dev/null) || given=$commit
    [[ $given == "$named_commit" ]] || wrong "the release names the commit $named_commit, not $commit"
fi
# git's own reason in one line: its first "fatal:" line and the indented
# lines that continue it, without the hints that follow.
if ! top=$(git -C "$checkout" rev-parse --show-toplevel 2>/dev/null); then
    reason=$(git -C "$checkout" rev-parse --show-toplevel 2>&1 >/dev/null |
        awk '/^fatal: / && !s { s = substr($0, 8); next } s && /^\t/ { s = s " " substr($0, 2); next } s { exit } END { print s }') || true
    wrong "git cannot read the checkout $checkout: ${reason:-it gives no reason}"
fi
[[ $top == "$checkout" ]] || wrong "$checkout is not a git checkout of its own: it lies in $top"
# Resolved here: the clone has other branches and remotes.
resolved=$(git -C "$checkout" rev-parse --verify --quiet --end-of-options "$commit^{commit}" 2>/dev/null) ||
    wrong "no commit $commit in $checkout"
commit=$resolved
! $signed || [[ -n $keyring && -n $ca ]] ||
    wrong "the release is signed: name its OpenPGP certificate and code-signing authority, --keyring KEYRING --ca CA"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Who signed each list of sums, before anything is rebuilt.
differences=0
if $signed; then
    command -v gpgv >/dev/null || wrong "gpgv not found: it checks SHA256SUMS.asc"
    openpgp_keyring "$keyring" "$work/keyring.gpg"
    for dir in "${dirs[@]}"; do
        if gpgv --keyring "$work/keyring.gpg" "$dir/SHA256SUMS.asc" "$dir/SHA256SUMS" 2>"$work/gpgv.log"; then
            echo "verify-release: $dir/SHA256SUMS: $(grep -o 'Good signature from .*' "$work/gpgv.log")"
        else
            sed 's/^/    /' "$work/gpgv.log"
            echo "verify-release: BAD: $dir/SHA256SUMS.asc is no good signature of SHA256SUMS by $keyring"
            differences=$((differences + 1))
        fi
    done
fi
echo "verify-release: rebuilding $commit in $work"
# The bytes of the commit, whatever line ends the verifier's git prefers.
git clone -q --no-hardlinks -c core.autocrlf=false "$checkout" "$work/delay"
git -C "$work/delay" checkout -q --detach "$commit"
# The .debs' tests change no byte: the rebuild leaves them out.
# Without any key of the caller's: the published signatures are pasted.
pasted=()
! $signed || pasted=(DELAY_SIGNED="${dirs[0]}" DELAY_SIGNED_CA="$ca")
(env -u SOURCE_DATE_EPOCH -u DELAY_SIGNING_KEY -u DELAY_CODESIGN_CERT -u DELAY_CODESIGN_KEY -u DELAY_PKCS11_MODULE \
    -u DELAY_SIGNED -u DELAY_SIGNED_CA "${pasted[@]}" DEB_BUILD_OPTIONS=nocheck \
    bash "$work/delay/tools/build-release.sh" "$work/delay") \
    >"$work/build.log" 2>&1 || {
    cat "$work/build.log"
    echo "verify-release: the rebuild failed"
    exit 1
}
rebuilt=$work/delay/build/dist

for dir in "${dirs[@]}"; do
    echo "verify-release: $dir"
    while read -r sum name; do
        if [[ ! -f $dir/$name ]]; then
            echo "  MISSING: $name"
        elif [[ $(sha256sum <"$dir/$name" | cut -c1-64) != "$sum" ]]; then
            echo "  DIFFERENT: $name does not match SHA256SUMS"
        elif ! cmp -s "$dir/$name" "$rebuilt/$name"; then
            echo "  DIFFERENT: $name differs from the rebuilt one"
        else
            echo "  identical: $name"
            continue
        fi
        differences=$((differences + 1))
    done <"$dir/SHA256SUMS"
    if cmp -s "$dir/SHA256SUMS" "$rebuilt/SHA256SUMS"; then
        echo "  identical: SHA256SUMS"
    else
        echo "  DIFFERENT: SHA256SUMS lists other files or sums than the rebuilt one:"
        diff "$dir/SHA256SUMS" "$rebuilt/SHA256SUMS" | sed 's/^/    /' || true
        differences=$((differences + 1))
    fi

    # The toolchain: each record's versions against the rebuild's.
    recorded=("$dir"/*.buildinfo)
    [[ -e ${recorded[0]} ]] || echo "  no buildinfo file: the toolchain is not compared"
    for record in "${recorded[@]}"; do
        [[ -e $record ]] || continue
        name=$(basename "$record")
        if [[ ! -f $rebuilt/$name ]]; then
            echo "  DIFFERENT: the rebuild makes no $name"
            differences=$((differences + 1))
            continue
        fi
        changed=$(diff <(buildinfo_toolchain "$record") <(buildinfo_toolchain "$rebuilt/$name") | grep '^[<>]' || true)
        if [[ -n $changed ]]; then
            echo "  toolchain of $name: these differ from the record (< recorded, > here):"
            echo "    ${changed//$'\n'/$'\n'    }"
        # A file's own record of its build (dpkg's) holds its date and
        # environment; ours holds nothing of the build itself: it is
        # reproducible, its checksums included.
        elif [[ $name != delay-[0-9]*.buildinfo ]]; then
            echo "  toolchain of $name: the same package versions as recorded"
        elif cmp -s "$record" "$rebuilt/$name"; then
            echo "  identical: $name, and its toolchain"
        else
            echo "  DIFFERENT: $name differs from the rebuilt one"
            differences=$((differences + 1))
        fi
    done
done
if ((differences)); then
    echo "verify-release: $differences difference(s)"
    exit 1
fi
echo "verify-release: every artefact is identical to its rebuild"
