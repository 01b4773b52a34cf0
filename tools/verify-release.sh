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
# files the folders hold onto its own (tools/lib/signing.sh), and each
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
source "$(dirname "$0")/lib/record.sh"
source "$(dirname "$0")/lib/certificates.sh"
source "$(dirname "$0")/lib/signing.sh"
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
# A folder that carries a signature, or a record that is clearsigned or
# names a key, is signed: a keyring is then needed, and one given is used
# whatever a record says.
signed=false
[[ -z $keyring$ca ]] || signed=true
for dir in "${dirs[@]}"; do
    [[ ! -e $dir/SHA256SUMS.asc ]] || signed=true
    for record in "$dir"/delay-[0-9]*.buildinfo; do
        [[ ! -f $record ]] || ! grep -q '^-----BEGIN PGP SIGNED MESSAGE-----$\|^Signing-Key: ' "$record" || signed=true
    done
done
# git's own reason in one line: its first "fatal:" line and the indented
# lines that continue it, without the hints that follow.
if ! top=$(git -C "$checkout" rev-parse --show-toplevel 2>/dev/null); then
    reason=$(git -C "$checkout" rev-parse --show-toplevel 2>&1 >/dev/null |
        awk '/^fatal: / && !s { s = substr($0, 8); next } s && /^\t/ { s = s " " substr($0, 2); next } s { exit } END { print s }') || true
    wrong "git cannot read the checkout $checkout: ${reason:-it gives no reason}"
fi
[[ $top == "$checkout" ]] || wrong "$checkout is not a git checkout of its own: it lies in $top"
! $signed || [[ -n $keyring && -n $ca ]] ||
    wrong "the release is signed: name its OpenPGP certificate and code-signing authority, --keyring KEYRING --ca CA"
if $signed; then
    command -v gpgv >/dev/null || wrong "gpgv not found: it checks SHA256SUMS.asc"
fi
work=$(mktemp -d)
trap 'GNUPGHOME=$work/gnupg gpgconf --kill all 2>/dev/null; rm -rf "$work"' EXIT

failures=0
# bad DIR LINE, good DIR LINE: what is said of the folder DIR, under its
# name; a bad line is a failure. A name or value from a folder is shown
# with its control characters escaped (shown).
declare -A said=()
bad() {
    said[$1]+="  $2"$'\n'
    failures=$((failures + 1))
}
good() {
    said[$1]+="  $2"$'\n'
}
shown() {
    local text=$1
    [[ $text != *[[:cntrl:]]* ]] || printf -v text '%q' "$text"
    printf '%s' "$text"
}

# Who signed each list of sums and each record, before anything is
# rebuilt, and what each record says: in a signed release, only what its
# signature covers, and only where the file is exactly what gpg writes
# around it, nothing before or after.
if $signed; then
    # A gpg home of its own: the caller's keys and trust are none of this.
    mkdir -m 0700 "$work/gnupg"
    export GNUPGHOME=$work/gnupg
    openpgp_keyring "$keyring" "$work/keyring.gpg"
    fingerprints=$(gpg --batch --with-colons --show-keys "$work/keyring.gpg" 2>/dev/null |
        awk -F : '$1 == "fpr" { print $10 }')
