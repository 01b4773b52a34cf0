#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# An Arch Linux package: the static program of the archive it is made from,
# as the archive holds it, packed by makepkg (build.sh, PKGBUILD).
# tools/lib/kind.sh says what a kind's commands do.
# Usage: packaging/arch/kind.sh packages FACTS | packers | signers | build FACTS OUT | stop FACTS | verify FACTS DIR KEYRING CA CERTIFICATE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tools/lib/die.sh"
source "$here/../../tools/lib/facts.sh"
source "$here/../../tools/lib/signing.sh"
source "$here/../../tools/lib/kind.sh"

case ${1:-} in
# makepkg and what it packs with; util-linux's flock, which lets one build
# at a time have makepkg's folder; pacman, with which its check installs
# it; gpgv, with which it checks the signature; qemu-user comes with the
# archive's program.
packages) echo makepkg fakeroot libarchive-tools zstd util-linux pacman-package-manager gpgv ;;
packers) paths_of makepkg fakeroot bsdtar zstd ;;
signers) echo gpg ;;
build)
    read -r file carch input <<<"$(facts "$2" job carch input)"
    without_keys bash "$here/build.sh" "$DELAY_BUILT/$input/$input" "$carch" "$DELAY_VERSION" "$3"
    # The detached signature that makepkg --sign would make, beside it.
    bash "$here/sign.sh" "$3/$file"
    ;;
stop) ;;
# Its signature is detached, FILE.sig, which verify-release checks with
# gpgv as every detached one.
verify) ;;
*) die 2 "usage: $0 packages FACTS | packers | signers | build FACTS OUT | stop FACTS | verify FACTS DIR KEYRING CA CERTIFICATE" ;;
esac
