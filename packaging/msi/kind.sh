# SPDX-License-Identifier: MIT
# shellcheck shell=bash disable=SC2154 # source_tree, version, built: tools/build-release.sh's
# The Windows Installer package of the Windows program of the row it uses:
# the very files of that row's .zip, packed by wixl and msibuild
# (pack.cmake) with the clock stopped by libfaketime. Sourced for one row by
# tools/build-release.sh and tests/run_all.sh (tools/common.sh says what a
# kind defines).

# The packers, the stopped clock, and what its check unpacks both with; Wine
# comes with the row it uses.
packages() { echo wixl msitools libfaketime unzip; }

packers() { command -v wixl msibuild && echo /usr/lib/*/faketime/libfaketime.so.1; }

# build NAME OUT: the .zip of the row it uses, unpacked, packed again.
build() {
    local name=$1 out=$2 artefact uses debian zip
    read -r artefact uses debian <<<"$(platforms name="$name" artefact uses debian)"
    zip=$(platforms name="$uses" artefact)
    zip=${zip//VERSION/$version}
    mkdir -p "$out/zip"
    (cd "$out/zip" && cmake -E tar xf "$built/$uses/$zip")
    cmake -DOUTPUT="$out/${artefact//VERSION/$version}" -DSOURCE_DATE_EPOCH="$SOURCE_DATE_EPOCH" \
        -DFILES="$out/zip/${zip%.zip}" -DVERSION="$version" -DNAME="$name" -DBITS="$(bits_of "$debian")" \
        -P "$source_tree/packaging/msi/pack.cmake"
}
