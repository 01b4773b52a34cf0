# SPDX-License-Identifier: MIT
# The one place that knows how a release is signed: what the variables that
# tools/build-release.sh hands the kinds that sign mean, whether a file is
# signed now, has the published signature pasted onto it, or stays
# unsigned, and how each signature is made, pasted and verified. Sourced
# by each kind's sign.sh, by build-release (the
# release's own files) and by what verifies Authenticode; sourcing it runs
# nothing. Uses die (die.sh). The variables:
#   DELAY_SIGNING_KEY    the fingerprint of an OpenPGP key in GNUPGHOME's keyring;
#                        a repository's indexes take several, separated by
#                        spaces (during a key's rotation), each signing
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
# With none of them set, each function leaves the file unsigned. Every
# signature is dated when it is made, so that any valid key signs, however
# much younger than the commit: a rebuild gives the same bytes by pasting.
# The PIN is on no command line and in no message: osslsigncode reads it
# from a pipe (-readpass), and is given the URI without it.
# Each function that signs, pastes or verifies runs in a subshell, as the
# script of its own that it once was: a failure ends it alone, one line on
# standard error, and it returns its status; the file that keeps a tool's
# words goes with it.
# shellcheck shell=bash

# The variables that hand a kind the release's keys (above), with gpg's
# home: only a kind's sign.sh reads them.
signing_variables=(DELAY_SIGNING_KEY DELAY_CODESIGN_CERT DELAY_CODESIGN_KEY DELAY_CODESIGN_PIN_FILE
    DELAY_PKCS11_MODULE GNUPGHOME)

# without_keys COMMAND...: runs the program COMMAND without them, as every
# step of a build that does not sign runs: a build's tests (Wine's, qemu's,
# dpkg's) never see a key, nor the PIN of a token.
without_keys() {
    env "${signing_variables[@]/#/--unset=}" "$@"
}

# How every gpg that signs is called, debsign's and rpmsign's too: asking
# for no passphrase, on a terminal or otherwise.
openpgp_options=(--batch --no-tty --pinentry-mode error)

# signing_way openpgp|authenticode: how this build signs the files that are
# signed so: paste (a rebuild, which takes the published signatures), sign
# (with the key handed over) or none.
signing_way() {
    if [[ -n ${DELAY_SIGNED:-} ]]; then
        echo paste
    elif [[ $1 == openpgp && -n ${DELAY_SIGNING_KEY:-} || $1 == authenticode && -n ${DELAY_CODESIGN_CERT:-} ]]; then
        echo sign
    else
        echo none
    fi
}

# published NAME: the release's copy of the file NAME, whose signatures a
# rebuild pastes, where it pastes and the folder holds it; else -.
published() {
    if [[ -n ${DELAY_SIGNED:-} && -f $DELAY_SIGNED/$1 ]]; then
        echo "$DELAY_SIGNED/$1"
    else
        echo -
    fi
}

# openpgp_key: the OpenPGP key that signs, as debsign and rpmsign are told
# it.
openpgp_key() {
    echo "$DELAY_SIGNING_KEY"
}

# openpgp_trial FILE: signs FILE (into FILE.sig) as a trial of the key,
# which may ask for no passphrase; where it cannot, status 1, and why on
# standard output. In a subshell: its match is not its caller's.
openpgp_trial() (
    local said
    # gpg removes its output where it fails: never /dev/null.
    said=$(gpg "${openpgp_options[@]}" --quiet --status-fd 1 --local-user "$DELAY_SIGNING_KEY!" \
        --detach-sign --output "$1.sig" "$1" 2>/dev/null) && return
    if [[ $(sed -n 's/^\[GNUPG:\] FAILURE sign //p' <<<"$said") =~ ^[0-9]+$ ]] && ((BASH_REMATCH % 65536 == 85)); then
        echo "asks for a passphrase, which gpg's agent does not hold"
    else
        echo "cannot sign: $(grep '^\[GNUPG:\]' <<<"$said" | tail -n 1)"
    fi
    return 1
)

