#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# An .rpm for Fedora, RHEL and openSUSE: the static program of the archive
# it is made from, as the archive holds it, packed by rpmbuild (build.sh,
# delay-seconds.rpmbuild). tools/lib/kind.sh says what a kind's commands do.
# Usage: packaging/rpm/kind.sh packages FACTS | packers | signers | build FACTS OUT | stop FACTS | verify FACTS DIR KEYRING CA CERTIFICATE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tools/lib/die.sh"
source "$here/../../tools/lib/facts.sh"
source "$here/../../tools/lib/certificates.sh"
source "$here/../../tools/lib/signing.sh"
source "$here/../../tools/lib/kind.sh"

case ${1:-} in
# rpm's own tools, and rpmlint, with which its check reads it; qemu-user
# comes with the archive's program.
packages) echo rpm rpmlint ;;
packers) paths_of rpmbuild ;;
signers) echo rpmsign gpg ;;
build)
    read -r file machine input <<<"$(facts "$2" job machine input)"
    without_keys bash "$here/build.sh" "$DELAY_BUILT/$input/$input" "$machine" "$DELAY_VERSION" "$3"
    bash "$here/sign.sh" "$3/$file"
    ;;
stop) ;;
# rpm -K, after rpm --import of the certificate into a database of its own.
verify)
    need_to_verify rpm rpm gpg gnupg
    database=$(mktemp -d)
    trap 'rm -rf "$database"' EXIT
    armoured_certificate "$4" >"$database/certificate.asc"
    rpm --dbpath "$database" --import "$database/certificate.asc" || die 1 "rpm --import of $4 failed"
    status=0
    for file in $(facts "$2" job); do
        [[ -f $3/$file ]] || continue
        said=$(rpm --dbpath "$database" -K "$3/$file" 2>&1) || true
        if [[ $said == "$3/$file: digests signatures OK" ]]; then
            echo "${said#"$3/"}"
        else
            echo "${said//"$3/"/}" >&2
            status=1
        fi
    done
    exit "$status"
    ;;
*) die 2 "usage: $0 packages FACTS | packers | signers | build FACTS OUT | stop FACTS | verify FACTS DIR KEYRING CA CERTIFICATE" ;;
esac
