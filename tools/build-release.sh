#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds what a release hands out, and nothing else: the release program,
# the i686 delay.exe, and in build/packages the .deb, the .zip, the source
# archive, SHA256SUMS and the buildinfo file. Configured exactly as the
# workflows configure, so the bytes are theirs; only the test suites are not
# built.
# Usage: tools/build-release.sh [TREE]   (TREE: a git checkout, default this one)
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
# Flags in the builder's shell would change the bytes: CMake takes them
# as its initial flags.
unset CXX CXXFLAGS CPPFLAGS LDFLAGS CMAKE_TOOLCHAIN_FILE
# Packages of an earlier version or commit are no part of this release.
rm -rf build/packages
cmake --preset release
cmake --build --preset release --target delay
cmake --preset windows-i686
cmake --build --preset windows-zip
cmake --preset deb
cmake --build --preset deb-package
cmake --build --preset source
