#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Arch Linux package of a static program with makepkg, from its
# archive as the release hands it out (PKGBUILD, makepkg.conf), for CARCH,
# Arch's name of the architecture, into OUTPUT_DIR, every time stamp
# SOURCE_DATE_EPOCH's. makepkg refuses root: run as root, it builds as an
# ordinary user. makepkg records the folder it builds in in the package: it
# builds in one folder, the same for every build, /tmp/delay-makepkg-CARCH
# (FOLDER, for the arch check's cases of the lock), with umask 022, the
# folder made afresh by the user makepkg runs as, and locked (flock) by one
# build at a time.
# The package needs nothing, and the packages of pacman's own database on a
# builder are none of its build: makepkg asks no pacman (PACMAN=true), so
# that its record of the build lists none.
# The arch check builds one of a lower VERSION with it.
# Usage: packaging/arch/build.sh ARCHIVE CARCH VERSION OUTPUT_DIR [FOLDER]
set -euo pipefail
# The same bytes in every locale.
export LC_ALL=C
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tools/lib/die.sh"
source "$here/../../tools/lib/user.sh"
(($# == 4 || $# == 5)) || die 2 "usage: $0 ARCHIVE CARCH VERSION OUTPUT_DIR [FOLDER]"
archive=$(realpath "$1") carch=$2 version=$3 folder=${5:-/tmp/delay-makepkg-$2}
mkdir -p "$4"
output=$(realpath "$4")
[[ -n ${SOURCE_DATE_EPOCH:-} ]] || die 2 "build.sh: no SOURCE_DATE_EPOCH, the time every stamp takes"
umask 022
user=$(ordinary_user)
as_user=()
[[ -z $user ]] || as_user=(runuser -u "$user" --)
# The folder is the builder's, the user's that makepkg runs as, made by it,
# and no one else's to open (another user could hold its lock): /tmp is
# everyone's, and a folder or link that another user made first would stall
# the build, or show and change what it packs. Such a one is refused at
# once; the builder's own, left by a build that was killed, is emptied once
# locked.
builder=${user:-$(id -un)}
while :; do
    if ! said=$("${as_user[@]}" mkdir -m 700 "$folder" 2>&1) && [[ $said != *"File exists" ]]; then
        die 1 "build.sh: cannot make $folder: ${said##*: }"
    fi
    # Gone again, removed by the build that had it: made again.
    owner=$(stat -c %U "$folder" 2>/dev/null) || continue
    if [[ -L $folder || ! -d $folder || $owner != "$builder" ]]; then
        what=folder
        [[ ! -L $folder ]] || what="symbolic link"
        [[ -L $folder || -d $folder ]] || what="file"
        die 1 "build.sh: $folder is $owner's $what, not a folder of $builder's, who builds in it: remove it"
    fi
    # The folder itself is the lock, which another build of the same
    # architecture (a rebuild of the release beside this one, in this
    # checkout or another) waits for; opened as a folder ("/."), never as a
    # pipe put in its place since, which would hold the build. A build
    # removes the folder before it lets go of it: the one that waited, or
    # opened it as it went, makes it again.
    if ! exec {lock}<"$folder/." 2>/dev/null; then
        [[ ! -e $folder ]] || die 1 "build.sh: cannot open $folder"
        continue
    fi
    if [[ /proc/self/fd/$lock -ef $folder && $(stat -L -c %U "/proc/self/fd/$lock") == "$builder" ]]; then
        if ! flock -n "$lock"; then
            echo "build.sh: waiting for the build that holds $folder"
            flock -w 600 "$lock" || die 1 "build.sh: another build has held $folder for 10 minutes: remove it, if no build runs"
        fi
        [[ /proc/self/fd/$lock -ef $folder && ! -L $folder ]] && break
    fi
    exec {lock}<&-
done
trap 'rm -rf "$folder"' EXIT
find "$folder" -mindepth 1 -maxdepth 1 -exec rm -rf {} +
# Everything makepkg reads, in the folder: the ordinary user may see
# nothing of the folders above the source. Written, and the package read
# back, by the builder alone: a link that the builder's processes put in
# its folder leads nowhere that the builder could not go.
for file in "$here/PKGBUILD" "$here/makepkg.conf" "$archive"; do
    "${as_user[@]}" tee "$folder/${file##*/}" <"$file" >/dev/null
done
# The archive's sum, SKIP: the archive is the release's own, not downloaded,
# and no sum of it is known but one taken from the very file (SHA256SUMS is
# written once every file is built), which could not fail; the arch check
# compares every file of the package with the archive's. The PKGBUILD
# takes it from here, unchanged: makepkg records the PKGBUILD's own sum in
# the package.
(cd "$folder" && "${as_user[@]}" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$folder" LC_ALL=C \
    SOURCE_DATE_EPOCH="$SOURCE_DATE_EPOCH" CARCH="$carch" DELAY_VERSION="$version" \
    DELAY_ARCHIVE="${archive##*/}" DELAY_ARCHIVE_SHA256=SKIP \
    PKGDEST="$folder" PACMAN=true makepkg --config "$folder/makepkg.conf" --noconfirm {lock}<&-)
package=delay-seconds-$version-1-$carch.pkg.tar.zst
"${as_user[@]}" cat "$folder/$package" >"$output/$package"