fi
# gpgv_verdict SIGNATURE [FILE]: gpgv's check of SIGNATURE (of FILE, where
# detached; else its text in $work/text), "signed: ..." or "BAD: ...".
gpgv_verdict() {
    local name=${1##*/} reason output=()
    (($# == 2)) || output=(--output "$work/text")
    rm -f "$work/text"
    if gpgv --keyring "$work/keyring.gpg" "${output[@]}" "$@" >/dev/null 2>"$work/gpgv.log"; then
        echo "signed: $name: $(grep -o 'Good signature from .*' "$work/gpgv.log" | head -n 1)"
    else
        reason=$(grep '^gpgv: ' "$work/gpgv.log" | grep -v '^gpgv: \(Signature made\|Good signature\|  \)' |
            head -n 1) || true
        echo "BAD: $name is no good signature by $keyring: ${reason:-gpgv finds no signature in it}"
    fi
}
# clearsigned RECORD: whether RECORD is exactly the armour that gpg writes
# around its text, as gpgv wrote it to $work/text.
clearsigned() {
    local hash
    hash=$(sed -n '2{/^Hash: SHA\(256\|384\|512\)$/p;q}' "$1")
    [[ -n $hash && $(head -n 1 "$1") == "-----BEGIN PGP SIGNED MESSAGE-----" ]] &&
        { printf -- '-----BEGIN PGP SIGNED MESSAGE-----\n%s\n\n' "$hash"; sed 's/^-/- -/' "$work/text"
            sed -n '/^-----BEGIN PGP SIGNATURE-----$/,/^-----END PGP SIGNATURE-----$/p' "$1"; } | cmp -s - "$1"
}
# Each folder's records: the files, not listed, beside SHA256SUMS; which are
# records the rebuild says. texts/I/NAME is what record NAME of the I-th
# folder says, where it can be taken at its word; verdicts/I/NAME, its
# signature's.
named_commit=""
for i in "${!dirs[@]}"; do
    dir=${dirs[i]}
    mkdir -p "$work/texts/$i" "$work/verdicts/$i"
    if $signed; then
        if [[ ! -f $dir/SHA256SUMS.asc ]]; then
            bad "$dir" "not signed by $keyring: no SHA256SUMS.asc"
        else
            verdict=$(gpgv_verdict "$dir/SHA256SUMS.asc" "$dir/SHA256SUMS")
            if [[ $verdict == BAD:* ]]; then bad "$dir" "$verdict"; else good "$dir" "$verdict"; touch "$work/texts/$i/.sums"; fi
        fi
    else
        touch "$work/texts/$i/.sums"
    fi
    listed=$(cut -c67- "$dir/SHA256SUMS")
    for record in "$dir"/*; do
        name=${record##*/}
        [[ -f $record && ! -L $record && $name != SHA256SUMS && $name != SHA256SUMS.asc ]] || continue
        ! grep -qxF -- "$name" <<<"$listed" || continue
        if ! $signed; then
            record_text "$record" >"$work/texts/$i/$name"
            continue
        fi
        verdict=$(gpgv_verdict "$record")
        if [[ $verdict != BAD:* ]] && ! clearsigned "$record"; then
            verdict="BAD: $(shown "$name") holds more than the text that its signature covers"
        fi
        echo "$verdict" >"$work/verdicts/$i/$name"
        [[ $verdict == BAD:* ]] || mv "$work/text" "$work/texts/$i/$name"
    done
    # The commit that our record names, as far as it can be believed.
    for text in "$work/texts/$i"/delay-[0-9]*.buildinfo; do
        [[ -f $text ]] || continue
        reason=$(record_field "$text" Not-A-Release)
        [[ -z $reason ]] || wrong "$dir is not a release: $(shown "$reason"), which no commit rebuilds"
        named=$(record_field "$text" Commit)
        [[ -z $named || -z $named_commit || $named == "$named_commit" ]] ||
            wrong "the folders are releases of different commits, $(shown "$named_commit") and $(shown "$named"): verify them one at a time"
        named_commit=${named_commit:-$named}
    done
done
if [[ -z $commit ]]; then
    commit=${named_commit:-HEAD}
    # An unsigned record may name any commit, a branch fetched from anyone:
    # its code would run here. Only one that HEAD holds, unless the caller
    # names it.
    if [[ -n $named_commit ]] && ! $signed; then
        git -C "$checkout" merge-base --is-ancestor "$named_commit" HEAD 2>/dev/null ||
            wrong "the release names the commit $(shown "$named_commit"), which HEAD does not hold: name it with --commit, if you trust its code"
    fi
elif [[ -n $named_commit ]]; then
    given=$(git -C "$checkout" rev-parse --verify --quiet --end-of-options "$commit^{commit}" 2>/dev/null) || given=$commit
    [[ $given == "$named_commit" ]] || wrong "the release names the commit $(shown "$named_commit"), not $commit"
fi
# Resolved here: the clone has other branches and remotes.
resolved=$(git -C "$checkout" rev-parse --verify --quiet --end-of-options "$commit^{commit}" 2>/dev/null) ||
    wrong "no commit $(shown "$commit") in $checkout"
commit=$resolved

# valid_sums DIR: the lines of DIR's SHA256SUMS that name a file of the
# folder itself, once.
valid_sums() {
    grep -E '^[0-9a-f]{64}  [^/[:space:][:cntrl:]]+$' "$1/SHA256SUMS" | grep -vE '  \.\.?$' |
        awk '!seen[substr($0, 67)]++' || true
}
# A published folder for the rebuild to paste from: each file, as the
# first folder that vouches for it has it: a listed one whose sum matches a
# list of sums well signed (or unsigned, in an unsigned release), a record
# whose signature is good (or any, unsigned).
published=$work/published
mkdir "$published"
for i in "${!dirs[@]}"; do
    dir=${dirs[i]}
    [[ -f $work/texts/$i/.sums ]] || continue
    while read -r sum name; do
        [[ -f $dir/$name && ! -L $dir/$name && ! -e $published/$name ]] || continue
        [[ $(sha256sum <"$dir/$name" | cut -c1-64) != "$sum" ]] || ln -s "$dir/$name" "$published/"
    done < <(valid_sums "$dir")
    for text in "$work/texts/$i"/*; do
        [[ -f $text && ! -e $published/${text##*/} ]] || continue
        ln -s "$dir/${text##*/}" "$published/"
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
# rebuild makes them: its build records.
records=$(comm -23 <(find "$rebuilt" -maxdepth 1 -type f -name '*.buildinfo' -printf '%f\n' | LC_ALL=C sort) \
    <(cut -c67- "$rebuilt/SHA256SUMS" | LC_ALL=C sort))
