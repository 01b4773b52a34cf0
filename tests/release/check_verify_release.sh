#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# tools/verify-release.sh on copies of the release DIST as a user may be
# handed them. One run, and so one rebuild, over the genuine release and a
# table of copies each changed one way (a file it does not list, a record
# or a signature changed, a file changed with SHA256SUMS written to match),
# each of which must be named by the line the table gives; a second over
# two parts of it, one Windows program's archive and, alone, the Windows
# Installer package of another, as a user downloads them,
# which verify, the rest "not downloaded"; a third demanding every file
# (--complete) of one of them. The second runs as an ordinary user, from a
# checkout of theirs, where the check runs as root. A signed release's copies are verified with
# its certificate and authority; an unsigned one's with neither, and the
# cases of signatures left out. Last, an Authenticode signature made while
# its certificate was valid verifies once it has expired, saying so.
# Usage: check_verify_release.sh DIST BUILD VERSION
# BUILD holds the facts of every kind's files, as the release's build
# handed them down (BUILD/facts/KIND.tsv).
set -euo pipefail
dist=$(realpath "$1") build=$(realpath "$2") version=$3
here=$(cd "$(dirname "$0")" && pwd)
verify=$here/../../tools/verify-release.sh
source "$here/../../tools/lib/die.sh"
source "$here/../../tools/lib/checks.sh"
source "$here/../../tools/lib/user.sh"
source "$here/../../tools/lib/facts.sh"
source "$here/../../tools/lib/record.sh"
source "$here/../../tools/lib/certificates.sh"
source "$here/../../tools/lib/signing.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[[ ! -e $dist/NOT-A-RELEASE ]] ||
    skip "$dist is not a release, which verify-release refuses: $(cat "$dist/NOT-A-RELEASE")"
keys=()
signed=false
keyring=$work/release.gpg
if signed_release_keys "$dist" "$version" "$keyring"; then
    keys=(--keyring "$DELAY_RELEASE_CERTIFICATE" --ca "$DELAY_RELEASE_CA")
    signed=true
