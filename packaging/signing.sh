#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Signs a file of the release, as the environment that tools/build-release.sh
# hands its kinds says (tools/lib/kind.sh, the kinds' contract):
#   DELAY_SIGNING_KEY    the fingerprint of an OpenPGP key in GNUPGHOME's keyring
#   DELAY_CODESIGN_CERT  the code-signing certificate, with its chain, PEM
#   DELAY_CODESIGN_KEY   its private key: a PEM file without a passphrase,
#                        or a PKCS#11 URI (a token's, through
#                        DELAY_PKCS11_MODULE where set), its PIN in its
#                        pin-value (RFC 7512) or in the file
#   DELAY_CODESIGN_PIN_FILE
#                        where set, which holds the PIN alone
#   DELAY_SIGNED         in place of the keys: a release folder, whose
#                        signatures are pasted onto the rebuilt files, so
#                        that a rebuild without our keys gives the same
#                        bytes; where the folder lacks a file, its rebuild
#                        stays unsigned
# With none of them set, each command leaves the file unsigned. Every
# signature is dated when it is made, so that any valid key signs, however
# much younger than the commit: a rebuild gives the same bytes by pasting.
# The PIN is on no command line and in no message: osslsigncode reads it
# from a pipe (-readpass), and is given the URI without it.
#   signing.sh detached FILE [armor]    writes FILE's detached OpenPGP
#                                       signature, FILE.sig (FILE.asc armoured)
#   signing.sh clearsign FILE           clearsigns the text FILE in place
#   signing.sh authenticode FILE PUBLISHED
#                                       signs the Windows program or package FILE
#                                       in place; pasting, takes the signature
#                                       of PUBLISHED, the release's copy of FILE
#   signing.sh authenticode-signature FILE PUBLISHED SIGNATURE
#                                       writes SIGNATURE, the Authenticode
#                                       signature of the Windows program FILE
#                                       (PKCS#7, DER, as extract-signature
#                                       writes it), which packaging/zip/pack.cmake
#                                       attaches; pasting, PUBLISHED's
#   signing.sh authenticode-verify CA FILE [CERTIFICATE]
#                                       verifies FILE's Authenticode signature
#                                       against the authority CA, at the time
#                                       it was made, by the certificate of
#                                       SHA-256 fingerprint CERTIFICATE where
#                                       given, and says where that has expired
set -euo pipefail
source "$(dirname "$0")/../tools/lib/die.sh"
usage="usage: $0 detached FILE [armor] | clearsign FILE | authenticode FILE PUBLISHED"
usage+=" | authenticode-signature FILE PUBLISHED SIGNATURE | authenticode-verify CA FILE [CERTIFICATE]"

# gpg, with the key of the release, asking for no passphrase, and its own
# words on standard error only where it fails.
openpgp() {
    local status=0
    gpg --batch --no-tty --quiet --pinentry-mode error --local-user "$DELAY_SIGNING_KEY!" \
        --digest-algo SHA256 "$@" 2>"$log" || status=$?
    ((status == 0)) || cat "$log" >&2
    return "$status"
}

