# SPDX-License-Identifier: MIT
# The release's certificates as each user's tool reads them, and the tools
# that check with them. Uses die (die.sh); signed_release_keys, for the
# checks, uses skip (checks.sh) and release_signing_key (record.sh).
# shellcheck shell=bash

# openpgp_keyring CERTIFICATE KEYRING: KEYRING, the OpenPGP CERTIFICATE,
# armoured or binary, as gpgv reads a keyring: binary.
openpgp_keyring() {
    if grep -q '^-----BEGIN PGP PUBLIC KEY BLOCK-----' "$1"; then
        gpg --batch --yes --dearmor --output "$2" "$1"
    else
        cp "$1" "$2"
    fi
}

# armoured_certificate CERTIFICATE: the OpenPGP CERTIFICATE, armoured or
# binary, armoured, as rpm --import reads it.
armoured_certificate() {
    if grep -q '^-----BEGIN PGP PUBLIC KEY BLOCK-----' "$1"; then
        cat "$1"
    else
        gpg --batch --enarmor <"$1" | sed 's/ARMORED FILE/PUBLIC KEY BLOCK/; /^Comment: /d'
    fi
}

# need_to_verify TOOL PACKAGE...: where a TOOL is missing, a verification
# cannot be made, which fails, naming it and its Debian PACKAGE.
need_to_verify() {
    while (($#)); do
        command -v "$1" >/dev/null || die 1 "$1 is missing, which checks the signatures (install $2)"
        shift 2
    done
}

# signed_release_keys DIST VERSION KEYRING: where the release in DIST is
# signed, writes KEYRING, the binary keyring of its OpenPGP certificate,
# DELAY_RELEASE_CERTIFICATE, which the test command hands its checks with
# the code-signing authority, DELAY_RELEASE_CA; skips, saying why, where
# they are not given; returns 1 where it is unsigned.
signed_release_keys() {
    [[ -n $(release_signing_key "$1" "$2") ]] || return 1
    [[ -f ${DELAY_RELEASE_CERTIFICATE:-} && -f ${DELAY_RELEASE_CA:-} ]] ||
        skip "$1 is signed, but no DELAY_RELEASE_CERTIFICATE and DELAY_RELEASE_CA name its certificate and authority"
    openpgp_keyring "$DELAY_RELEASE_CERTIFICATE" "$3"
}
