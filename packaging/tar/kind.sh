#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A static Linux program: built, packed and tested by its tree
# (cmake/toolchains/linux.cmake), natively where the builder is that
# machine, else through tools/launcher.sh. tools/lib/kind.sh says what a
# kind's commands do.
# Usage: packaging/tar/kind.sh packages FACTS | packers | signers | build FACTS OUT | stop FACTS | verify FACTS DIR KEYRING CA CERTIFICATE
set -euo pipefail
source "$(dirname "$0")/../../tools/lib/die.sh"
source "$(dirname "$0")/../../tools/lib/facts.sh"
source "$(dirname "$0")/../../tools/lib/signing.sh"
source "$(dirname "$0")/../../tools/lib/kind.sh"

case ${1:-} in
# Its compiler (the native one where it runs here) and qemu-user where it
# does not, strace where it does; musl's headers, start-up objects and
# libc.a where it links musl; GoogleTest's source where its tests build it;
# what its check reads the programs and archives with.
packages)
    native=$(dpkg --print-architecture)
    facts "$2" debian triplet libc gtest | while read -r debian triplet libc gtest; do
        if [[ $debian != "$native" ]]; then
            echo "g++-${triplet//_/-}" qemu-user-static
            [[ $libc != musl ]] || echo "musl-dev:$debian"
            # The architecture's GoogleTest and the libraries it runs with.
            [[ $gtest != debian ]] || echo "libgtest-dev:$debian" "libstdc++6:$debian"
        else
            # strace shows the clock that the native program waits on.
            echo strace
            [[ $libc != musl ]] || echo musl-dev
        fi
        [[ $gtest != source ]] || echo googletest
        echo binutils file xz-utils
    done
    ;;
# What packs it, besides the compiler: the archive's tools.
packers) paths_of tar xz ;;
build)
    read -r file program <<<"$(facts "$2" job program)"
    build_preset "$program" "$file" "$3"
    ;;
signers) ;;
stop) ;;
# Nothing inside its files is signed: SHA256SUMS.asc vouches for them.
verify) ;;
*) die 2 "usage: $0 packages FACTS | packers | signers | build FACTS OUT | stop FACTS | verify FACTS DIR KEYRING CA CERTIFICATE" ;;
esac
