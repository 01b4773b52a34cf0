#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds every artefact twice, from two clones of the last commit in folders
# of different names and depths, one after the other, and finds them equal
# byte for byte. Where they differ, diffoscope shows why.
# Usage: check_reproducible.sh REPOSITORY
set -euo pipefail
repository=$(git -C "$1" rev-parse --show-toplevel)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
artefacts=(build/release/src/delay build/windows-i686/src/delay.exe
    build/packages/SHA256SUMS build/packages/delay-seconds_*_amd64.deb
    build/packages/delay-*-win32.zip build/packages/delay-*.tar.xz)

# A plain build, as a user makes one: the time stamp comes from git.
build() {
    local tree=$1
    git clone -q --no-hardlinks "$repository" "$tree"
    (
        cd "$tree"
        unset SOURCE_DATE_EPOCH
        cmake --preset release && cmake --build --preset release &&
            cmake --preset windows-i686 && cmake --build --preset windows-i686 &&
            cpack --preset windows-zip &&
            cmake --preset deb && cmake --build --preset deb && cpack --preset deb &&
            cpack --preset source
    ) >"$work/build.log" 2>&1 || {
        cat "$work/build.log"
        echo "FAIL: building in $tree"
        exit 1
    }
}

first=$work/one/delay
second=$work/two/nested/delay-copy
build "$first"
build "$second"

failures=0
for pattern in "${artefacts[@]}"; do
    for file in "$first"/$pattern; do
        relative=${file#"$first"/}
        if cmp -s "$file" "$second/$relative"; then
            echo "same: $relative $(sha256sum <"$file" | cut -c1-64)"
        else
            echo "FAIL: $relative differs between $first and $second"
            failures=$((failures + 1))
            if command -v diffoscope >/dev/null; then
                diffoscope --text - "$file" "$second/$relative" | head -n 60 || true
            else
                echo "(install diffoscope to see why)"
            fi
        fi
    done
done
((failures == 0))
