#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks every Arch Linux package of FACTS in the release folder: named and
# made as pacman reads them, the very files of the archive it was made
# from; and installed as a user installs it, by pacman -U into an empty root
# (a database, cache and log of its own, another architecture's with
# --arch), where the program answers the short table (natively, or through
# tools/launcher.sh); a package of a lower version, made here, upgraded in
# place; and removed, leaving nothing but pacman's own database.
# Usage: packaging/arch/check.sh FACTS DIST BUILD VERSION
set -euo pipefail
facts_table=$1 dist=$(realpath "$2") version=$4
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tools/lib/checks.sh"
source "$here/../../tools/lib/user.sh"
source "$here/../../tools/lib/facts.sh"
source "$here/../../tools/lib/record.sh"
source "$here/../../tools/lib/certificates.sh"
source "$here/../../tools/lib/launchers.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[[ -f $facts_table ]] || skip "no $facts_table: the release holds no file of this kind"
need "install pacman-package-manager, makepkg, libarchive-tools and gpgv" pacman makepkg bsdtar gpgv
SOURCE_DATE_EPOCH=$(release_time "$dist" "$version")
export SOURCE_DATE_EPOCH
lower_version=0.9.0
signed=false
keyring=$work/release.gpg
! signed_release_keys "$dist" "$version" "$keyring" || signed=true
# Local packages are not signed: pacman is told to take them so.
printf '[options]\nSigLevel = Never\nLocalFileSigLevel = Never\n' >"$work/pacman.conf"
mkdir "$work/cache"

# in_root ROOT ARCH OPTION...: pacman on the database of ROOT, with nothing
# of this machine's.
in_root() {
    pacman --root "$1" --dbpath "$1/var/lib/pacman" --cachedir "$work/cache" --logfile "$work/pacman.log" \
        --config "$work/pacman.conf" --arch "$2" --noconfirm "${@:3}"
}
# left_behind ROOT WHEN: fails where anything but pacman's database is left.
left_behind() {
    local left
    left=$(cd "$1" && find . ! -type d ! -path './var/lib/pacman/*')
    [[ -z $left ]] || fail "$name: $2, [${left//$'\n'/ }] is left"
}
rows=$(facts "$facts_table" job program input carch debian qemu cpu)
# build.sh's lock, in folders of the check's own (the real one is every
# checkout's), in one open to all and sticky, as /tmp is: the builder, the
# user that makepkg runs as, must reach it through the work folder.
locks=$work/locks
builder=$(ordinary_user)
read -r _ _ first_archive first_carch _ <<<"$rows"
if [[ -n $builder ]]; then
    chmod 711 "$work"
    mkdir -m 1777 "$locks"
    # A folder of another user's, or a link or a pipe in its place: refused
    # at once, in one line that names it and its owner, and nothing of it
    # changed (a wait would end in timeout's status).
    while IFS='|' read -r case owner what; do
        folder=$locks/$case target=$locks/$case.target
        runuser -u "$builder" -- mkdir "$target"
        case $case in
        folder) mkdir "$folder" ;;
        link) ln -s "$target" "$folder" ;;
        pipe) runuser -u "$builder" -- mkfifo "$folder" ;;
        esac
        chown -h "$owner:" "$folder"
        status=0
        output=$(timeout 60 bash "$here/build.sh" "$dist/$first_archive" "$first_carch" "$lower_version" "$work/refused" \
            "$folder" 2>&1) || status=$?
        want="build.sh: $folder is $owner's $what, not a folder of $builder's, who builds in it: remove it"
        put=$(find "$target" -mindepth 1 -printf '%P ')
        if [[ $status != 1 || $output != "$want" || -n $put ]]; then
            fail "build.sh in $owner's $what: status $status, [$output], [$put] in the link's folder; expected status 1, [$want]"
        else
            echo "build.sh in $owner's $what: status 1, \"$output\""
        fi
    done <<'TABLE'
folder|nobody|folder
link|nobody|symbolic link
pipe|delay-builder|file
TABLE
fi
# A folder that cannot be made: said in one line, not tried for ever.
folder=$work/missing/delay-makepkg
status=0
output=$(timeout 60 bash "$here/build.sh" "$dist/$first_archive" "$first_carch" "$lower_version" "$work/refused" \
    "$folder" 2>&1) || status=$?
want="build.sh: cannot make $folder: No such file or directory"
if [[ $status != 1 || $output != "$want" ]]; then
    fail "build.sh in a folder that cannot be made: status $status, [$output]; expected status 1, [$want]"
else
    echo "build.sh in a folder that cannot be made: status 1, \"$output\""
