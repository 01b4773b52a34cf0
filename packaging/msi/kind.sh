#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows Installer package of a Windows program: the very files of its
# .zip, packed by wixl and msibuild (pack.cmake) with the clock stopped by
# libfaketime. tools/lib/kind.sh says what a kind's commands do.
# Usage: packaging/msi/kind.sh packages FACTS | packers | signers | build FACTS OUT | stop FACTS | verify FACTS DIR KEYRING CA CERTIFICATE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tools/lib/die.sh"
source "$here/../../tools/lib/facts.sh"
source "$here/../../tools/lib/certificates.sh"
source "$here/../../tools/lib/signing.sh"
source "$here/../../tools/lib/kind.sh"

case ${1:-} in
# The packers, the stopped clock, and what its check unpacks both with; Wine
# comes with the .zip's program.
packages) echo wixl msitools libfaketime unzip osslsigncode ;;
packers) paths_of wixl msibuild && echo /usr/lib/*/faketime/libfaketime.so.1 ;;
signers) echo osslsigncode ;;
# The .zip, unpacked, packed again without the keys, and signed.
build)
    read -r file input product bits <<<"$(facts "$2" job input product bits)"
    out=$3
    mkdir -p "$out/zip"
    (cd "$out/zip" && cmake -E tar xf "$DELAY_BUILT/$input/$input")
    # The .msi downloaded without its .zip: the program, which the .zip's
    # rebuild left unsigned, takes the signature of the published .msi's.
    bash "$here/sign.sh" program "$file" "$input" "$out"
    without_keys cmake -DOUTPUT="$out/$file" -DSOURCE_DATE_EPOCH="$SOURCE_DATE_EPOCH" -DFILES="$out/zip/${input%.zip}" \
        -DVERSION="$DELAY_VERSION" -DNAME="$product" -DBITS="$bits" -P "$here/pack.cmake"
    bash "$here/sign.sh" package "$file" "$out"
    ;;
stop) ;;
# The package's Authenticode signature, as Windows checks it.
verify)
    need_to_verify osslsigncode osslsigncode openssl openssl
    status=0
    for file in $(facts "$2" job); do
        [[ ! -f $3/$file ]] || authenticode_verify "$5" "$3/$file" "$6" || status=1
    done
    exit "$status"
    ;;
*) die 2 "usage: $0 packages FACTS | packers | signers | build FACTS OUT | stop FACTS | verify FACTS DIR KEYRING CA CERTIFICATE" ;;
esac
