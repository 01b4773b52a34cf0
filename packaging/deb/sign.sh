#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Signs the Debian package's build as the release's build says
# (tools/lib/signing.sh). Debian signs no package, but the record of its
# build and the .changes that names it: debsign clearsigns both, now,
# asking for no passphrase. A rebuild's record is compared by its toolchain
# alone: it pastes nothing.
# Usage: packaging/deb/sign.sh CHANGES
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tools/lib/die.sh"
source "$here/../../tools/lib/signing.sh"
(($# == 1)) || die 2 "usage: $0 CHANGES"
[[ $(signing_way openpgp) == sign ]] || exit 0
debsign --no-conf -k"$(openpgp_key)" -p"gpg ${openpgp_options[*]}" "$1" >/dev/null
