#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A Debian package, built by Debian's own tools from debian/ (build.sh), its
# tests run by dh_auto_test, through tools/launcher.sh for foreign code.
# tools/lib/kind.sh says what a kind's commands do.
# Usage: packaging/deb/kind.sh packages FACTS | packers | signers | build FACTS OUT | stop FACTS | verify FACTS DIR KEYRING CA CERTIFICATE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tools/lib/die.sh"
source "$here/../../tools/lib/facts.sh"
source "$here/../../tools/lib/signing.sh"

case ${1:-} in
# Debian's tools and checks; for another architecture its cross toolchain,
# the target's C library (dpkg-shlibdeps reads it), GoogleTest and C++
# runtime (which qemu runs with the target's libraries), and qemu-user.
packages)
    native=$(dpkg --print-architecture)
    facts "$2" debian | while read -r debian; do
        echo debhelper lintian devscripts gpgv
        if [[ $debian != "$native" ]]; then
            echo "crossbuild-essential-$debian" "libc6-dev:$debian" "libgtest-dev:$debian" "libstdc++6:$debian" \
                qemu-user-static
        fi
    done
    ;;
# dpkg's own record of each build names what built it.
packers) ;;
signers) echo debsign gpg ;;
# The package, dpkg's record of its build, which the release hands out
# beside it, and the .changes, which its check reads; the record of its
# tests, which the test command counts, and of the CPU they ran on. A
# cross build's tests run through the launcher, with the architecture's
# libraries installed beside this machine's, on the program's CPU.
build)
    read -r program debian qemu cpu <<<"$(facts "$2" program debian qemu cpu)"
    out=$3
    if [[ $debian != "$(dpkg --print-architecture)" ]]; then
        launcher=$(cd "$here/../../tools" && pwd)/launcher.sh
        export DELAY_EMULATOR="$launcher;$qemu;$cpu;/" DELAY_LAUNCHER_RECORD=$out/launched
    fi
    # dpkg-buildflags adds DEB_*FLAGS_* and what its configuration file
    # says, dpkg-deb takes its compressor from DPKG_DEB_*, debhelper options
    # from DH_OPTIONS: none is the builder's. The debug symbols stay out:
    # Debian keeps them in an archive of their own.
    # shellcheck disable=SC2046 # names, one a line
    unset DH_OPTIONS $(compgen -e | grep -E '^(DEB|DPKG_DEB)_') || true
    tests=
    [[ $DELAY_TESTS != nocheck ]] || tests=nocheck
    export DEB_BUILD_OPTIONS="noautodbgsym $tests"
    without_keys bash "$here/build.sh" "$debian" "$out" "$DELAY_SOURCE"
    # The record of its build and the .changes, clearsigned by debsign.
    file=$(facts "$2" job)
    bash "$here/sign.sh" "$out/${file%.deb}.changes"
    [[ ! -f $out/junit.xml ]] || mv "$out/junit.xml" "$DELAY_SOURCE/build/junit/$program.xml"
    ;;
stop) ;;
# A .deb carries no signature: SHA256SUMS.asc vouches for it, and for its
# record, clearsigned, which verify-release checks as every record.
verify) ;;
*) die 2 "usage: $0 packages FACTS | packers | signers | build FACTS OUT | stop FACTS | verify FACTS DIR KEYRING CA CERTIFICATE" ;;
esac
