#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# An Arch Linux package: the static program of the archive it is made from,
# as the archive holds it, packed by makepkg (build.sh, PKGBUILD).
# tools/common.sh says what a kind's commands do.
# Usage: packaging/arch/kind.sh packages FACTS | packers | build FACTS OUT | stop FACTS
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tools/common.sh"

case ${1:-} in
# makepkg and what it packs with, and pacman, with which its check installs
# it; qemu-user comes with the archive's program.
packages) echo makepkg fakeroot libarchive-tools zstd pacman-package-manager ;;
packers) command -v makepkg fakeroot bsdtar zstd ;;
build)
    read -r carch input <<<"$(facts "$2" carch input)"
    bash "$here/build.sh" "$DELAY_BUILT/$input/$input" "$carch" "$DELAY_VERSION" "$3"
    ;;
stop) ;;
*) die 2 "usage: $0 packages FACTS | packers | build FACTS OUT | stop FACTS" ;;
esac
