#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes throwaway keys to sign a release with, in FOLDER, which the caller
# removes (gpgconf --kill all first, with GNUPGHOME=FOLDER/gnupg): an
# OpenPGP key without a passphrase in the keyring FOLDER/gnupg, its
# certificate FOLDER/release.asc and fingerprint FOLDER/fingerprint; a
# code-signing authority FOLDER/ca.pem and a certificate that it issued,
# FOLDER/codesign.pem, whose key is in a SoftHSM2 token of its own
# (SOFTHSM2_CONF=FOLDER/softhsm2.conf, its module FOLDER/module), named by
# the PKCS#11 URI FOLDER/codesign.uri, which opens with the PIN in
# FOLDER/pin: a random marker, which no command line, output or other file
# may show (tests/release/check_secrets.sh looks for it); the token's
# security officer's PIN is another, forgotten. Neither PIN is on a command
# line here either: p11tool reads them from its environment. The key's PEM
# file is not kept. All are made as of 2020; the certificates hold until
# 2045.
# Usage: make_signing_keys.sh FOLDER
set -euo pipefail
source "$(dirname "$0")/../../tools/lib/die.sh"
source "$(dirname "$0")/../../tools/lib/checks.sh"
(($# == 1)) || die 2 "usage: $0 FOLDER"
folder=$1
need "install gnupg, openssl, faketime, softhsm2, gnutls-bin" gpg openssl faketime softhsm2-util p11tool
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

# The token, in a folder of its own.
mkdir -m 0700 "$folder/tokens"
printf '%s\n' "directories.tokendir = $folder/tokens" 'objectstore.backend = file' 'log.level = ERROR' \
    >"$folder/softhsm2.conf"
export SOFTHSM2_CONF=$folder/softhsm2.conf
# The module, by either of its paths.
module=$(dpkg -L libsofthsm2 2>/dev/null | grep '/libsofthsm2\.so$') ||
    die 1 "make_signing_keys: libsofthsm2 holds no libsofthsm2.so"
module=${module%%$'\n'*}
echo "$module" >"$folder/module"
marker() { echo "delay-pin-$(od -An -tx1 -N12 /dev/urandom | tr -d ' \n')"; }
(umask 077 && marker >"$folder/pin")
label=delay-test-release
GNUTLS_SO_PIN=$(marker) GNUTLS_PIN=$(<"$folder/pin") bash -c '
    p11tool --provider "$1" --initialize --label "$2" "pkcs11:token=" &&
        p11tool --provider "$1" --initialize-pin "pkcs11:token=$2" &&
        p11tool --provider "$1" --login --write --mark-private --label codesign --id 01 \
            --load-privkey "$3" "pkcs11:token=$2"' make_signing_keys "$module" "$label" "$folder/codesign.key" \
    </dev/null >"$folder/p11tool.log" 2>&1 || { cat "$folder/p11tool.log" >&2 && exit 1; }
rm "$folder/p11tool.log"
rm "$folder/codesign.key"
echo "pkcs11:token=$label;object=codesign;type=private" >"$folder/codesign.uri"
