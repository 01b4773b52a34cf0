#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# No secret is shown. With the code-signing key in a SoftHSM2 token of
# tests/release/make_signing_keys.sh, whose PIN is a random marker,
# tools/lib/signing.sh signs a file with the PIN right (in the URI's
# pin-value, or in DELAY_CODESIGN_PIN_FILE) and fails with a wrong one in
# one line that names it, and tools/build-release.sh refuses a wrong PIN
# in one line before building anything (a stand-in for cmake first on the
# PATH fails, so that a build started ends at once). Stand-ins ahead of
# the PATH record the arguments of every tool that signs or fills the
# token, the token's set-up included, and then run it: the marker (a wrong
# PIN holds it too) is on none of their command lines and in no output.
# Then, where DELAY_RELEASE_PIN_FILE names the marker of the token that
# signed the test command's release, it is in no file under the build
# folder of CHECKOUT, its logs build/dist-build/logs among them.
# Usage: check_secrets.sh CHECKOUT
set -euo pipefail
checkout=$(git -C "$1" rev-parse --show-toplevel)
source "$(dirname "$0")/../../tools/lib/die.sh"
source "$(dirname "$0")/../../tools/lib/checks.sh"
source "$(dirname "$0")/../../tools/lib/signing.sh"
need "install softhsm2, gnutls-bin, libengine-pkcs11-openssl, osslsigncode, gnupg, openssl" \
    softhsm2-util p11tool osslsigncode gpg openssl
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1

# The stand-ins, each recording its name and arguments in work/record, then
# running the tool itself.
record=$work/record
mkdir "$work/bin" "$work/cmake"
for tool in osslsigncode gpg gpgv gpgsm gpg-agent openssl rpmsign debsign p11tool softhsm2-util pkcs11-tool; do
    command -v "$tool" >/dev/null || continue
    printf '#!/bin/sh\nprintf "%%s\\n" "%s $*" >>"%s"\nPATH="%s" exec %s "$@"\n' "$tool" "$record" "$PATH" "$tool" \
        >"$work/bin/$tool"
    chmod +x "$work/bin/$tool"
done
printf '#!/bin/sh\necho "cmake $*" >>"%s"\nexit 1\n' "$record" >"$work/cmake/cmake"
chmod +x "$work/cmake/cmake"
export PATH=$work/bin:$PATH

bash "$(dirname "$0")/make_signing_keys.sh" "$work/keys" >/dev/null 2>&1
end() {
    GNUPGHOME=$work/keys/gnupg gpgconf --kill all 2>/dev/null || true
    rm -rf "$work"
}
trap end EXIT
pin=$work/keys/pin
# A wrong PIN: the marker and more.
{ cat "$pin" && echo wrong; } | tr -d '\n' >"$work/wrong-pin"
uri=$(cat "$work/keys/codesign.uri")
export SOFTHSM2_CONF=$work/keys/softhsm2.conf DELAY_PKCS11_MODULE
DELAY_PKCS11_MODULE=$(cat "$work/keys/module")
printf 'Write-Output 0\r\n' >"$work/file.ps1"
git clone -q "$checkout" "$work/tree"
refused="DELAY_CODESIGN_KEY: $uri cannot be opened: its token refuses the PIN"

