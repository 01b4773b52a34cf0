#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Verifies downloaded releases, each folder DIR holding SHA256SUMS and any of
# the files it lists: every file in DIR, in its subfolders too, must be
# SHA256SUMS, SHA256SUMS.asc, a file that SHA256SUMS lists, or a record of
# the build that the release holds beside its files (ours,
# delay-VERSION.buildinfo, and dpkg's); anything else is "not vouched for".
# A signed release is verified with KEYRING, its OpenPGP certificate
# (armoured or binary), and CA, its code-signing authority, as its users
# verify it: gpgv on SHA256SUMS.asc, on every record (clearsigned) and on
# every detached signature (NAME.sig), and each kind's own users' tool on
# the signatures inside its files (packaging/KIND/kind.sh verify). Then every
# file is rebuilt, once for all the folders, from a fresh clone of this
# checkout at the commit that the records name (COMMIT where none is there,
# else HEAD), without any key: the rebuild pastes the signatures of the
# files the folders hold onto its own (packaging/signing.sh), and each
# file is compared with it byte for byte, each record but for the toolchain
# it names, whose differences are reported. A listed file that no folder
# holds is "not downloaded", and fails only with --complete.
# Exits 1 when anything differs, is bad or not vouched for, 2 on wrong use:
# a folder built from uncommitted changes, which no commit rebuilds, a
# COMMIT other than the record's, or a signed release without KEYRING and CA.
# Usage: tools/verify-release.sh [--keyring KEYRING --ca CA] [--complete] DIR... [--commit COMMIT]
set -euo pipefail
# Wrong use is told in one line with status 2, before the rebuild starts.
wrong() {
    echo "verify-release: $*" >&2
    exit 2
}
usage="usage: $0 [--keyring KEYRING --ca CA] [--complete] DIR... [--commit COMMIT]"
command -v git >/dev/null || wrong "git not found: the rebuild is made from a clone"
source "$(dirname "$0")/common.sh"
# The checkout is the one this script lies in, whatever git's variables in
# the caller's environment (a hook's GIT_DIR, say) point to.
# shellcheck disable=SC2046 # names, one a line
unset $(git rev-parse --local-env-vars)
checkout=$(cd "$(dirname "$0")/.." && pwd -P)
commit="" keyring="" ca="" complete=false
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
    --complete)
        complete=true
        shift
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
# The commit that each folder's record names, and which it is not. A folder
# that carries a signature, or whose record says it is signed, is signed:
# a keyring is then needed, and one given is used whatever a record says.
named_commit="" signed=false
[[ -z $keyring$ca ]] || signed=true
for dir in "${dirs[@]}"; do
    [[ ! -e $dir/SHA256SUMS.asc ]] || signed=true
    for record in "$dir"/delay-[0-9]*.buildinfo; do
        [[ -f $record ]] || continue
        [[ -z $(record_field "$record" Signing-Key) ]] || signed=true
        reason=$(record_field "$record" Not-A-Release)
        [[ -z $reason ]] || wrong "$dir is not a release: $reason, which no commit rebuilds"
        named=$(record_field "$record" Commit)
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
if $signed; then
    command -v gpgv >/dev/null || wrong "gpgv not found: it checks SHA256SUMS.asc"
fi
work=$(mktemp -d)
trap 'GNUPGHOME=$work/gnupg gpgconf --kill all 2>/dev/null; rm -rf "$work"' EXIT

failures=0
# bad DIR LINE: a failure of the folder DIR, said under its name.
declare -A said=()
bad() {
    said[$1]+="  $2"$'\n'
    failures=$((failures + 1))
}
good() {
    said[$1]+="  $2"$'\n'
}

# Who signed each list of sums and each record, before anything is
# rebuilt; and which key that is, to hold the records' word against.
if $signed; then
    # A gpg home of its own: the caller's keys and trust are none of this.
    mkdir -m 0700 "$work/gnupg"
    export GNUPGHOME=$work/gnupg
    openpgp_keyring "$keyring" "$work/keyring.gpg"
    fingerprints=$(gpg --batch --with-colons --show-keys "$work/keyring.gpg" 2>/dev/null |
        awk -F : '$1 == "fpr" { print $10 }')
    # gpgv_says DIR NAME SIGNATURE [FILE]: gpgv's verdict on SIGNATURE (of
    # FILE, where detached), with gpgv's own words where it is bad.
    gpgv_says() {
        local dir=$1 name=$2
        shift 2
        if gpgv --keyring "$work/keyring.gpg" "$@" >/dev/null 2>"$work/gpgv.log"; then
            good "$dir" "signed: $name: $(grep -o 'Good signature from .*' "$work/gpgv.log" | head -n 1)"
        else
            reason=$(grep '^gpgv: ' "$work/gpgv.log" | grep -m 1 -v '^gpgv: \(Signature made\|  \)') || true
            bad "$dir" "BAD: $name is no good signature by $keyring: ${reason:-gpgv finds no signature in it}"
        fi
    }
    for dir in "${dirs[@]}"; do
        if [[ ! -f $dir/SHA256SUMS.asc ]]; then
            bad "$dir" "not signed by $keyring: no SHA256SUMS.asc"
        else
            gpgv_says "$dir" SHA256SUMS.asc "$dir/SHA256SUMS.asc" "$dir/SHA256SUMS"
        fi
    done