fi
# The programs whose packages are not installed: pacman changes a root
# only as root.
unrooted=()
# The table on a descriptor of its own: nothing run below reads it.
while read -r -u 3 file name archive carch debian qemu cpu; do
    package=$dist/$file
    # pacman's detached signature beside it, where the release is signed.
    ! $signed || signature_holds "$file" "$package" gpgv --keyring "$keyring" "$package.sig"
    info=$(pacman -Qip "$package") || { fail "pacman cannot read $package"; continue; }
    echo "$name: $(grep -E '^(Name|Version|Architecture|Licenses) ' <<<"$info" | sed 's/ *: /: /' | paste -sd ';')"
    for field in "Name:delay-seconds" "Version:$version-1" "Architecture:$carch" \
        "Licenses:MIT AND GPL-3.0-or-later WITH GCC-exception-3.1" "Packager:The delay developers <delay@example.org>"; do
        grep -qx "${field%%:*} *: ${field#*:}" <<<"$info" || fail "$package: ${field%%:*} is not ${field#*:}"
    done
    files=$(pacman -Qlp "$package" | cut -d ' ' -f 2- | grep -v '/$')
    [[ $files == $'/usr/bin/delay\n/usr/share/licenses/delay-seconds/LICENSE\n/usr/share/licenses/delay-seconds/NOTICES\n/usr/share/man/man1/delay.1.gz' ]] ||
        fail "$package holds [${files//$'\n'/ }]"
    # Owned by root, with modes that no umask changes, stamped with the
    # release's time.
    ! bsdtar -tvf "$package" | grep -v '^\.' | grep -Ev '^(-rw-r--r--|-rwxr-xr-x|drwxr-xr-x) +[0-9]+ root +root ' ||
        fail "$package: entries not root's, or with other modes"
    # Each file the very one of the archive it is made from (the manual
    # page as makepkg compresses it): the PKGBUILD takes no sum of it.
    mkdir -p "$work/$name.archive" "$work/$name.package"
    tar -xJf "$dist/$archive" -C "$work/$name.archive"
    bsdtar -xf "$package" -C "$work/$name.package"
    top=$work/$name.archive/${archive%.tar.xz}
    for pair in usr/bin/delay:bin/delay usr/share/man/man1/delay.1.gz:share/man/man1/delay.1 \
        usr/share/licenses/delay-seconds/LICENSE:share/doc/delay/LICENSE \
        usr/share/licenses/delay-seconds/NOTICES:share/doc/delay/NOTICES; do
        packed=$work/$name.package/${pair%%:*}
        if [[ $packed == *.gz ]]; then gzip -dc "$packed"; else cat "$packed"; fi | cmp - "$top/${pair#*:}" ||
            fail "$package: /${pair%%:*} is not the archive's ${pair#*:}"
    done

    if ((EUID != 0)); then
        unrooted+=("$name")
        continue
    fi
    root=$work/$name
    mkdir -p "$root/var/lib/pacman"
    # The package of the lower version, built while the check holds the
    # folder as another build would: the build waits, touching nothing, and
    # once the folder is removed and let go, as a build that ends does, it
    # makes the folder again and builds.
    held=$locks/delay-makepkg-$carch
    runuser -u "$builder" -- mkdir -m 755 "$held"
    exec {holding}<"$held"
    flock "$holding"
    bash "$here/build.sh" "$dist/$archive" "$carch" "$lower_version" "$work/lower" "$held" >"$work/lower.log" 2>&1 \
        {holding}<&- &
    lower=$!
    waiting="build.sh: waiting for the build that holds $held"
    for ((tries = 0; tries < 600; tries++)); do
        grep -qxF "$waiting" "$work/lower.log" || ! kill -0 "$lower" 2>/dev/null && break
        sleep 0.05
    done
    grep -qxF "$waiting" "$work/lower.log" || fail "$name: build.sh did not wait for the folder that the check held"
    put=$(find "$held" -mindepth 1 -printf '%P ')
    [[ -z $put ]] || fail "$name: build.sh put [$put] in the folder that the check held"
    rm -r "$held"
    exec {holding}<&-
    wait "$lower" || { cat "$work/lower.log"; fail "$name: no package of $lower_version"; continue; }
    echo "$name: the package of $lower_version built once the folder that the check held was let go"

    echo "$name: pacman -U ${package##*/} into an empty root"
    in_root "$root" "$carch" -U "$package" >/dev/null || fail "$name: pacman -U failed"
    cmp "$root/usr/bin/delay" "$top/bin/delay" || fail "$name: /usr/bin/delay is not the archive's program"
    [[ $(in_root "$root" "$carch" -Qi delay-seconds | sed -n 's/^Version *: //p') == "$version-1" ]] ||
        fail "$name: pacman -Qi does not show $version-1"
    launcher=() inside=
    if root_launcher launcher inside "$root" "$debian" "$qemu" "$cpu"; then
        check_program "$name, installed, ${launcher[*]##*/}" "${launcher[@]}" "$inside/usr/bin/delay"
    fi
    echo "$name: pacman -R delay-seconds"
    in_root "$root" "$carch" -R delay-seconds >/dev/null || fail "$name: pacman -R failed"
    left_behind "$root" "after pacman -R"

    echo "$name: pacman -U of $lower_version, then of ${package##*/}"
    in_root "$root" "$carch" -U "$work/lower/delay-seconds-$lower_version-1-$carch.pkg.tar.zst" >/dev/null ||
        fail "$name: pacman -U of $lower_version failed"
    in_root "$root" "$carch" -U "$package" >/dev/null || fail "$name: the upgrade failed"
    installed=$(in_root "$root" "$carch" -Q)
    echo "  installed: $installed"
    [[ $installed == "delay-seconds $version-1" ]] || fail "$name: the upgrade left [$installed]"
    cmp "$root/usr/bin/delay" "$top/bin/delay" || fail "$name: the upgrade's /usr/bin/delay is not the archive's"
    in_root "$root" "$carch" -R delay-seconds >/dev/null || fail "$name: pacman -R after the upgrade failed"
    left_behind "$root" "after pacman -R of the upgrade"
done 3<<<"$rows"
((${#unrooted[@]} == 0)) ||
    not_run+=("pacman -U and -R of the packages of ${unrooted[*]}: pacman changes a root only as root; $as_root")
[[ -n $builder ]] ||
    not_run+=("build.sh's refusal of a folder of another user's, and its lock: only root makes folders as another user; $as_root")
end_check "checked the Arch Linux packages of $version: $(facts "$facts_table" carch | paste -sd ' ')"
