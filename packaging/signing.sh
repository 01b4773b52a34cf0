#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Signs a file of the release, as the environment that tools/build-release.sh
# hands its kinds says (tools/common.sh, the kinds' contract):
#   DELAY_SIGNING_KEY    the fingerprint of an OpenPGP key in GNUPGHOME's keyring
#   DELAY_CODESIGN_CERT  the code-signing certificate, with its chain, PEM
#   DELAY_CODESIGN_KEY   its private key: a PEM file, or a PKCS#11 URI (a
#                        token's, through DELAY_PKCS11_MODULE where set)
#   DELAY_SIGNED         in place of the keys: a release folder, whose
#                        signatures are pasted onto the rebuilt files, so
#                        that a rebuild without our keys gives the same
#                        bytes; where the folder lacks a file, its rebuild
#                        stays unsigned
# With none of them set, each command leaves the file unsigned. Every
# signature is made at SOURCE_DATE_EPOCH: the same bytes signed twice with
# the same key give the same signature.
#   signing.sh detached FILE [armor]    writes FILE's detached OpenPGP
#                                       signature, FILE.sig (FILE.asc armoured)
#   signing.sh clearsign FILE           clearsigns the text FILE in place
#   signing.sh authenticode FILE PUBLISHED
#                                       signs the Windows program or package FILE
#                                       in place; pasting, takes the signature
#                                       of PUBLISHED, the release's copy of FILE
#   signing.sh authenticode-verify CA FILE [CERTIFICATE]
#                                       verifies FILE's Authenticode signature
#                                       against the authority CA, at the time
#                                       it was made, by the certificate of
#                                       SHA-256 fingerprint CERTIFICATE where
#                                       given, and says where that has expired
set -euo pipefail
source "$(dirname "$0")/../tools/common.sh"
usage="usage: $0 detached FILE [armor] | clearsign FILE | authenticode FILE PUBLISHED | authenticode-verify CA FILE [CERTIFICATE]"

# gpg, with the key and the clock of the release, and its own words on
# standard error only where it fails.
openpgp() {
    local status=0
    gpg --batch --no-tty --quiet --local-user "$DELAY_SIGNING_KEY!" --faked-system-time "$SOURCE_DATE_EPOCH!" \
        --digest-algo SHA256 "$@" 2>"$log" || status=$?
    ((status == 0)) || cat "$log" >&2
    return "$status"
}

# osslsigncode's own output says what it did on success too: kept for a
# failure.
authenticode() {
    local status=0
    osslsigncode "$@" >"$log" 2>&1 || status=$?
    ((status == 0)) || cat "$log" >&2
    return "$status"
}

log=$(mktemp)
trap 'rm -f "$log"' EXIT
case ${1:-} in
detached)
    [[ -n ${2:-} ]] || die 2 "$usage"
    file=$2
    if [[ -n ${DELAY_SIGNED:-} ]]; then
        for signature in "$file.sig" "$file.asc"; do
            published=$DELAY_SIGNED/${signature##*/}
            [[ ! -f $published ]] || cp "$published" "$signature"
        done
    elif [[ -n ${DELAY_SIGNING_KEY:-} ]]; then
        if [[ ${3:-} == armor ]]; then
            openpgp --armor --detach-sign --output "$file.asc" "$file"
        else
            openpgp --detach-sign --output "$file.sig" "$file"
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
        # No time-stamping authority answers offline: the signing time is
        # the commit's, and the signature holds while the certificate does.
        # A key in a token is reached through p11-kit's proxy, which loads
        # every PKCS#11 module that the system registers, unless
        # DELAY_PKCS11_MODULE names the token's own.
        key=()
        [[ $DELAY_CODESIGN_KEY != pkcs11:* ]] ||
            key=(-pkcs11module "${DELAY_PKCS11_MODULE:-$(pkg-config --variable=proxy_module p11-kit-1 2>/dev/null ||
                echo /usr/lib/"$(dpkg-architecture -qDEB_HOST_MULTIARCH)"/p11-kit-proxy.so)}")
        authenticode sign -h sha256 -certs "$DELAY_CODESIGN_CERT" -key "$DELAY_CODESIGN_KEY" "${key[@]}" \
            -n delay -time "$SOURCE_DATE_EPOCH" \
            -in "$file" -out "$file.signed"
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
        echo "${file##*/}: its certificate expired $expired: Windows no longer trusts the file"
    fi
    ;;
*) die 2 "$usage" ;;
esac