fi

# A published folder for the rebuild to paste from: each file, as the
# first folder that holds it has it.
published=$work/published
mkdir "$published"
for dir in "${dirs[@]}"; do
    for file in "$dir"/*; do
        [[ ! -f $file || -e $published/${file##*/} ]] || ln -s "$file" "$published/"
    done
done
echo "verify-release: rebuilding $commit in $work"
# The bytes of the commit, whatever line ends the verifier's git prefers.
git clone -q --no-hardlinks -c core.autocrlf=false "$checkout" "$work/delay"
git -C "$work/delay" checkout -q --detach "$commit"
# The .debs' tests change no byte: the rebuild leaves them out.
# Without any key of the caller's: the published signatures are pasted.
pasted=()
! $signed || pasted=(DELAY_SIGNED="$published")
(without_keys env -u SOURCE_DATE_EPOCH -u DELAY_SIGNED "${pasted[@]}" DEB_BUILD_OPTIONS=nocheck \
    bash "$work/delay/tools/build-release.sh" "$work/delay") \
    >"$work/build.log" 2>&1 || {
    cat "$work/build.log"
    echo "verify-release: the rebuild failed"
    exit 1
}
rebuilt=$work/delay/build/dist
build=$work/delay/build/dist-build
# The records that the release holds beside the files it lists, as the
# rebuild holds them.
records=$(comm -23 <(find "$rebuilt" -maxdepth 1 -type f -printf '%f\n' | LC_ALL=C sort) \
    <({ cut -c67- "$rebuilt/SHA256SUMS"; printf '%s\n' SHA256SUMS SHA256SUMS.asc; } | LC_ALL=C sort))
ours=$(grep -x 'delay-[0-9].*\.buildinfo' <<<"$records")

