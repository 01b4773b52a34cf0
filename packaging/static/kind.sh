# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# A static Linux program: built, packed and tested by its tree
# (cmake/toolchains/linux.cmake), natively where the builder is that
# machine, else under qemu-user. Sourced for one row by tools/build-release.sh
# and tests/run_all.sh (tools/common.sh says what a kind defines).

# Its compiler (the native one where it runs here) and qemu-user where it
# does not, strace where it does; musl's headers, start-up objects and libc.a
# where it links musl;
# GoogleTest's source where it uses no .deb's; what its check reads the
# programs and archives with.
packages() {
    local debian triplet uses libc
    read -r debian triplet uses libc <<<"$(platforms name="$1" debian triplet uses libc)"
    if [[ $debian != "$(dpkg --print-architecture)" ]]; then
        echo "g++-${triplet//_/-}" qemu-user-static
        [[ $libc != musl ]] || echo "musl-dev:$debian"
    else
        # strace shows the clock that the native program waits on.
        echo strace
        [[ $libc != musl ]] || echo musl-dev
    fi
    [[ $uses != - ]] || echo googletest
    echo binutils file xz-utils
}

# What packs it, besides the compiler: the archive's tools.
packers() { command -v tar xz; }

build() { build_tree "$@"; }
