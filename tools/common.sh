# SPDX-License-Identifier: MIT
# Sourced by the scripts of tools/ and tests/: what several of them do.
# shellcheck shell=bash

# Says what failed and counts it, for a check that goes on to its end and
# then exits with ((failures == 0)).
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Ends the script with STATUS and MESSAGE, one line on standard error.
die() {
    local status=$1
    shift
    echo "$*" >&2
    exit "$status"
}

# Exits 77, which CTest reports as skipped, saying why.
skip() {
    echo "skipped: $*"
    exit 77
}

# The architectures a release is built for, one a line: the Debian name, what
# uname -m prints there (naming the static program's archive), qemu-user's
# name, and the GNU triplet of the cross toolchain.
architectures='amd64 x86_64 x86_64 x86_64-linux-gnu
arm64 aarch64 aarch64 aarch64-linux-gnu
armhf armv7l arm arm-linux-gnueabihf
i386 i686 i386 i686-linux-gnu
s390x s390x s390x s390x-linux-gnu'

# architecture FIELD NAME: the FIELD (debian, machine, qemu or triplet) of the
# architecture that any field calls NAME.
architecture() {
    local debian machine qemu triplet
    while read -r debian machine qemu triplet; do
        if [[ " $debian $machine $qemu $triplet " == *" $2 "* ]]; then
            echo "${!1}"
            return
        fi
    done <<<"$architectures"
    die 2 "no architecture $2"
}

# The toolchain that a buildinfo file records: "package (= version)", one a
# line.
buildinfo_toolchain() {
    sed -n '/^Installed-Build-Depends:/,/^[^ ]/{/^ /{s/^ //;s/,$//;p}}' "$1"
}