ours=$(grep -x 'delay-[0-9].*\.buildinfo' <<<"$records")

for i in "${!dirs[@]}"; do
    dir=${dirs[i]}
    texts=$work/texts/$i
    # What the list names, each name once and in the folder itself.
    if ! cmp -s "$dir/SHA256SUMS" <(valid_sums "$dir"); then
        bad "$dir" "BAD: SHA256SUMS holds lines that name no file of the folder once: $(shown "$(grep -vxFf <(valid_sums "$dir") \
            "$dir/SHA256SUMS" | head -n 1)")"
    fi
    listed=$(valid_sums "$dir" | cut -c67-)
    declare -A vouched=([SHA256SUMS]=1 [SHA256SUMS.asc]=1)
    for name in $listed $records; do vouched[$name]=1; done
    # Every entry of the folder accounted for, whatever its name or depth:
    # a file that the release vouches for, and nothing but files.
    while IFS= read -r -d '' entry; do
        name=${entry#"$dir"/}
        if [[ -d $entry && ! -L $entry ]]; then
            [[ -z ${vouched[$name]:-} ]] || bad "$dir" "not a file: $(shown "$name")"
        elif [[ ! -f $entry || -L $entry ]]; then
            bad "$dir" "not a file: $(shown "$name")"
        elif [[ -z ${vouched[$name]:-} ]]; then
            bad "$dir" "not vouched for: $(shown "$name")"
        fi
    done < <(find "$dir" -mindepth 1 -print0 | LC_ALL=C sort -z)
    unset vouched

    # Each record's signature, where the release is signed.
    for name in $records; do
        [[ -f $work/verdicts/$i/$name ]] || continue
        verdict=$(<"$work/verdicts/$i/$name")
        if [[ $verdict == BAD:* ]]; then bad "$dir" "$verdict"; else good "$dir" "$verdict"; fi
    done
    # Each detached signature of a listed file, on that file.
    while read -r name; do
        if $signed && [[ $name == *.sig && -f $dir/$name && -f $dir/${name%.sig} ]]; then
            verdict=$(gpgv_verdict "$dir/$name" "$dir/${name%.sig}")
            if [[ $verdict == BAD:* ]]; then bad "$dir" "$verdict"; else good "$dir" "$verdict"; fi
        fi
    done <<<"$listed"
    if $signed; then
        # The record's keys are those of KEYRING; the certificate it names,
        # the one that signed every Authenticode signature (each kind's check).
        certificate=-
        if [[ -f $texts/$ours ]]; then
            key=$(record_field "$texts/$ours" Signing-Key)
            grep -qxF -- "${key:-none}" <<<"$fingerprints" ||
                bad "$dir" "BAD: $ours names the signing key $(shown "${key:-none}"), not one of $keyring"
            certificate=$(record_field "$texts/$ours" Code-Signing-Certificate)
            [[ $certificate =~ ^[0-9A-F]{64}$ ]] || certificate=none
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
        if [[ ! -e $dir/$name && ! -L $dir/$name ]]; then
            if $complete; then bad "$dir" "MISSING: $name"; else good "$dir" "not downloaded: $name"; fi
        elif [[ ! -f $dir/$name || -L $dir/$name ]]; then
            continue
        elif [[ $(sha256sum <"$dir/$name" | cut -c1-64) != "$sum" ]]; then
            bad "$dir" "DIFFERENT: $name does not match SHA256SUMS"
        elif ! cmp -s "$dir/$name" "$rebuilt/$name"; then
            bad "$dir" "DIFFERENT: $name differs from the rebuilt one"
        else
            good "$dir" "identical: $name"
        fi
    done < <(valid_sums "$dir")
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
        said[$dir]+=$(diff "$dir/SHA256SUMS" "$rebuilt/SHA256SUMS" | grep '^[<>]' | sed 's/^/    /' | cat -v)$'\n' || true
    fi

    # Each record: what it says but the toolchain, against the rebuild's
    # (dpkg's but for their date and environment too, and for what they say
    # of the builder's machine, Build-Tainted-By: whether binfmt_misc runs
    # the architecture's programs, say, which is the verifier's machine's
    # as much as the release's; ours but for its sums,
    # which must be those of SHA256SUMS, the sums of what was not downloaded
    # not being the rebuild's); the toolchain, reported.
    for name in $records; do
        if [[ ! -e $dir/$name ]]; then
            if $complete; then bad "$dir" "MISSING: $name"; else good "$dir" "not downloaded: $name"; fi
            continue
        fi
        [[ -f $texts/$name ]] || continue
        changed=$(diff <(buildinfo_toolchain "$texts/$name") <(buildinfo_toolchain "$rebuilt/$name") | grep '^[<>]' |
            cat -v || true)
        if [[ -n $changed ]]; then
            said[$dir]+="  toolchain of $name: these differ from the record (< recorded, > here):"$'\n'
            said[$dir]+="    ${changed//$'\n'/$'\n'    }"$'\n'
        fi
        apart=(Installed-Build-Depends Build-Date Environment Build-Tainted-By)
        [[ $name != "$ours" ]] || apart=(Installed-Build-Depends Checksums-Sha256)
        if [[ $(record_without "${apart[@]}" <"$texts/$name") != \
            "$(record_text "$rebuilt/$name" | record_without "${apart[@]}")" ]]; then
            bad "$dir" "DIFFERENT: $name says other than the rebuilt one:"
            said[$dir]+=$(diff <(record_without "${apart[@]}" <"$texts/$name") \
                <(record_text "$rebuilt/$name" | record_without "${apart[@]}") | grep '^[<>]' | sed 's/^/    /' |
                cat -v)$'\n' || true
            continue
        fi
        # The sums that our record names: those of SHA256SUMS, to the letter.
        if [[ $name == "$ours" ]] && [[ $(sed -n '/^Checksums-Sha256:/,/^[^ ]/{/^ /p}' "$texts/$name" |
            awk '{ print $1 "  " $3 }') != "$(valid_sums "$dir")" ]] ||
            grep -q '[[:space:]]$' "$texts/$name"; then
            bad "$dir" "DIFFERENT: $name names other sums than SHA256SUMS"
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
