#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks what the release folder DIST holds, and the record of the release
# in it: SHA256SUMS, and the buildinfo file of every file handed out. Each
# kind's own check (packaging/KIND/check.sh) checks its files,
# check_source_archive.sh the source archive.
# Usage: check_dist.sh DIST BUILD VERSION CHECKOUT
# BUILD holds the facts of every kind's files, as the release's build
# handed them down (BUILD/facts/KIND.tsv).
set -euo pipefail
dist=$(realpath "$1") build=$(realpath "$2") version=$3 checkout=$4
buildinfo=$dist/delay-${version}.buildinfo
source "$(dirname "$0")/../../tools/lib/checks.sh"
source "$(dirname "$0")/../../tools/lib/facts.sh"
source "$(dirname "$0")/../../tools/lib/record.sh"
source "$(dirname "$0")/../../tools/lib/provenance.sh"
source "$(dirname "$0")/../../tools/lib/certificates.sh"
command -v dpkg-query >/dev/null || skip "dpkg-query is missing (install dpkg)"
architecture=$(dpkg --print-architecture)

# Exactly the files of a release: the source archive, every file of every
# kind, with the record of its build where its kind makes one, and the
# record, its signature where it is signed, and the bill of materials.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
signed=false
keyring=$work/release.gpg
! signed_release_keys "$dist" "$version" "$keyring" || signed=true
handed_out="delay-$version.tar.xz delay-$version.cdx.json"
for table in "$build"/facts/*.tsv; do
    handed_out+=" $(facts "$table" job | sort -u | paste -sd ' ')"
done
files="SHA256SUMS delay-$version.buildinfo"
for file in $handed_out; do
    [[ ! -f $dist/${file%.*}.buildinfo ]] || files+=" ${file%.*}.buildinfo"
    # Every file with a detached signature beside it is one that its kind signs so.
    [[ ! -f $dist/$file.sig ]] || handed_out+=" $file.sig"
done
files+=" $handed_out"
if $signed; then
    files+=" SHA256SUMS.asc"
    # gpgv, as a user checks it, and sqv where it is installed.
    signature_holds SHA256SUMS "$dist/SHA256SUMS" gpgv --keyring "$keyring" "$dist/SHA256SUMS.asc"
    if command -v sqv >/dev/null; then
        signature_holds "SHA256SUMS, by sqv" "$dist/SHA256SUMS" sqv --keyring "$keyring" "$dist/SHA256SUMS.asc"
    fi
    grep -qx "Signing-Key: $(gpg --batch --with-colons --show-keys "$keyring" | awk -F : '$1 == "fpr" { print $10; exit }')" \
        "$buildinfo" || fail "$buildinfo does not name the fingerprint of the key that signed it"
else
    grep -qx 'Signed: no' "$buildinfo" || fail "$buildinfo does not say that the release is unsigned"
fi
# A folder built from uncommitted changes says so in one more file.
held=$(find "$dist" -mindepth 1 -maxdepth 1 ! -name NOT-A-RELEASE -printf '%f\n' | LC_ALL=C sort | tr '\n' ' ')
[[ $held == "$(tr ' ' '\n' <<<"$files" | LC_ALL=C sort | tr '\n' ' ')" ]] || fail "$dist holds [$held], not [$files]"

# Every file handed out is listed, in name order, and matches its sum.
listed=$(tr ' ' '\n' <<<"$handed_out" | LC_ALL=C sort)
[[ $(cut -c67- "$dist/SHA256SUMS") == "$listed" ]] ||
    fail "SHA256SUMS does not list exactly the files handed out in name order: $(cut -c67- "$dist/SHA256SUMS" | tr '\n' ' ')"
(cd "$dist" && sha256sum -c SHA256SUMS) || fail "SHA256SUMS does not match the files"

# The buildinfo file records the sums of every file and the versions of the
# tools that built them, and nothing of the build's host, path or date.
if [[ ! -f $buildinfo ]]; then
    fail "no $buildinfo"
else
    commit=$(git -C "$checkout" rev-parse HEAD)
    for field in "Format: 1.0" "Source: delay" "Version: $version" "Commit: $commit" \
        "Build-Architecture: $architecture" Checksums-Sha256: Installed-Build-Depends:; do
        grep -qx "$field" "$buildinfo" || fail "$buildinfo has no line $field"
    done
    if [[ -e $dist/NOT-A-RELEASE ]]; then
        # Saying why, as NOT-A-RELEASE does: the checkout's changes, the
        # files that the release's build left out (BUILD/left-out).
        reason=$(record_field "$buildinfo" Not-A-Release)
        [[ -n $reason && "${reason^}: not a release." == "$(cat "$dist/NOT-A-RELEASE")" ]] ||
            fail "$buildinfo does not say why it is no release as NOT-A-RELEASE does: [$reason]"
        [[ -z $(git -C "$checkout" status --porcelain --untracked-files=no) ||
            $reason == *"built from uncommitted changes on top of $commit"* ]] ||
            fail "$buildinfo does not say that it was built from uncommitted changes"
        [[ ! -f $build/left-out || $reason == *"built without $(cut -d : -f 1 "$build/left-out" | paste -sd ' '),"* ]] ||
            fail "$buildinfo does not name the files left out ($build/left-out)"
    else
        ! grep -q '^Not-A-Release:' "$buildinfo" || fail "$buildinfo calls a release built from $commit no release"
        [[ ! -f $build/left-out ]] || fail "$dist holds no NOT-A-RELEASE, but its build left out files ($build/left-out)"
    fi
    [[ $(sed -n '/^Checksums-Sha256:/,/^[^ ]/{/^ /s/^ //p}' "$buildinfo" | awk '{print $1 "  " $3}') == \
        "$(cat "$dist/SHA256SUMS")" ]] ||
        fail "$buildinfo does not record the sums of every file handed out"
    # The package of the compiler of every tree that built a file, and of
    # every library its link took (musl-dev where a program links musl), as
    # installed, and of the tools that made the source archive.
    trees=$build/delay-$version/build
    compilers=$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$trees"/*/CMakeFiles/*/CMakeCXXCompiler.cmake | sort -u)
    [[ -n $compilers ]] || fail "no tree of the release names its compiler"
    linked=$(for map in "$trees"/*/delay.map; do linked_files "$map"; done)
    # shellcheck disable=SC2086 # paths, one a line
    for package in $(packages_of $compilers $linked "$(command -v xz)" "$(command -v cmake)"); do
        installed=$(dpkg-query -W -f='${binary:Package} (= ${Version})' "$package")
        grep -qxF " $installed," "$buildinfo" || grep -qxF " $installed" "$buildinfo" ||
            fail "$buildinfo does not record the installed $installed"
    done
    # Told apart from the way the record is made, which reads the trees:
    # the musl of each program whose facts say it links musl.
    for table in "$build"/facts/*.tsv; do
        while read -r program debian libc; do
            [[ $libc == musl ]] || continue
            grep -Eq "^ musl-dev(:$debian)? \(= " "$buildinfo" ||
                fail "$buildinfo does not record musl-dev of $debian, which $program links"
        done < <(facts "$table" program debian libc)
    done
    # Its text: the letters of a clearsignature may spell a short host name.
    ! record_text "$buildinfo" | grep -Eq "^Build-(Date|Path|Origin|Kernel)|$(hostname)" || fail "$buildinfo names the build's date, path or host"
fi

((failures == 0)) && echo "checked the files of $dist, SHA256SUMS and $buildinfo"
