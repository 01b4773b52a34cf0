#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Verifies downloaded releases: rebuilds every artefact from a fresh clone of
# COMMIT of this checkout (default HEAD: check out the release's commit
# first) and compares each file that DIR's SHA256SUMS lists, SHA256SUMS
# itself, and the toolchain recorded in DIR's buildinfo file with the one
# that rebuilt it. Prints "identical" or "DIFFERENT" per artefact; exits 1
# when anything differs or is missing, 2 on wrong use.
# Usage: tools/verify-release.sh DIR... [--commit COMMIT]
set -euo pipefail
checkout=$(cd "$(dirname "$0")/.." && pwd)
commit=HEAD
dirs=()
while (($#)); do
    case $1 in
    --commit) commit=$2; shift 2 ;;
    *) dirs+=("$(realpath "$1")"); shift ;;
    esac
done
((${#dirs[@]})) || { echo "usage: $0 DIR... [--commit COMMIT]" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Resolved here: the clone has other branches and remotes.
commit=$(git -C "$checkout" rev-parse --verify --end-of-options "$commit^{commit}")
echo "verify-release: rebuilding $commit in $work"
# The bytes of the commit, whatever line ends the verifier's git prefers.
git clone -q --no-hardlinks -c core.autocrlf=false "$checkout" "$work/delay"
git -C "$work/delay" checkout -q --detach "$commit"
(env -u SOURCE_DATE_EPOCH bash "$work/delay/tools/build-release.sh" "$work/delay") >"$work/build.log" 2>&1 || {
    cat "$work/build.log"
    echo "verify-release: the rebuild failed"
    exit 1
}
rebuilt=$work/delay/build/packages

differences=0
for dir in "${dirs[@]}"; do
    echo "verify-release: $dir"
    if [[ ! -f $dir/SHA256SUMS ]]; then
        echo "  MISSING: SHA256SUMS"
        differences=$((differences + 1))
        continue
    fi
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

    # The toolchain: the record's versions against the rebuild's.
    recorded=$(find "$dir" -maxdepth 1 -name '*.buildinfo' | head -n 1)
    if [[ -z $recorded ]]; then
        echo "  no buildinfo file: the toolchain is not compared"
    else
        toolchain() { sed -n '/^Installed-Build-Depends:/,/^[^ ]/{/^ /{s/^ //;s/,$//;p}}' "$1"; }
        changed=$(diff <(toolchain "$recorded") <(toolchain "$rebuilt"/*.buildinfo) | grep '^[<>]' || true)
        if [[ -z $changed ]]; then
            echo "  toolchain: the same package versions as recorded"
            # Then the record itself is reproducible, its checksums included.
            if ! cmp -s "$recorded" "$rebuilt"/*.buildinfo; then
                echo "  DIFFERENT: $(basename "$recorded") differs from the rebuilt one"
                differences=$((differences + 1))
            fi
        else
            echo "  toolchain: these differ from the record (< recorded, > here):"
            sed 's/^/    /' <<<"$changed"
        fi
    fi
done
if ((differences)); then
    echo "verify-release: $differences difference(s)"
    exit 1
fi
echo "verify-release: every artefact is identical to its rebuild"
