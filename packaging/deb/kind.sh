# SPDX-License-Identifier: MIT
# shellcheck shell=bash disable=SC2154 # source_tree, version, built: tools/build-release.sh's
# A Debian package, built by Debian's own tools from debian/ (build.sh), its
# tests run by dh_auto_test, under qemu-user for foreign code. Sourced for
# one row by tools/build-release.sh and tests/run_all.sh (tools/common.sh says
# what a kind defines).

# Debian's tools and checks; for another architecture its cross toolchain,
# the target's C library (dpkg-shlibdeps reads it), GoogleTest and C++
# runtime (which qemu runs with the target's libraries), and qemu-user.
packages() {
    local debian
    debian=$(platforms name="$1" debian)
    echo debhelper lintian devscripts
    if [[ $debian != "$(dpkg --print-architecture)" ]]; then
        echo "crossbuild-essential-$debian" "libc6-dev:$debian" "libgtest-dev:$debian" "libstdc++6:$debian" \
            qemu-user-static
    fi
}

# dpkg's own record of each build names what built it.
packers() { :; }

# build NAME OUT: the package, dpkg's record of its build, which the release
# hands out beside it, and the .changes, which its check reads; the record
# of its tests, which the test command counts.
build() {
    local name=$1 out=$2
    bash "$source_tree/packaging/deb/build.sh" "$(platforms name="$name" debian)" "$out" "$source_tree"
    [[ ! -f $out/junit.xml ]] || mv "$out/junit.xml" "$source_tree/build/junit/$name.xml"
}
