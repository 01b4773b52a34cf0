#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A Windows program: cross-built with MinGW-w64, packed and tested under Wine
# by its tree (cmake/toolchains/mingw-w64.cmake). tools/lib/kind.sh says what
# a kind's commands do.
# Usage: packaging/zip/kind.sh packages FACTS | packers | signers | build FACTS OUT | stop FACTS | verify FACTS DIR KEYRING CA CERTIFICATE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tools/lib/die.sh"
source "$here/../../tools/lib/facts.sh"
source "$here/../../tools/lib/certificates.sh"
source "$here/../../tools/lib/signing.sh"
source "$here/../../tools/lib/kind.sh"


case ${1:-} in
# MinGW-w64 and Wine of its word size; for 32-bit Wine, qemu-user, which
# runs it where the kernel runs no 32-bit code; what its check unpacks the
# .zip with; osslsigncode, which signs the program and checks it.
packages)
    facts "$2" debian triplet bits | while read -r debian triplet bits; do
        triplet=${triplet%%-*}
        echo "g++-mingw-w64-${triplet//_/-}-win32" "wine$bits:$debian" wine zip unzip osslsigncode
        ((bits == 64)) || echo qemu-user-static
    done
    ;;
packers) paths_of zip ;;
signers) echo osslsigncode ;;
build)
    read -r file program <<<"$(facts "$2" job program)"
    build_preset "$program" "$file" "$3" bash "$here/sign.sh" "$program" "$file"
    ;;
# A tree's Wine server leaves the job's process group: it lives on.
stop)
    facts "$2" program | while read -r program; do
        prefix=$DELAY_SOURCE/build/$program/wineprefix
        [[ ! -d $prefix ]] || WINEPREFIX=$prefix wineserver --kill 2>/dev/null || true
    done
    ;;
# The Authenticode signature of the program in each .zip, as Windows
# checks it.
verify)
    need_to_verify osslsigncode osslsigncode openssl openssl unzip unzip
    status=0
    for file in $(facts "$2" job); do
        [[ -f $3/$file ]] || continue
        program=$(mktemp -d)/delay.exe
        unzip -p "$3/$file" "${file%.zip}/delay.exe" >"$program"
        # Its lines name the program: each names the .zip before it.
        if said=$(authenticode_verify "$5" "$program" "$6" 2>"$program.said"); then
            while read -r line; do
                if [[ $line == "note: "* ]]; then echo "note: $file: ${line#note: }"; else echo "$file: $line"; fi
            done <<<"$said"
        else
            sed "s/^/$file: /" "$program.said" >&2
            status=1
        fi
        rm -r "${program%/*}"
    done
    exit "$status"
    ;;
*) die 2 "usage: $0 packages FACTS | packers | signers | build FACTS OUT | stop FACTS | verify FACTS DIR KEYRING CA CERTIFICATE" ;;
esac