# osslsigncode's own output says what it did on success too: kept for a
# failure, where the PIN, were it in it, is masked.
pin=
authenticode() {
    local status=0 said
    osslsigncode "$@" >"$log" 2>&1 || status=$?
    if ((status)); then
        said=$(<"$log")
        [[ -z $pin ]] || said=${said//"$pin"/(the PIN)}
        printf '%s\n' "$said" >&2
    fi
    return "$status"
}

# without_pin ATTRIBUTES SEPARATOR: the attributes of a part of a PKCS#11
# URI (RFC 7512), separated by SEPARATOR, in kept, without pin-value, whose
# value, percent-decoded, goes to pin.
without_pin() {
    local rest=$1 attribute
    kept=
    while [[ -n $rest ]]; do
        attribute=${rest%%"$2"*}
        if [[ $rest == *"$2"* ]]; then rest=${rest#*"$2"}; else rest=; fi
        if [[ $attribute == pin-value=* ]]; then
            attribute=${attribute#pin-value=}
            printf -v pin '%b' "${attribute//%/\\x}"
        else
            kept+=${kept:+$2}$attribute
        fi
    done
}

# codesign IN OUT: OUT, IN with an Authenticode signature by the release's
# certificate and key. No time-stamping authority answers offline: the
# signature holds while the certificate does. A key in a token is reached
# through p11-kit's proxy, which loads every PKCS#11 module that the system
# registers, unless DELAY_PKCS11_MODULE names the token's own; a failure
# ends in one line that names its reason.
codesign() {
    local key=$DELAY_CODESIGN_KEY module=() given reason
    if [[ $key == pkcs11:* ]]; then
        key=${key#pkcs11:}
        given=${key#*\?}
        [[ $key == *\?* ]] || given=
        without_pin "${key%%\?*}" ';'
        key=pkcs11:$kept
        without_pin "$given" '&'
        [[ -z $kept ]] || key+="?$kept"
        if [[ -n ${DELAY_CODESIGN_PIN_FILE:-} ]]; then
            [[ -z $pin ]] || die 2 "signing: DELAY_CODESIGN_KEY: $key: its pin-value, and DELAY_CODESIGN_PIN_FILE: give the PIN once"
            [[ -r $DELAY_CODESIGN_PIN_FILE ]] || die 2 "signing: DELAY_CODESIGN_PIN_FILE: $DELAY_CODESIGN_PIN_FILE cannot be read"
            pin=$(<"$DELAY_CODESIGN_PIN_FILE")
        fi
        [[ -n $pin ]] || die 2 "signing: DELAY_CODESIGN_KEY: $key: no PIN, in its pin-value or DELAY_CODESIGN_PIN_FILE"
        module=(-pkcs11module "${DELAY_PKCS11_MODULE:-$(pkg-config --variable=proxy_module p11-kit-1 2>/dev/null ||
            echo /usr/lib/"$(dpkg-architecture -qDEB_HOST_MULTIARCH)"/p11-kit-proxy.so)}" -readpass /dev/fd/3)
    fi
    authenticode sign -h sha256 -certs "$DELAY_CODESIGN_CERT" -key "$key" "${module[@]}" -n delay \
        -in "$1" -out "$2" 3< <(printf '%s' "$pin") && return
    if grep -q 'PIN incorrect\|PIN_INCORRECT\|PIN locked\|PIN_LOCKED\|Login failed' "$log"; then
        reason="cannot be opened: its token refuses the PIN"
    elif grep -q 'X509_check_private_key' "$log"; then
        reason="is not the private key of $DELAY_CODESIGN_CERT"
    elif grep -q 'No matching initialized token\|object not found\|No tokens found' "$log"; then
        reason="is in no token"
    else
        reason="cannot sign: $(grep -v '^$' "$log" | tail -n 1)"
        [[ -z $pin ]] || reason=${reason//"$pin"/(the PIN)}
    fi
    die 1 "signing: DELAY_CODESIGN_KEY: $key $reason"
}

log=$(mktemp)
trap 'rm -f "$log"' EXIT
case ${1:-} in
detached)
    [[ -n ${2:-} ]] || die 2 "$usage"
    file=$2
    # The one signature that would be made, never another file beside it.
    signature=$file.sig
    [[ ${3:-} != armor ]] || signature=$file.asc
    if [[ -n ${DELAY_SIGNED:-} ]]; then
        published=$DELAY_SIGNED/${signature##*/}
        [[ ! -f $published ]] || cp "$published" "$signature"
    elif [[ -n ${DELAY_SIGNING_KEY:-} ]]; then
        if [[ ${3:-} == armor ]]; then
            openpgp --armor --detach-sign --output "$signature" "$file"
        else
            openpgp --detach-sign --output "$signature" "$file"
        fi
    fi
    ;;
authenticode)
    [[ -n ${3:-} ]] || die 2 "$usage"
    file=$2 published=$3
    if [[ -n ${DELAY_SIGNED:-} ]]; then
        # Nothing published to paste (a part of a release downloaded): the
        # file stays unsigned, and its download is "not downloaded".
        [[ -f $published ]] || exit 0
        authenticode extract-signature -in "$published" -out "$file.p7s"
        # Pasting is no check: attach-signature checks what it attaches
        # against the system's authorities, which know no private one nor an
        # expired certificate, says that it failed, and writes the file all
        # the same. Whether the signature is good is the verdict of the
        # users' tool (kind.sh verify), whether the rest is the same, of the
        # comparison with the published file.
        rm -f "$file.signed"
        osslsigncode attach-signature -sigin "$file.p7s" -in "$file" -out "$file.signed" >"$log" 2>&1 || true
        [[ -f $file.signed ]] || { cat "$log" >&2; die 1 "signing: the signature of $published could not be pasted onto $file"; }
        rm "$file.p7s"
        mv "$file.signed" "$file"
    elif [[ -n ${DELAY_CODESIGN_CERT:-} ]]; then
        codesign "$file" "$file.signed"
        mv "$file.signed" "$file"
    fi
    ;;
clearsign)
    [[ -n ${2:-} ]] || die 2 "$usage"
    file=$2
    if [[ -n ${DELAY_SIGNED:-} ]]; then
        # The published armour and signature around the rebuilt text,
        # dash-escaped as OpenPGP escapes it: the published file, where the
        # text is the same.
        published=$DELAY_SIGNED/${file##*/}
        [[ -f $published && $(head -n 1 "$published") == "-----BEGIN PGP SIGNED MESSAGE-----" ]] || exit 0
        { sed '/^$/q' "$published"; sed 's/^-/- -/' "$file"; sed -n '/^-----BEGIN PGP SIGNATURE-----$/,$p' "$published"; } \
            >"$file.signed"
        mv "$file.signed" "$file"
    elif [[ -n ${DELAY_SIGNING_KEY:-} ]]; then
        openpgp --clearsign --output "$file.signed" "$file"
        mv "$file.signed" "$file"
    fi
    ;;
authenticode-signature)
    [[ -n ${4:-} ]] || die 2 "$usage"
    file=$2 published=$3 signature=$4
    if [[ -n ${DELAY_SIGNED:-} ]]; then
        authenticode extract-signature -in "$published" -out "$signature"
    elif [[ -n ${DELAY_CODESIGN_CERT:-} ]]; then
        # Signed as a copy of the same kind (osslsigncode knows a script by
        # its name).
        codesign "$file" "$signature.${file##*.}"
        authenticode extract-signature -in "$signature.${file##*.}" -out "$signature"
        rm "$signature.${file##*.}"
    fi
    ;;
authenticode-verify)
    [[ -n ${3:-} ]] || die 2 "$usage"
    ca=$2 file=$3 signer=${4:--}
    # No time-stamping authority countersigns it: the time that the
    # signature says it was made at is the time its chain must have been
    # valid at, as Windows judges it while the certificate lasts.
    made=$(osslsigncode verify -in "$file" 2>/dev/null | sed -n 's/^[[:space:]]*Signing time: //p' | head -n 1) || true
    [[ -n $made ]] || die 1 "${file##*/}: no Authenticode signature with a signing time"
    at=$(date -u -d "$made" +%s)
    osslsigncode verify -CAfile "$ca" -time "$at" -in "$file" >"$log" 2>&1 ||
        die 1 "${file##*/}: no good Authenticode signature by $ca: $(grep -m 1 -i 'error\|fail' "$log")"
    osslsigncode extract-signature -in "$file" -out "$log.p7s" >/dev/null
    certificate=$(openssl pkcs7 -inform DER -print_certs -in "$log.p7s" | openssl x509 -noout -fingerprint -sha256 |
        sed 's/^.*=//; s/://g')
    rm "$log.p7s"
    [[ $signer == - || $signer == "$certificate" ]] ||
        die 1 "${file##*/}: signed by the certificate $certificate, not $signer, which the record names"
    echo "${file##*/}: a good Authenticode signature by $ca, made $made"
    expired=$(osslsigncode verify -in "$file" 2>/dev/null | sed -n 's/^[[:space:]]*notAfter : //p' | head -n 1) || true
    if [[ -n $expired ]] && (($(date -u -d "$expired" +%s) < $(date +%s))); then
        echo "note: ${file##*/}: its certificate expired $expired: Windows no longer trusts the file"
    fi
    ;;
*) die 2 "$usage" ;;
esac
