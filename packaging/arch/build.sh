#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Arch Linux package of a static program with makepkg, from its
# archive as the release hands it out (PKGBUILD, makepkg.conf), for CARCH,
# Arch's name of the architecture, into OUTPUT_DIR, every time stamp
# SOURCE_DATE_EPOCH's. makepkg refuses root: run as root, it builds as an
# ordinary user. makepkg records the folder it builds in in the package: it
# builds in one folder, the same for every build, /tmp/delay-makepkg-CARCH,
# with umask 022, the folder made afresh, and taken, by one build at a time.
# The package needs nothing, and the packages of pacman's own database on a
# builder are none of its build: makepkg asks no pacman (PACMAN=true), so
# that its record of the build lists none.
# The arch check builds one of a lower VERSION with it.
# Usage: packaging/arch/build.sh ARCHIVE CARCH VERSION OUTPUT_DIR
set -euo pipefail
# The same bytes in every locale.
export LC_ALL=C
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tools/lib/die.sh"
source "$here/../../tools/lib/user.sh"
(($# == 4)) || die 2 "usage: $0 ARCHIVE CARCH VERSION OUTPUT_DIR"
archive=$(realpath "$1") carch=$2 version=$3
mkdir -p "$4"
output=$(realpath "$4")
[[ -n ${SOURCE_DATE_EPOCH:-} ]] || die 2 "build.sh: no SOURCE_DATE_EPOCH, the time every stamp takes"
umask 022
folder=/tmp/delay-makepkg-$carch
# The folder is the lock: another build of the same architecture (a
# rebuild of the release beside this one) waits for it to go.
for ((waited = 0; ; waited++)); do
    mkdir "$folder" 2>/dev/null && break
    ((waited < 600)) || die 1 "build.sh: $folder is still there after 10 minutes: remove it, if no build runs"
    sleep 1
done
trap 'rm -rf "$folder"' EXIT
# Everything makepkg reads, in the folder: the ordinary user may see
# nothing of the folders above the source.
cp "$here/PKGBUILD" "$here/makepkg.conf" "$archive" "$folder/"
user=$(ordinary_user)
as_user=()
if [[ -n $user ]]; then
    chown -R "$user:" "$folder"
    as_user=(runuser -u "$user" --)
fi
# The archive's sum, SKIP: the archive is the release's own, not downloaded,
# and no sum of it is known but one taken from the very file (SHA256SUMS is
# written once every file is built), which could not fail; the arch check
# compares every file of the package with the archive's. The PKGBUILD
# takes it from here, unchanged: makepkg records the PKGBUILD's own sum in
# the package.
(cd "$folder" && "${as_user[@]}" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$folder" LC_ALL=C \
    SOURCE_DATE_EPOCH="$SOURCE_DATE_EPOCH" CARCH="$carch" DELAY_VERSION="$version" \
    DELAY_ARCHIVE="${archive##*/}" DELAY_ARCHIVE_SHA256=SKIP \
    PKGDEST="$folder" PACMAN=true makepkg --config "$folder/makepkg.conf" --noconfirm)
cp "$folder/delay-seconds-$version-1-$carch.pkg.tar.zst" "$output/"
