# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# A static Linux program: built, packed and tested by its tree
# (cmake/toolchains/linux.cmake), natively where the builder is that
# machine, else under qemu-user. Sourced for one row by tools/build-release.sh
# and tests/run_all.sh (tools/common.sh says what a kind defines).

# Its compiler (the native one where it runs here) and qemu-user where it
# does not; GoogleTest's source where it uses no .deb's; what its check reads
# the programs and archives with.
packages() {
    local debian triplet uses
    read -r debian triplet uses <<<"$(platforms name="$1" debian triplet uses)"
    if [[ $debian != "$(dpkg --print-architecture)" ]]; then
        echo "g++-${triplet//_/-}" qemu-user-static
    fi
    [[ $uses != - ]] || echo googletest
    echo binutils file xz-utils
}

# What packs it, besides the compiler: the archive's tools.
packers() { command -v tar xz; }

build() { build_tree "$@"; }
