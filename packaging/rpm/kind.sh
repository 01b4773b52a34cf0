# SPDX-License-Identifier: MIT
# shellcheck shell=bash disable=SC2154 # source_tree, version, built: tools/build-release.sh's
# An .rpm for Fedora, RHEL and openSUSE: the static program of the row it
# uses, as its archive holds it, packed by rpmbuild (build.sh,
# delay-seconds.rpmbuild). Sourced for one row by tools/build-release.sh and
# tests/run_all.sh (tools/common.sh says what a kind defines).

# rpm's own tools, and rpmlint, with which its check reads it; qemu-user
# comes with the row it uses.
packages() { echo rpm rpmlint; }

packers() { command -v rpmbuild; }

# build NAME OUT: the archive of the row it uses, packed.
build() {
    local name=$1 out=$2 uses machine archive
    read -r uses machine <<<"$(platforms name="$name" uses machine)"
    archive=$(platforms name="$uses" artefact)
    bash "$source_tree/packaging/rpm/build.sh" "$built/$uses/${archive//VERSION/$version}" "$machine" "$version" "$out"
}