for dir in "${dirs[@]}"; do
    listed=$(cut -c67- "$dir/SHA256SUMS")
    # Every file of the folder accounted for, whatever its name or depth.
    while IFS= read -r -d '' entry; do
        name=${entry#"$dir"/}
        grep -qxF -- "$name" <<<"$listed"$'\n'"$records"$'\nSHA256SUMS\nSHA256SUMS.asc' ||
            bad "$dir" "not vouched for: $name"
    done < <(find "$dir" -mindepth 1 ! -type d -print0 | LC_ALL=C sort -z)

    # Each record by its signature, where the release is signed.
    for name in $records; do
        [[ ! -f $dir/$name ]] || ! $signed || gpgv_says "$dir" "$name" "$dir/$name"
    done
    # Each detached signature of a listed file, on that file.
    while read -r name; do
        if $signed && [[ $name == *.sig && -f $dir/$name && -f $dir/${name%.sig} ]]; then
            gpgv_says "$dir" "$name" "$dir/$name" "$dir/${name%.sig}"
        fi
    done <<<"$listed"
    if $signed; then
        # The record's keys are those of KEYRING; the certificate it names,
        # the one that signed every Authenticode signature (each kind's check).
        record=$dir/$ours
        certificate=-
        if [[ -f $record ]]; then
            key=$(record_field "$record" Signing-Key)
            grep -qxF -- "${key:-none}" <<<"$fingerprints" ||
                bad "$dir" "BAD: ${record##*/} names the signing key ${key:-none}, not one of $keyring"
            certificate=$(record_field "$record" Code-Signing-Certificate)
        fi
        # The signatures inside each kind's files, with its users' tools.
        for table in "$build"/facts/*.tsv; do
            kind=$(basename "$table" .tsv)
            status=0
            "$checkout/packaging/$kind/kind.sh" verify "$table" "$dir" "$keyring" "$ca" "${certificate:--}" \
                >"$work/kind.out" 2>"$work/kind.err" || status=$?
            while read -r line; do
                if [[ $line == "note: "* ]]; then good "$dir" "$line"; else good "$dir" "signed: $line"; fi
            done <"$work/kind.out"
            while read -r line; do bad "$dir" "BAD: $line"; done <"$work/kind.err"
            ((status == 0)) || [[ -s $work/kind.err ]] || bad "$dir" "BAD: the $kind kind's verify failed (status $status)"
        done
    fi

    # Each file as SHA256SUMS lists it, and as it is rebuilt.
    while read -r sum name; do
        if [[ ! -f $dir/$name ]]; then
            if $complete; then bad "$dir" "MISSING: $name"; else good "$dir" "not downloaded: $name"; fi
        elif [[ $(sha256sum <"$dir/$name" | cut -c1-64) != "$sum" ]]; then
            bad "$dir" "DIFFERENT: $name does not match SHA256SUMS"
        elif ! cmp -s "$dir/$name" "$rebuilt/$name"; then
            bad "$dir" "DIFFERENT: $name differs from the rebuilt one"
        else
            good "$dir" "identical: $name"
        fi
    done <"$dir/SHA256SUMS"
    # The list itself: byte for byte where every file is there. Otherwise
    # the rebuild signed only what is there, and made no detached signature
    # of the rest: the list must name every file it made, and the sums of
    # those not downloaded are as signed (or not) as the list.
    if cmp -s "$dir/SHA256SUMS" "$rebuilt/SHA256SUMS"; then
        good "$dir" "identical: SHA256SUMS"
    elif ! $complete && grep -q '^  not downloaded: ' <<<"${said[$dir]:-}" &&
        [[ -z $(comm -13 <(LC_ALL=C sort <<<"$listed") <(cut -c67- "$rebuilt/SHA256SUMS" | LC_ALL=C sort)) ]]; then
        good "$dir" "SHA256SUMS: it lists every file rebuilt; the sums of those not downloaded are not compared"
    else
        bad "$dir" "DIFFERENT: SHA256SUMS lists other files or sums than the rebuilt one:"
        said[$dir]+=$(diff "$dir/SHA256SUMS" "$rebuilt/SHA256SUMS" | grep '^[<>]' | sed 's/^/    /')$'\n' || true
    fi

    # Each record: what it says but the toolchain, against the rebuild's
    # (the sums of what was not downloaded as SHA256SUMS lists them); the
    # toolchain, reported. dpkg's records hold each build's date and
    # environment: their toolchain alone is compared, and the sums they
    # name, with SHA256SUMS.
    for name in $records; do
        record=$dir/$name
        if [[ ! -f $record ]]; then
            if $complete; then bad "$dir" "MISSING: $name"; else good "$dir" "not downloaded: $name"; fi
            continue
        fi
        changed=$(diff <(buildinfo_toolchain "$record") <(buildinfo_toolchain "$rebuilt/$name") | grep '^[<>]' || true)
        if [[ -n $changed ]]; then
            said[$dir]+="  toolchain of $name: these differ from the record (< recorded, > here):"$'\n'
            said[$dir]+="    ${changed//$'\n'/$'\n'    }"$'\n'
        fi
        if [[ $name == "$ours" ]]; then
            if [[ $(record_text "$record" | record_without_sums) != \
                "$(record_text "$rebuilt/$name" | record_without_sums)" ]]; then
                bad "$dir" "DIFFERENT: $name says other than the rebuilt one:"
                said[$dir]+=$(diff <(record_text "$record" | record_without_sums) \
                    <(record_text "$rebuilt/$name" | record_without_sums) | grep '^[<>]' | sed 's/^/    /')$'\n' || true
                continue
            fi
        fi
        # The sums that a record names, as SHA256SUMS lists them.
        wrong_sums=$(record_text "$record" | sed -n '/^Checksums-Sha256:/,/^[^ ]/{/^ /{s/^ //p}}' |
            while read -r sum _ file; do
                grep -qxF -- "$sum  $file" "$dir/SHA256SUMS" || echo "$file"
            done)
        if [[ -n $wrong_sums ]]; then
            bad "$dir" "DIFFERENT: $name names other sums than SHA256SUMS for ${wrong_sums//$'\n'/, }"
        elif [[ -z $changed ]]; then
            good "$dir" "identical: $name, and its toolchain"
        else
            good "$dir" "identical: $name, but for its toolchain"
        fi
    done
done

for dir in "${dirs[@]}"; do
    echo "verify-release: $dir"
    printf '%s' "${said[$dir]:-}"
done
if ((failures)); then
    echo "verify-release: $failures failure(s)"
    exit 1
fi
echo "verify-release: every file there is vouched for and identical to its rebuild"
