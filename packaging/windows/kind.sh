# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# A Windows program: cross-built with MinGW-w64, packed and tested under Wine
# by its tree (cmake/toolchains/mingw-w64.cmake). Sourced for one row by
# tools/build-release.sh and tests/run_all.sh (tools/common.sh says what a
# kind defines).

# MinGW-w64 and Wine of its word size; for 32-bit Wine, qemu-user, which
# runs it where the kernel runs no 32-bit code; what its check unpacks the
# .zip with.
packages() {
    local debian triplet bits
    read -r debian triplet <<<"$(platforms name="$1" debian triplet)"
    bits=$(bits_of "$debian")
    triplet=${triplet%%-*}
    echo "g++-mingw-w64-${triplet//_/-}-win32" "wine$bits:$debian" wine zip unzip
    ((bits == 64)) || echo qemu-user-static
}

packers() { command -v zip; }

build() { build_tree "$@"; }