# openpgp_detached FILE [armor]: writes FILE's detached OpenPGP signature,
# FILE.sig (FILE.asc armoured).
openpgp_detached() {
    [[ -n ${1:-} ]] || die 2 "usage: openpgp_detached FILE [armor]"
    signing_step signing_detached "$@"
}

# openpgp_clearsign FILE: clearsigns the text FILE in place.
openpgp_clearsign() {
    [[ -n ${1:-} ]] || die 2 "usage: openpgp_clearsign FILE"
    signing_step signing_clearsigned "$@"
}

# authenticode_sign FILE PUBLISHED: signs the Windows program or package
# FILE in place; pasting, takes the signature of PUBLISHED, the release's
# copy of FILE.
authenticode_sign() {
    [[ -n ${2:-} ]] || die 2 "usage: authenticode_sign FILE PUBLISHED"
    signing_step signing_authenticode "$@"
}

# authenticode_signature FILE PUBLISHED SIGNATURE: writes SIGNATURE, the
# Authenticode signature of the Windows program FILE (PKCS#7, DER, as
# extract-signature writes it), which packaging/zip/pack.cmake attaches;
# pasting, PUBLISHED's.
authenticode_signature() {
    [[ -n ${3:-} ]] || die 2 "usage: authenticode_signature FILE PUBLISHED SIGNATURE"
    signing_step signing_signature "$@"
}

# authenticode_verify CA FILE [CERTIFICATE]: verifies FILE's Authenticode
# signature against the authority CA, at the time it was made, by the
# certificate of SHA-256 fingerprint CERTIFICATE where given, and says
# where that has expired.
authenticode_verify() {
    [[ -n ${2:-} ]] || die 2 "usage: authenticode_verify CA FILE [CERTIFICATE]"
    signing_step signing_verified "$@"
}

# signing_step STEP ARGUMENT...: the function STEP, given a file for the
# words of its tools first, in a subshell (above).
signing_step() {
    local log status=0
    log=$(mktemp) || return
    # The file goes with the subshell, stopped too (as a job is where
    # another fails).
    # shellcheck disable=SC2064 # the file, now
    (trap "rm -f '$log' '$log.p7s'" EXIT && "$1" "$log" "${@:2}") || status=$?
    return "$status"
}

# The steps, each given LOG, the file for its tools' words, first. They run
# on the left of ||, where errexit is off: each command that may fail ends
# in its own || return or || die.

# signing_openpgp LOG ARGUMENT...: gpg, with the key of the release, asking
# for no passphrase, and its own words on standard error only where it
# fails.
signing_openpgp() {
    local log=$1 status=0 key users=()
    shift
    # Each key exactly (!), not a subkey that gpg would pick instead.
    for key in $DELAY_SIGNING_KEY; do users+=(--local-user "$key!"); done
    gpg "${openpgp_options[@]}" --quiet "${users[@]}" --digest-algo SHA256 "$@" 2>"$log" ||
        status=$?
    ((status == 0)) || cat "$log" >&2
    return "$status"
}