fi
record=delay-$version.buildinfo
listed=$(cut -c67- "$dist/SHA256SUMS")
last=${listed##*$'\n'}
# A file of each kind the cases need, whatever the table makes.
first() { grep -m 1 "$1" <<<"$2" || true; }
dpkg_record=$(find "$dist" -maxdepth 1 -name '*.buildinfo' ! -name "$record" -printf '%f\n' | LC_ALL=C sort | head -n 1)
detached=$(first '\.sig$' "$listed")
# kind_files KIND COLUMN...: the columns of each file of KIND, as the
# release's build handed them down; nothing where it makes none.
kind_files() {
    [[ ! -f $build/facts/$1.tsv ]] || facts "$build/facts/$1.tsv" "${@:2}"
}

# Each change, on a copy of the release.
# shellcheck disable=SC2086 # names, one a line, none with a space
resummed() { (cd "$1" && sha256sum -- $listed >SHA256SUMS); }
genuine() { :; }
changed_file() { tampered "$dist/$last" "$1/$last" && resummed "$1"; }
# The first package of those that carry their signature inside, changed.
inner=$(kind_files rpm job | head -n 1)
inner_authenticode=$(kind_files msi job | head -n 1)
changed_inner() { tampered "$dist/$inner" "$1/$inner" && resummed "$1"; }
changed_authenticode() { tampered "$dist/$inner_authenticode" "$1/$inner_authenticode" && resummed "$1"; }
setup=delay-$version-setup.exe
extra_installer() { cp "$dist/$last" "$1/$setup"; }
in_subfolder() { mkdir "$1/extra" && cp "$dist/$last" "$1/extra/"; }
dotfile() { echo 'run me' >"$1/.install.sh"; }
record_key() { sed -i 's/^Signing-Key: .*/Signing-Key: 0000000000000000000000000000000000000000/' "$1/$record"; }
record_toolchain() { sed -i 's/^ cmake (= .*)/ cmake (= 0.0-recorded)/' "$1/$record"; }
record_unsigned() { sed -i 's/^Signed: yes$/Signed: no/' "$1/$record"; }
record_signed() { sed -i 's/^Signed: no$/Signed: yes/' "$1/$record"; }
dpkg_sum() { sed -i '/^Checksums-Sha256:/,/^[^ ]/s/^ [0-9a-f]\{8\}/ 00000000/' "$1/$dpkg_record"; }
dpkg_stripped() { record_text "$dist/$dpkg_record" >"$1/$dpkg_record"; }
no_signature() { rm "$1/SHA256SUMS.asc"; }
newline_name() { echo 'run me' >"$1/install.sh"$'\n'SHA256SUMS; }
linked_file() { ln -sf "$dist/$last" "$1/$last"; }
record_appended() { printf 'Commit: 0000000000000000000000000000000000000000\n' >>"$1/$record"; }
dpkg_other() {
    local other
    other=$(find "$dist" -maxdepth 1 -name '*.buildinfo' ! -name "$record" ! -name "$dpkg_record" -printf '%f\n' | head -n 1)
    cp "$dist/$other" "$1/$dpkg_record"
}
extra_signature() { cp "$dist/$dpkg_record" "$1/SHA256SUMS.sig"; }
outside_name() { echo "$(sha256sum </etc/hostname | cut -c1-64)  ../../../../../../../../etc/hostname" >>"$1/SHA256SUMS"; }
swapped_signature() {
    local other
    other=$(grep '\.sig$' <<<"$listed" | grep -vx "$detached" | head -n 1)
    cp "$dist/$other" "$1/$detached" && resummed "$1"
}

# case | change | a line verify-release must print for it (a prefix)
cases=(
    "genuine|genuine|identical: $last"
    "a file changed, its sum too|changed_file|DIFFERENT: $last differs from the rebuilt one"
    "an extra installer|extra_installer|not vouched for: $setup"
    "a file in a subfolder|in_subfolder|not vouched for: extra/$last"
    "a dotfile|dotfile|not vouched for: .install.sh"
    "a name with a line end|newline_name|not vouched for: \$'install.sh\\nSHA256SUMS'"
    "a link for a listed file|linked_file|not a file: $last"
    "a signature beside the list|extra_signature|not vouched for: SHA256SUMS.sig"
    "a listed name outside the folder|outside_name|BAD: SHA256SUMS holds lines that name no file of the folder once"
)
if $signed; then
    cases+=(
        "SHA256SUMS written anew|changed_file|BAD: SHA256SUMS.asc is no good signature by"
        "no signature at all|no_signature|not signed by $DELAY_RELEASE_CERTIFICATE: no SHA256SUMS.asc"
        "the record's key|record_key|BAD: $record is no good signature by"
        "the record's toolchain|record_toolchain|BAD: $record is no good signature by"
        "the record says unsigned|record_unsigned|BAD: $record is no good signature by"
    )
    [[ -z $dpkg_record ]] || cases+=(
        "dpkg's record with another sum|dpkg_sum|BAD: $dpkg_record is no good signature by"
        "dpkg's record, its signature stripped|dpkg_stripped|BAD: $dpkg_record is no good signature by"
    )
    cases+=("text after the record's signature|record_appended|BAD: $record holds more than the text that its signature covers")
    [[ -z $dpkg_record ]] ||
        cases+=("another package's record of its build|dpkg_other|DIFFERENT: $dpkg_record says other than the rebuilt one:")
    [[ -z $inner ]] || cases+=("a package signed inside, changed|changed_inner|BAD: $inner:")
    [[ -z $inner_authenticode ]] ||
        cases+=("a Windows package, changed|changed_authenticode|BAD: $inner_authenticode:")
    [[ -z $detached ]] || cases+=("another file's signature|swapped_signature|BAD: $detached is no good signature by")
else
    cases+=(
        "the record's toolchain|record_toolchain|toolchain of $record: these differ from the record"
        "the record says signed|record_signed|DIFFERENT: $record says other than the rebuilt one:"
        "dpkg's record with another sum|dpkg_sum|DIFFERENT: $dpkg_record says other than the rebuilt one:"
    )
fi
folders=()
declare -A made=()
for entry in "${cases[@]}"; do
    IFS='|' read -r name change _ <<<"$entry"
    # One folder for each change, however many lines it is checked for.
    [[ -z ${made[$change]:-} ]] || continue
    folder=$work/${change//_/-}
    cp -r "$dist" "$folder"
    "$change" "$folder"
    made[$change]=$folder
    folders+=("$folder")
done

# section LOG FOLDER: what verify-release said of FOLDER.
section() {
    awk -v head="verify-release: $2" '$0 == head { on = 1; next } /^verify-release: / { on = 0 } on' "$1"
}
status=0
bash "$verify" "${keys[@]}" "${folders[@]}" >"$work/verify.log" 2>&1 || status=$?
cat "$work/verify.log"
((status == 1)) || fail "the changed copies were not rejected with status 1 (status $status)"
for entry in "${cases[@]}"; do
    IFS='|' read -r name change line <<<"$entry"
    said=$(section "$work/verify.log" "${made[$change]}")
    grep -qF -- "  $line" <<<"$said" || fail "$name: verify-release does not say: $line"
done
# The genuine release: every listed file identical, nothing bad.
said=$(section "$work/verify.log" "${made[genuine]}")
(($(grep -c '^  identical: ' <<<"$said") >= $(wc -l <<<"$listed") + 2)) ||
    fail "the genuine release: not every listed file, SHA256SUMS and the record found identical"
! grep -E '^  (BAD|DIFFERENT|MISSING|not)' <<<"$said" || fail "the genuine release: something found wrong"

# What a user downloads: one Windows program's archive, and, in a folder
# of its own, the Installer package of another program, whose archive no
# folder holds: the rebuild pastes the program's signature from the
# package alone.
part() {
    mkdir "$work/$1"
    cp "$dist/SHA256SUMS" "$dist/$record" "$dist/$2" "$work/$1/"
    [[ ! -f $dist/SHA256SUMS.asc ]] || cp "$dist/SHA256SUMS.asc" "$work/$1/"
}
zip=$(kind_files zip job | head -n 1)
lone_msi=$(kind_files msi job input | awk -v zip="$zip" '$2 != zip { print $1; exit }')
parts=()
[[ -z $zip ]] || { part one-zip "$zip" && parts+=("$work/one-zip"); }
[[ -z $lone_msi ]] || { part lone-msi "$lone_msi" && parts+=("$work/lone-msi"); }
if ((${#parts[@]} == 0)); then
    part one-file "$last"
    parts=("$work/one-file")
fi
# Verified as a user verifies it: run as root, by an ordinary user, from a
# checkout of theirs, with the keys and the download in their own folder.
user=$(ordinary_user)
as_user=() user_keys=("${keys[@]}") user_parts=("${parts[@]}") user_verify=$verify
if [[ -n $user ]]; then
    chmod 0755 "$work"
    mine=$work/mine
    mkdir -p "$mine/home" "$mine/keys"
    git clone -q "$here/../.." "$mine/delay"
    user_verify=$mine/delay/tools/verify-release.sh
    user_parts=()
    for folder in "${parts[@]}"; do
        cp -r "$folder" "$mine/"
        user_parts+=("$mine/${folder##*/}")
    done
    if $signed; then
        cp "$DELAY_RELEASE_CERTIFICATE" "$DELAY_RELEASE_CA" "$mine/keys/"
        user_keys=(--keyring "$mine/keys/${DELAY_RELEASE_CERTIFICATE##*/}" --ca "$mine/keys/${DELAY_RELEASE_CA##*/}")
    fi
    chown -R "$user:" "$mine"
    as_user=(runuser -u "$user" -- env HOME="$mine/home")
fi
status=0
"${as_user[@]}" bash "$user_verify" "${user_keys[@]}" "${user_parts[@]}" >"$work/parts.log" 2>&1 || status=$?
parts=("${user_parts[@]}")
cat "$work/parts.log"
((status == 0)) || fail "the parts of the release: status $status, not 0"
for folder in "${parts[@]}"; do
    said=$(section "$work/parts.log" "$folder")
    for file in "$folder"/*; do
        [[ ${file##*/} == SHA256SUMS* || ${file##*/} == "$record" ]] ||
            grep -qx "  identical: ${file##*/}" <<<"$said" || fail "$folder: ${file##*/} is not found identical"
    done
    (($(grep -c '^  not downloaded: ' <<<"$said") >= $(wc -l <<<"$listed") - 1)) ||
        fail "$folder: the files not downloaded are not each named"
done
status=0
bash "$verify" "${keys[@]}" --complete "${parts[0]}" >"$work/complete.log" 2>&1 || status=$?
((status == 1)) || fail "--complete: a part of the release is not refused (status $status)"
grep -q '^  MISSING: ' "$work/complete.log" || fail "--complete: no file is named missing"
grep -q '^  not downloaded: ' "$work/complete.log" && fail "--complete: a file is said to be not downloaded"

# An Authenticode signature made a day before its certificate expired,
# yesterday, checked as verify-release checks every one.
if $signed && [[ -n $zip ]]; then
    need "install faketime and osslsigncode" faketime osslsigncode
    then=$(($(date +%s) - 2 * 86400))
    at_then() { faketime -f "@$(date -u -d "@$1" '+%Y-%m-%d %H:%M:%S')" "${@:2}"; }
    at_then "$then" openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj '/CN=delay expired test' \
        -keyout "$work/short.key" -out "$work/short.pem" -addext extendedKeyUsage=codeSigning 2>/dev/null
    unzip -p "$dist/$zip" "${zip%.*}/delay.exe" >"$work/signed.exe"
    osslsigncode remove-signature -in "$work/signed.exe" -out "$work/unsigned.exe" >/dev/null
    at_then $((then + 3600)) osslsigncode sign -h sha256 -certs "$work/short.pem" -key "$work/short.key" \
        -in "$work/unsigned.exe" -out "$work/short.exe" >/dev/null
    signature_holds "a signature of a certificate that has expired since" "$work/short.exe" \
        authenticode_verify "$work/short.pem"
    authenticode_verify "$work/short.pem" "$work/short.exe" |
        grep -q 'expired .*: Windows no longer trusts the file$' || fail "the expired certificate is not said to have expired"
fi

((failures == 0))
