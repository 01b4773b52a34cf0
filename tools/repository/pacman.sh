#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The pacman repository of TREE, as tools/publish-repository.sh publishes
# it: each Arch Linux package, with its signature, into arch/CARCH/ (CARCH
# the one its .PKGINFO names; each file as the release made it, beside those
# published before), then in each such folder the database anew, by
# repo-add: delay.db and delay.files, listing the newest version of each
# package that the folder holds, each signed by the first key of
# DELAY_SIGNING_KEY, delay.db.sig and delay.files.sig: repo-add --sign
# takes one key, and one it must be, as pacman refuses a signature file
# that holds a signature by a key it does not trust beside one by a key
# it does (during a rotation, a user who trusts one key of the two alone
# would be refused the database). Real files all: repo-add names its databases
# delay.db.tar.gz and links delay.db to them, a link that static hosts
# drop. The same packages and TIME give the same tree, but for the
# signatures (and their file times, the times they were made).
# Usage: tools/repository/pacman.sh TREE TIME PACKAGE...
set -euo pipefail
source "$(dirname "$0")/../lib/die.sh"
(($# >= 2)) || die 2 "usage: $0 TREE TIME PACKAGE..."
[[ -d $1 ]] || die 2 "pacman: $1: no such folder"
[[ $2 =~ ^[0-9]+$ ]] || die 2 "pacman: TIME $2 is no count of seconds"
[[ -n ${DELAY_SIGNING_KEY:-} ]] || die 2 "pacman: no DELAY_SIGNING_KEY: pacman refuses an unsigned database"
tree=$(realpath "$1") time=$2
shift 2
read -r key _ <<<"$DELAY_SIGNING_KEY"
# What repo-add writes is for everyone to read, whatever the maintainer's
# umask; its entries are sorted the same in every locale.
umask 022
export LC_ALL=C
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# info PACKAGE FIELD: the field of PACKAGE's .PKGINFO.
info() {
    bsdtar -xOqf "$1" .PKGINFO 2>/dev/null | sed -n "s/^$2 = //p" | head -n 1
}

# A file already published stays as it is: one of the same name but other
# bytes is refused, since every client that fetched it would find it
# changed.
for package; do
    carch=$(info "$package" arch) || true
    [[ -n $carch ]] || die 1 "pacman: $package is no Arch Linux package (its .PKGINFO names no arch)"
    [[ -f $package.sig ]] || die 1 "pacman: $package has no signature beside it, which pacman requires"
    mkdir -p "$tree/arch/$carch"
    for file in "$package" "$package.sig"; do
        published=$tree/arch/$carch/${file##*/}
        if [[ -e $published || -L $published ]]; then
            { [[ ! -L $published ]] && cmp -s "$file" "$published"; } ||
                die 1 "pacman: arch/$carch/${file##*/} is published already, with other bytes"
        else
            cp --preserve=timestamps "$file" "$published"
        fi
    done
done
[[ -d $tree/arch ]] || exit 0

# repo-add stamps each entry of a database with the time it writes it and
# packs them with bsdtar in the order the file system lists them, as the
# user that runs it: it has no option for any of that, and faketime cannot
# help, since the kernel stamps files, not the clock that a program reads
# (nor does libfaketime fake the times that stat reads back). So the
# bsdtar that repo-add, a bash script, packs with is this function
# (exported: bash takes it from the environment): every file of the
# entries stamped with TIME first, as makepkg stamps a package's, then
# packed in the order of their sorted names, root's, without the
# extended attributes of this file system. It reads and lists by the real
# one. The compression is gzip -n's, without a name or time: repo-add's
# own.
database_time=$time
export database_time
bsdtar() {
    if [[ ${1:-} != -cf || ${2:-} != - || ${3:-} == -* ]]; then
        command bsdtar "$@"
        return
    fi
    shift 2
    find "$@" -exec touch -h -d "@$database_time" {} + &&
        find "$@" | LC_ALL=C sort | command bsdtar -cf - --no-recursion --no-xattrs --no-acls --no-fflags \
            --uid 0 --gid 0 --uname root --gname root -T -
}
export -f bsdtar

# put MADE PUBLISHED TIME: MADE, a database or its signature, in place of
# PUBLISHED, stamped with TIME: the databases with the release's, their
# signatures with the time they were made, since an upload that goes by
# sizes and times (rsync's quick check) skips a new signature of the same
# size and time as the one it replaces. pacman asks for a file only if it is
# newer than its own copy: a file of the same bytes stays as it is, and one
# of other bytes that TIME does not date after the one it replaces (a
# package added without a newer release, a signature made again within the
# second) is stamped a second after that one, or pacman would pair the old
# database with the new signature, or the new with the old, and refuse it.
put() {
    local stamp=$3
    ! cmp -s "$1" "$2" || return 0
    if [[ -f $2 ]] && (($(stat -c %Y "$2") >= stamp)); then
        stamp=$(($(stat -c %Y "$2") + 1))
    fi
    cp "$1" "$2.new"
    touch -d "@$stamp" "$2.new"
    mv -f "$2.new" "$2"
}

# Each architecture's database, made anew from the newest version of each
# package its folder holds: repo-add, given an older one after a newer,
# would list the older.
for folder in "$tree"/arch/*/; do
    folder=${folder%/}
    carch=${folder##*/}
    declare -A newest=() newest_version=()
    for package in "$folder"/*.pkg.tar.zst; do
        [[ -f $package ]] || continue
        name=$(info "$package" pkgname) || true
        version=$(info "$package" pkgver) || true
        [[ -n $name && -n $version ]] || die 1 "pacman: arch/$carch/${package##*/} is no Arch Linux package"
        if [[ -z ${newest[$name]:-} ]] || (($(vercmp "$version" "${newest_version[$name]}") > 0)); then
            newest[$name]=$package newest_version[$name]=$version
        fi
    done
    ((${#newest[@]})) || continue
    mkdir "$work/$carch"
    mapfile -t listed < <(printf '%s\n' "${newest[@]}" | sort)
    repo-add --quiet --sign --key "$key" "$work/$carch/delay.db.tar.gz" "${listed[@]}" >"$work/said" 2>&1 ||
        die 1 "pacman: repo-add arch/$carch: $(grep -v '^$' "$work/said" | tail -n 1)"
    for database in db files; do
        put "$work/$carch/delay.$database.tar.gz" "$folder/delay.$database" "$time"
        put "$work/$carch/delay.$database.tar.gz.sig" "$folder/delay.$database.sig" "$(date +%s)"
    done
done