# signing_osslsigncode LOG PIN ARGUMENT...: osslsigncode, whose own output
# says what it did on success too: kept in LOG for a failure, where the
# PIN, were it in it, is masked.
signing_osslsigncode() {
    local log=$1 pin=$2 status=0 said
    shift 2
    osslsigncode "$@" >"$log" 2>&1 || status=$?
    if ((status)); then
        said=$(<"$log")
        [[ -z $pin ]] || said=${said//"$pin"/(the PIN)}
        printf '%s\n' "$said" >&2
    fi
    return "$status"
}

# without_pin ATTRIBUTES SEPARATOR KEPT PIN: the attributes of a part of a
# PKCS#11 URI (RFC 7512), separated by SEPARATOR, into the variable named
# KEPT, without pin-value, whose value, percent-decoded, goes into the
# variable named PIN (left as it was where the part has none).
without_pin() {
    local rest=$1 attribute
    local -n without_pin_kept=$3 without_pin_pin=$4
    without_pin_kept=
    while [[ -n $rest ]]; do
        attribute=${rest%%"$2"*}
        if [[ $rest == *"$2"* ]]; then rest=${rest#*"$2"}; else rest=; fi
        if [[ $attribute == pin-value=* ]]; then
            attribute=${attribute#pin-value=}
            # shellcheck disable=SC2034 # a nameref: the caller's variable
            printf -v without_pin_pin '%b' "${attribute//%/\\x}"
        else
            without_pin_kept+=${without_pin_kept:+$2}$attribute
        fi
    done
}

# signing_codesign LOG IN OUT: OUT, IN with an Authenticode signature by the
# release's certificate and key. No time-stamping authority answers
# offline: the signature holds while the certificate does. A key in a token
# is reached through p11-kit's proxy, which loads every PKCS#11 module that
# the system registers, unless DELAY_PKCS11_MODULE names the token's own; a
# failure ends in one line that names its reason.
signing_codesign() {
    local log=$1 key=$DELAY_CODESIGN_KEY module=() given reason kept pin=
    if [[ $key == pkcs11:* ]]; then
        key=${key#pkcs11:}
        given=${key#*\?}
        [[ $key == *\?* ]] || given=
        without_pin "${key%%\?*}" ';' kept pin
        key=pkcs11:$kept
        without_pin "$given" '&' kept pin
        [[ -z $kept ]] || key+="?$kept"
        if [[ -n ${DELAY_CODESIGN_PIN_FILE:-} ]]; then
            [[ -z $pin ]] || die 2 "signing: DELAY_CODESIGN_KEY: $key: its pin-value, and DELAY_CODESIGN_PIN_FILE: give the PIN once"
            [[ -r $DELAY_CODESIGN_PIN_FILE ]] || die 2 "signing: DELAY_CODESIGN_PIN_FILE: $DELAY_CODESIGN_PIN_FILE cannot be read"
            pin=$(<"$DELAY_CODESIGN_PIN_FILE") || return
        fi
        [[ -n $pin ]] || die 2 "signing: DELAY_CODESIGN_KEY: $key: no PIN, in its pin-value or DELAY_CODESIGN_PIN_FILE"
        module=(-pkcs11module "${DELAY_PKCS11_MODULE:-$(pkg-config --variable=proxy_module p11-kit-1 2>/dev/null ||
            echo /usr/lib/"$(dpkg-architecture -qDEB_HOST_MULTIARCH)"/p11-kit-proxy.so)}" -readpass /dev/fd/3)
    fi
    signing_osslsigncode "$log" "$pin" sign -h sha256 -certs "$DELAY_CODESIGN_CERT" -key "$key" "${module[@]}" -n delay \
        -in "$2" -out "$3" 3< <(printf '%s' "$pin") && return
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

# signing_detached LOG FILE [armor]
signing_detached() {
    local log=$1 file=$2 signature published
    # The one signature that would be made, never another file beside it.
    signature=$file.sig
    [[ ${3:-} != armor ]] || signature=$file.asc
    case $(signing_way openpgp) in
    paste)
        published=$DELAY_SIGNED/${signature##*/}
        [[ ! -f $published ]] || cp "$published" "$signature"
        ;;
    sign)
        if [[ ${3:-} == armor ]]; then
            signing_openpgp "$log" --armor --detach-sign --output "$signature" "$file"
        else
            signing_openpgp "$log" --detach-sign --output "$signature" "$file"
        fi
        ;;
    esac
}

# signing_clearsigned LOG FILE
signing_clearsigned() {
    local log=$1 file=$2 published
    case $(signing_way openpgp) in
    paste)
        # The published armour and signature around the rebuilt text,
        # dash-escaped as OpenPGP escapes it: the published file, where the
        # text is the same.
        published=$DELAY_SIGNED/${file##*/}
        [[ -f $published && $(head -n 1 "$published") == "-----BEGIN PGP SIGNED MESSAGE-----" ]] || return 0
        { sed '/^$/q' "$published" && sed 's/^-/- -/' "$file" &&
            sed -n '/^-----BEGIN PGP SIGNATURE-----$/,$p' "$published"; } >"$file.signed" || return
        mv "$file.signed" "$file"
        ;;
    sign)
        signing_openpgp "$log" --clearsign --output "$file.signed" "$file" || return
        mv "$file.signed" "$file"
        ;;
    esac
}

# signing_authenticode LOG FILE PUBLISHED
signing_authenticode() {
    local log=$1 file=$2 published=$3
    case $(signing_way authenticode) in
    paste)
        # Nothing published to paste (a part of a release downloaded): the
        # file stays unsigned, and its download is "not downloaded".
        [[ -f $published ]] || return 0
        signing_osslsigncode "$log" "" extract-signature -in "$published" -out "$file.p7s" || return
        # Pasting is no check: attach-signature checks what it attaches
        # against the system's authorities, which know no private one nor an
        # expired certificate, says that it failed, and writes the file all
        # the same. Whether the signature is good is the verdict of the
        # users' tool (kind.sh verify), whether the rest is the same, of the
        # comparison with the published file.
        rm -f "$file.signed"
        osslsigncode attach-signature -sigin "$file.p7s" -in "$file" -out "$file.signed" >"$log" 2>&1 || true
        [[ -f $file.signed ]] || { cat "$log" >&2; die 1 "signing: the signature of $published could not be pasted onto $file"; }
        rm "$file.p7s" && mv "$file.signed" "$file"
        ;;
    sign)
        signing_codesign "$log" "$file" "$file.signed" || return
        mv "$file.signed" "$file"
        ;;
    esac
}

# signing_signature LOG FILE PUBLISHED SIGNATURE
signing_signature() {
    local log=$1 file=$2 published=$3 signature=$4
    case $(signing_way authenticode) in
    paste) signing_osslsigncode "$log" "" extract-signature -in "$published" -out "$signature" ;;
    sign)
        # Signed as a copy of the same kind (osslsigncode knows a script by
        # its name).
        signing_codesign "$log" "$file" "$signature.${file##*.}" || return
        signing_osslsigncode "$log" "" extract-signature -in "$signature.${file##*.}" -out "$signature" || return
        rm "$signature.${file##*.}"
        ;;
    esac
}

