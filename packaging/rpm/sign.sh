#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Signs the .rpm FILE in place, as the release's build says
# (tools/lib/signing.sh): with rpmsign's header signature, made by gpg now,
# asking for no passphrase; or, pasting, with the signature header of the
# release's copy of FILE. rpmsign writes the signature into space that
# rpmbuild reserved for it, and changes nothing after it: the published
# lead and signature header before the rebuilt header and payload give the
# published file, where the rebuilt package is the same. That layout is
# rpm 4.18.0's, Debian 12's, which the rpm kind's check splices with (a
# package rebuilt there, the published signature pasted, is the published
# package byte for byte); another rpm may lay it out otherwise.
# Usage: packaging/rpm/sign.sh FILE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tools/lib/die.sh"
source "$here/../../tools/lib/signing.sh"
(($# == 1)) || die 2 "usage: $0 FILE"
file=$1

# signature_end RPM: where the signature header of RPM ends: after the
# 96-byte lead, a header of 16 bytes, 16 a tag and the data, whose counts it
# gives (big-endian), padded to 8 bytes.
signature_end() {
    local tags data
    read -r tags data < <(od -An -tu1 -j 104 -N 8 "$1" |
        awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4, $5 * 16777216 + $6 * 65536 + $7 * 256 + $8 }')
    echo $((96 + (16 + 16 * tags + data + 7) / 8 * 8))
}

case $(signing_way openpgp) in
paste)
    published=$(published "${file##*/}")
    # Nothing published (a part of a release downloaded): left unsigned.
    [[ $published != - ]] || exit 0
    { head -c "$(signature_end "$published")" "$published"; tail -c +$(($(signature_end "$file") + 1)) "$file"; } \
        >"$file.signed"
    mv "$file.signed" "$file"
    ;;
sign)
    # Debian's rpm looks for gpg2, and a home of its own keeps ~/.rpmmacros out.
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    HOME=$work rpmsign --addsign --define "_gpg_name $(openpgp_key)" --define "__gpg $(command -v gpg)" \
        --define "_gpg_sign_cmd_extra_args ${openpgp_options[*]}" "$file" >/dev/null
    ;;
esac
