#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Signs the Arch Linux package FILE as the release's build says
# (tools/lib/signing.sh): the detached signature that makepkg --sign would
# make, FILE.sig, beside it.
# Usage: packaging/arch/sign.sh FILE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tools/lib/die.sh"
source "$here/../../tools/lib/signing.sh"
(($# == 1)) || die 2 "usage: $0 FILE"
openpgp_detached "$1"