# case | where the PIN is given: in the URI, or in a file | its file | what
# runs: tools/lib/signing.sh's function, or build-release | status | the last line of
# standard error, where it fails
cases=(
    "signing, the PIN in the URI|uri|$pin|authenticode_sign|0|"
    "signing, the PIN in a file|file|$pin|authenticode_sign|0|"
    "signing a signature file, the PIN in a file|file|$pin|authenticode_signature|0|"
    "signing, a wrong PIN in the URI|uri|$work/wrong-pin|authenticode_sign|1|signing: $refused"
    "signing, a wrong PIN in a file|file|$work/wrong-pin|authenticode_sign|1|signing: $refused"
    "build-release, a wrong PIN in the URI|uri|$work/wrong-pin|build-release|2|build-release: $refused"
    "build-release, a wrong PIN in a file|file|$work/wrong-pin|build-release|2|build-release: $refused"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r name given pin_file command want_status want <<<"$entry"
    cp "$work/file.ps1" "$work/signed.ps1"
    rm -f "$work/signed.p7s"
    : >"$work/record-before"
    status=0
    (
        export DELAY_CODESIGN_CERT=$work/keys/codesign.pem
        if [[ $given == uri ]]; then
            # The PIN percent-encoded, as RFC 7512 allows, by the shell
            # alone.
            value=$(<"$pin_file") encoded=
            for ((i = 0; i < ${#value}; i++)); do
                printf -v encoded '%s%%%02x' "$encoded" "'${value:i:1}"
            done
            export DELAY_CODESIGN_KEY="$uri;pin-value=$encoded"
        else
            export DELAY_CODESIGN_KEY=$uri DELAY_CODESIGN_PIN_FILE=$pin_file
        fi
        case $command in
        build-release)
            export GNUPGHOME=$work/keys/gnupg DELAY_SIGNING_KEY
            DELAY_SIGNING_KEY=$(cat "$work/keys/fingerprint")
            cd "$work/tree" && PATH=$work/cmake:$PATH bash tools/build-release.sh
            ;;
        authenticode_sign) authenticode_sign "$work/signed.ps1" - ;;
        *) authenticode_signature "$work/signed.ps1" - "$work/signed.p7s" ;;
        esac
    ) >"$work/out" 2>"$work/err" || status=$?
    echo "$name: status $status"
    ((status == want_status)) || fail "$name: status $status, not $want_status"
    if grep -qF -f "$pin" "$work/out" "$work/err"; then
        fail "$name: its output shows the PIN"
    else
        sed 's/^/  stderr: /' "$work/err" | tail -n 1
    fi
    if ((want_status)); then
        [[ $(tail -n 1 "$work/err") == "$want" ]] || fail "$name: its last line is not: $want"
        ! grep -q '^cmake ' "$record" 2>/dev/null || fail "$name: the build was started"
    elif [[ $command == authenticode_sign ]]; then
        osslsigncode verify -CAfile "$work/keys/ca.pem" -in "$work/signed.ps1" >/dev/null 2>&1 ||
            fail "$name: $work/signed.ps1 carries no good signature"
    else
        [[ -s $work/signed.p7s ]] || fail "$name: no signature file written"
    fi
done

# Every tool ran through its stand-in: the record shows the token filled,
# the signatures made, the keys tried.
for tool in p11tool osslsigncode gpg openssl; do
    count=$(grep -c "^$tool " "$record") || true
    ((count > 0)) || fail "no $tool recorded: the stand-ins saw nothing"
    echo "$tool: $count command lines recorded"
done
leaked=$(grep -F -f "$pin" "$record" | cut -d ' ' -f 1 | sort -u | paste -sd ' ') || true
[[ -z $leaked ]] || fail "the PIN is on command lines of $leaked"

# The test command's release: the marker of its token in no file of the
# build folder. The checks that run beside this one make and remove files
# there: one gone while it was read is no failure.
build=$checkout/build
if [[ -s ${DELAY_RELEASE_PIN_FILE:-} ]]; then
    [[ -n $(find "$build/dist-build/logs" -name '*.zip.log' 2>/dev/null) ]] ||
        fail "$build/dist-build/logs holds no log of a .zip's build"
    echo "searching $(find "$build" -type f 2>/dev/null | wc -l) files under $build"
    status=0
    found=$(grep -rlF -f "$DELAY_RELEASE_PIN_FILE" "$build" 2>"$work/grep-errors") || status=$?
    if ((status == 0)); then
        fail "the PIN of the release's token is in: ${found//$'\n'/ }"
    elif grep -v 'No such file or directory$' "$work/grep-errors"; then
        fail "$build could not be searched throughout"
    else
        echo "the PIN of the release's token is in no file under $build" \
            "($(wc -l <"$work/grep-errors") removed while it was searched)"
    fi
else
    not_run+=("no DELAY_RELEASE_PIN_FILE names the PIN of the release's token: $build was not searched")
fi
end_check "the PIN is on no command line, in no output, and in no file of the build"
