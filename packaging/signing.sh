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
#                        that a rebuild without our keys gives the same bytes;
#                        DELAY_SIGNED_CA, the authority that the pasted
#                        Authenticode signatures must then verify against
# With none of them set, each command leaves the file unsigned. Every
# signature is made at SOURCE_DATE_EPOCH: the same bytes signed twice with
# the same key give the same signature.
#   signing.sh detached FILE [armor]    writes FILE's detached OpenPGP
#                                       signature, FILE.sig (FILE.asc armoured)
#   signing.sh authenticode FILE PUBLISHED
#                                       signs the Windows program or package FILE
#                                       in place; pasting, takes the signature
#                                       of PUBLISHED, the release's copy of FILE
#   signing.sh authenticode-verify CA FILE
#                                       verifies FILE's Authenticode signature
#                                       against the authority CA
set -euo pipefail
source "$(dirname "$0")/../tools/common.sh"
usage="usage: $0 detached FILE [armor] | authenticode FILE PUBLISHED | authenticode-verify CA FILE"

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
        authenticode extract-signature -in "$published" -out "$file.p7s"
        # attach-signature checks the pasted signature against the authority
        # DELAY_SIGNED_CA; without one, against the system's, which know no
        # private one: it says it failed, but writes the file all the same,
        # which the comparison with the published one then judges.
        if [[ -n ${DELAY_SIGNED_CA:-} ]]; then
            authenticode attach-signature -sigin "$file.p7s" -CAfile "$DELAY_SIGNED_CA" -in "$file" -out "$file.signed" ||
                die 1 "signing: the signature of $published is not a good one of $file by $DELAY_SIGNED_CA"
        else
            osslsigncode attach-signature -sigin "$file.p7s" -in "$file" -out "$file.signed" >/dev/null 2>&1 || true
            [[ -f $file.signed ]] || die 1 "signing: the signature of $published could not be pasted onto $file"
        fi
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
authenticode-verify)
    [[ -n ${3:-} ]] || die 2 "$usage"
    osslsigncode verify -CAfile "$2" -in "$3"
    ;;
*) die 2 "$usage" ;;
esac