# signing_verified LOG CA FILE [CERTIFICATE]
signing_verified() {
    local log=$1 ca=$2 file=$3 signer=${4:--} made at certificate expired
    # No time-stamping authority countersigns it: the time that the
    # signature says it was made at is the time its chain must have been
    # valid at, as Windows judges it while the certificate lasts.
    made=$(osslsigncode verify -in "$file" 2>/dev/null | sed -n 's/^[[:space:]]*Signing time: //p' | head -n 1) || true
    [[ -n $made ]] || die 1 "${file##*/}: no Authenticode signature with a signing time"
    at=$(date -u -d "$made" +%s) || return
    osslsigncode verify -CAfile "$ca" -time "$at" -in "$file" >"$log" 2>&1 ||
        die 1 "${file##*/}: no good Authenticode signature by $ca: $(grep -m 1 -i 'error\|fail' "$log")"
    osslsigncode extract-signature -in "$file" -out "$log.p7s" >/dev/null || return
    certificate=$(openssl pkcs7 -inform DER -print_certs -in "$log.p7s" | openssl x509 -noout -fingerprint -sha256 |
        sed 's/^.*=//; s/://g') || return
    rm "$log.p7s"
    [[ $signer == - || $signer == "$certificate" ]] ||
        die 1 "${file##*/}: signed by the certificate $certificate, not $signer, which the record names"
    echo "${file##*/}: a good Authenticode signature by $ca, made $made"
    expired=$(osslsigncode verify -in "$file" 2>/dev/null | sed -n 's/^[[:space:]]*notAfter : //p' | head -n 1) || true
    if [[ -n $expired ]] && (($(date -u -d "$expired" +%s) < $(date +%s))); then
        echo "note: ${file##*/}: its certificate expired $expired: Windows no longer trusts the file"
    fi
}
