#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes throwaway keys to sign a release with, in FOLDER, which the caller
# removes (gpgconf --kill all first, with GNUPGHOME=FOLDER/gnupg): an
# OpenPGP key without a passphrase in the keyring FOLDER/gnupg, its
# certificate FOLDER/release.asc and fingerprint FOLDER/fingerprint; a
# code-signing authority FOLDER/ca.pem and a certificate that it issued,
# FOLDER/codesign.pem, with its key FOLDER/codesign.key. All are made as of
# 2020, so that they are older than any commit they sign; the certificates
# hold until 2045.
# Usage: make_signing_keys.sh FOLDER
set -euo pipefail
source "$(dirname "$0")/../../tools/common.sh"
(($# == 1)) || die 2 "usage: $0 FOLDER"
folder=$1
made=1577836800
export GNUPGHOME=$folder/gnupg
mkdir -p "$folder" && mkdir -m 0700 "$GNUPGHOME"
gpg --batch --quiet --faked-system-time "$made!" --pinentry-mode loopback --passphrase '' \
    --quick-generate-key 'delay test release <release@delay.invalid>' rsa2048 sign never 2>/dev/null
gpg --batch --with-colons --list-secret-keys | awk -F : '$1 == "fpr" { print $10; exit }' >"$folder/fingerprint"
gpg --batch --armor --export "$(cat "$folder/fingerprint")" >"$folder/release.asc"

# openssl signs with the clock of the time given (faketime's libfaketime).
at_made() { faketime -f "@$(date -u -d "@$made" '+%Y-%m-%d %H:%M:%S')" "$@"; }
days=$((25 * 365))
at_made openssl req -x509 -newkey rsa:2048 -nodes -keyout "$folder/ca.key" -out "$folder/ca.pem" -days "$days" \
    -subj '/CN=delay test code-signing authority' \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
at_made openssl req -newkey rsa:2048 -nodes -keyout "$folder/codesign.key" -out "$folder/codesign.csr" \
    -subj '/CN=delay test release' 2>/dev/null
printf '%s\n' basicConstraints=CA:FALSE keyUsage=critical,digitalSignature extendedKeyUsage=codeSigning \
    subjectKeyIdentifier=hash authorityKeyIdentifier=keyid >"$folder/codesign.ext"
at_made openssl x509 -req -in "$folder/codesign.csr" -CA "$folder/ca.pem" -CAkey "$folder/ca.key" -set_serial 1 \
    -days "$days" -extfile "$folder/codesign.ext" -out "$folder/codesign.pem" 2>/dev/null
rm "$folder/ca.key" "$folder/codesign.csr" "$folder/codesign.ext"
