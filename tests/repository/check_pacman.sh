#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The pacman repository as a user of pacman meets it: the release published
# by tools/publish-repository.sh into a tree served on 127.0.0.1, then
# README's commands into an empty root (its own database, cache, log,
# keyring, with the key added and locally signed, and pacman.conf, the
# repository's stanza with SigLevel = Required added to it): the key file
# and the stanza downloaded and shown, the key file holding the release's
# key alone, the stanza requiring signatures, then both put in place and
# pacman -Syu delay-seconds; the short table; the next version published
# into the same tree and pacman -Syu to it; removal, of the package, the stanza and the key. pacman must
# refuse a changed delay.db, a database signed by a key it does not trust,
# and a changed package. A rotation: repo-add signs a database with one
# key, the first of DELAY_SIGNING_KEY, so a client trusting the other of
# the two alone is refused the database, and trusting the new key alone,
# the packages that the release's key signed; a client trusting both, as
# README has users do during a rotation, takes either. Every other
# architecture of the tree installed through its database, with pacman
# --arch. Root alone: pacman installs into a root only as root.
# Usage: check_pacman.sh FIXTURE DIST CHECKOUT
set -euo pipefail
source "$(dirname "$0")/../../tools/lib/die.sh"
{ (($# == 3)) && [[ -d $2 && -d $3 ]]; } || die 2 "usage: $0 FIXTURE DIST CHECKOUT (DIST and CHECKOUT folders)"
fixture=$(realpath -m "$1") dist=$(realpath "$2") checkout=$(realpath "$3")
source "$(dirname "$0")/../../tools/lib/checks.sh"
source "$(dirname "$0")/../../tools/lib/served.sh"
source "$(dirname "$0")/../../tools/lib/published.sh"
source "$(dirname "$0")/../../tools/lib/record.sh"
((EUID == 0)) || skip "pacman installs into a root of its own only as root; $as_root"
need "install pacman-package-manager" pacman pacman-key pacman-conf vercmp
need "install libarchive-tools" bsdtar
need "install gnupg" gpg
need "install curl" curl
[[ -f $fixture/release.fpr && -d $fixture/next ]] || skip "no fixture in $fixture: make_fixture.sh says why it made none"
work=$(mktemp -d)
# clean_up: stops the server and the gpg agents of the check's keyrings.
clean_up() {
    local status=$? keyring
    stop_serving
    for keyring in "$work"/keys/*/; do
        GNUPGHOME=$keyring gpgconf --kill all 2>/dev/null || true
    done
    rm -rf "$work"
    exit "$status"
}
trap clean_up EXIT

export GNUPGHOME=$fixture/gnupg
release_key=$(cat "$fixture/release.fpr") new_key=$(cat "$fixture/new.fpr") other_key=$(cat "$fixture/other.fpr")
next=$fixture/next next_version=$(cat "$fixture/next.version")-1
printf '[options]\nArchitecture = auto\n' >"$work/options.conf"
carch=$(pacman-conf --config "$work/options.conf" Architecture)
package=$(find "$dist" -maxdepth 1 -name "delay-seconds-*-$carch.pkg.tar.zst")
[[ -n $package ]] || skip "$dist holds no Arch Linux package of $carch"
version=$(bsdtar -xOqf "$package" .PKGINFO | sed -n 's/^pkgver = //p')
tree=$work/tree
serve_tree "$tree"
publish "$release_key" "$dist"
echo "published $dist at $url"

# stamped DATABASE TIME: fails where DATABASE, or an entry of it, is not
# stamped TIME, the release's time.
stamped() {
    local unpacked=$work/unpacked times
    rm -rf "$unpacked" && mkdir "$unpacked"
    bsdtar -xf "$1" -C "$unpacked"
    times=$({ stat -c %Y "$1" && find "$unpacked" -mindepth 1 -printf '%Ts\n'; } | sort -u | paste -sd ' ')
    [[ $times == "$2" ]] || fail "${1#"$tree/"}: stamped [$times], not the release's time $2"
}

# The tree as a static host keeps it: no link, every package and signature
# the release's file, and each folder's databases with their signatures,
# stamped with the release's time.
links=$(find "$tree" -type l -printf '%P ')
[[ -z $links ]] || fail "the tree holds links, which static hosts drop: $links"
while read -r sum name; do
    name=${name#\*}
    [[ $name == *.pkg.tar.zst* ]] || continue
    folder=$tree/arch/$(bsdtar -xOqf "$dist/${name%.sig}" .PKGINFO | sed -n 's/^arch = //p')
    [[ -f $folder/$name && $(sha256sum <"$folder/$name") == "$sum  -" ]] ||
        fail "${folder#"$tree/"}/$name is not the release's file"
    [[ $name != *.sig ]] || continue
    for database in delay.db delay.db.sig delay.files delay.files.sig; do
        [[ -f $folder/$database ]] || fail "${folder#"$tree/"} has no $database"
    done
    for database in delay.db delay.files; do
        [[ ! -f $folder/$database ]] || stamped "$folder/$database" "$(release_time "$dist" "${version%-*}")"
    done
done <"$dist/SHA256SUMS"

# The keyrings of the check's clients, each made by pacman-key --init,
# once, and copied.
mkdir -p "$work/keys" "$work/clients" "$work/user"
pacman-key --gpgdir "$work/keys/empty" --init >"$work/said" 2>&1 || die 1 "FAIL: pacman-key --init: $(tail -n 3 "$work/said")"
GNUPGHOME=$work/keys/empty gpgconf --kill all 2>/dev/null || true
# trusting NAME KEY...: the keyring NAME, trusting the KEYs, each added and
# locally signed.
trusting() {
    local keyring=$work/keys/$1 key
    cp -a "$work/keys/empty" "$keyring"
    for key in "${@:2}"; do
        gpg --batch --armor --export "$key" >"$work/key.asc"
        { pacman-key --gpgdir "$keyring" --add "$work/key.asc" && pacman-key --gpgdir "$keyring" --lsign-key "$key"; } \
            >"$work/said" 2>&1 || die 1 "FAIL: pacman-key, adding $key: $(tail -n 3 "$work/said")"
    done
}
# client NAME: the folders of the client NAME, an empty root among them, and
# its pacman.conf, with the tree's stanza.
client() {
    rm -rf "$work/clients/$1"
    mkdir -p "$work/clients/$1/root/var/lib/pacman" "$work/clients/$1/cache"
    cat "$work/options.conf" "$tree/pacman.conf" >"$work/clients/$1/pacman.conf"
}
# pacman_of NAME KEYRING: the command line of pacman for the client NAME
# trusting KEYRING, as words to a shell.
pacman_of() {
    local client=$work/clients/$1
    echo "pacman --root $client/root --dbpath $client/root/var/lib/pacman --cachedir $client/cache" \
        "--logfile $client/pacman.log --gpgdir $work/keys/$2 --config $client/pacman.conf --noconfirm"
}
# in_client NAME KEYRING OPTION...: pacman for the client NAME trusting
# KEYRING, its output in work/said.
in_client() {
    # shellcheck disable=SC2046 # the words of the command line
    $(pacman_of "$1" "$2") "${@:3}" </dev/null >"$work/said" 2>&1
}
# pacman_said: what pacman said of its errors, in a line.
pacman_said() {
    grep -E '^error:|invalid|unknown|corrupted' "$work/said" | tail -n 2 | tr -s ' \n' ' '
}
# keys_of KEYRING: the fingerprints of the keys that KEYRING holds, and of
# their subkeys.
keys_of() {
    GNUPGHOME=$work/keys/$1 gpg --batch --with-colons --list-keys 2>/dev/null | awk -F : '$1 == "fpr" { print $10 }'
}
# refused NAME KEYRING WORDS OPTION...: in_client, which must fail, saying
# WORDS (an extended regular expression), and import no key: a key is
# added as README says, never by pacman.
refused() {
    local keys
    { keys=$(keys_of "$2") && [[ -n $keys ]]; } || die 1 "FAIL: $1: the keys of the keyring $2 cannot be listed"
    if in_client "$1" "$2" "${@:4}"; then
        fail "$1: pacman ${*:4} passed"
    elif ! grep -Eq "$3" "$work/said"; then
        fail "$1: pacman ${*:4} failed without saying [$3]: $(tail -n 3 "$work/said" | tr -s ' \n' ' ')"
    else
        echo "$1: pacman ${*:4}: refused: $(pacman_said)"
    fi
    [[ $(keys_of "$2") == "$keys" ]] || fail "$1: pacman ${*:4} changed the keys of its keyring"
}
# installed NAME KEYRING: the version of delay-seconds that the client NAME
# has installed.
installed() {
    in_client "$1" "$2" -Q delay-seconds || true
    sed -n 's/^delay-seconds //p' "$work/said"
}

# README's commands, as a user types them, URL the tree's address,
# FINGERPRINT the key's: each runs as written, sudo dropped, under umask
# 077, in a folder of the user's, with a HOME of its own and no GNUPGHOME;
# pacman-key on the user's keyring (--gpgdir), pacman as pacman_of says,
# and the user's pacman.conf for /etc/pacman.conf (the options of an Arch
# Linux system's, 0644 as there, to which the stanza is added).
readme=$(
    cat <<'TABLE'
key|curl -fsSLO URL/delay-archive-keyring.asc -O URL/pacman.conf
show|gpg --show-keys delay-archive-keyring.asc && cat pacman.conf
trust|sudo pacman-key --add delay-archive-keyring.asc && sudo pacman-key --lsign-key FINGERPRINT
stanza|sudo tee -a /etc/pacman.conf <pacman.conf
install|sudo pacman -Syu delay-seconds
upgrade|sudo pacman -Syu
remove|sudo pacman -R delay-seconds
unstanza|sudo sed -i '/^\[delay\]$/,/^Server = /d' /etc/pacman.conf
untrust|sudo pacman-key --delete FINGERPRINT
TABLE
)
user=$work/clients/user
mkdir -p "$user/root/var/lib/pacman" "$user/cache"
install -m 0644 "$work/options.conf" "$user/pacman.conf"
cp -a "$work/keys/empty" "$work/keys/user"
# as_user NAME: README's command NAME, as above, its output in work/said;
# fails where it does.
as_user() {
    local command
    command=$(awk -F '|' -v name="$1" '$1 == name { sub(/^[^|]*\|/, ""); print }' <<<"$readme")
    command=${command//URL/$url}
    command=${command//FINGERPRINT/$release_key}
    command=${command//sudo /}
    command=${command//pacman-key /pacman-key --gpgdir $work/keys/user }
    command=${command//pacman -/$(pacman_of user user) -}
    command=${command//\/etc\/pacman.conf/$user/pacman.conf}
    if (cd "$work/user" && umask 077 && env -u GNUPGHOME HOME="$work/user" bash -c "$command") </dev/null >"$work/said" 2>&1; then
        echo "README, $1: $command"
    else
        fail "README, $1: $command failed: $(tail -n 3 "$work/said" | tr -s ' \n' ' ')"
        return 1
    fi
}
# shown KEY...: README's downloads and what it showed of them: the key file
# holds the KEYs and no other, and cat showed the tree's stanza, which
# requires signatures, and nothing else (no other option, no other
# server), as the user is told to read it.
shown() {
    local keys stanza
    keys=$(gpg --show-keys --with-colons "$work/user/delay-archive-keyring.asc" |
        awk -F : '$1 == "pub" { getline; print $10 }' | sort | paste -sd ' ')
    [[ $keys == "$(printf '%s\n' "$@" | sort | paste -sd ' ')" ]] ||
        fail "delay-archive-keyring.asc holds [$keys], not [$*]"
    stanza=$(sed -n '/^\[delay\]$/,$p' "$work/said")
    # shellcheck disable=SC2016 # pacman's $arch
    [[ $stanza == "$(printf '[delay]\nSigLevel = Required\nServer = %s/arch/$arch' "$url")" ]] ||
        fail "cat pacman.conf showed [$stanza], not this tree's stanza with SigLevel = Required"
}
as_user key
as_user show
shown "$release_key"
grep -q "^$release_key " "$tree/delay-archive-keyring.txt" ||
    fail "delay-archive-keyring.txt does not list the release's key $release_key"
as_user trust
as_user stanza
[[ $(stat -c %a "$user/pacman.conf") == 644 ]] ||
    fail "pacman.conf is $(stat -c %a "$user/pacman.conf") once the stanza is added, not 644 as it was"
# Each file as the package has it (pacman -Qkk), whatever the user's umask.
if as_user install; then
    installed=$(installed user user)
    [[ $installed == "$version" ]] || fail "pacman -Syu delay-seconds: $installed installed, not $version"
    in_client user user -Qkk delay-seconds ||
        fail "pacman -Qkk delay-seconds: $(tail -n 3 "$work/said" | tr -s ' \n' ' ')"
    check_program "pacman -Syu delay-seconds" chroot "$user/root" /usr/bin/delay
fi
# delay.files, which pacman -F searches.
if in_client user user -Fy && in_client user user -F usr/bin/delay &&
    grep -q "is owned by delay/delay-seconds $version\$" "$work/said"; then
    echo "pacman -F usr/bin/delay: $(cat "$work/said")"
else
    fail "pacman -F usr/bin/delay: $(tail -n 3 "$work/said" | tr -s ' \n' ' ')"
fi

# Every other architecture of the tree, installed through its database by
# pacman --arch, each file checked against the package (pacman -Qkk).
for folder in "$tree"/arch/*/; do
    architecture=$(basename "$folder")
    [[ $architecture != "$carch" ]] || continue
    client "$architecture"
    if in_client "$architecture" user --arch "$architecture" -Syu delay-seconds &&
        in_client "$architecture" user --arch "$architecture" -Qkk delay-seconds; then
        installed=$(installed "$architecture" user)
        [[ $installed == "$version" ]] || fail "$architecture: $installed installed, not $version"
        echo "$architecture: pacman --arch $architecture -Syu delay-seconds: $installed, every file the package's"
    else
        fail "$architecture: pacman --arch $architecture: $(tail -n 3 "$work/said" | tr -s ' \n' ' ')"
    fi
done

# The refusals, each by a client of its own, on the tree changed in place,
# and put back after.
native=$tree/arch/$carch
cp -a "$tree/arch" "$work/arch"
# put_back: the folders of the architectures as published.
put_back() {
    rm -rf "$tree/arch" && cp -a "$work/arch" "$tree/arch"
}
tampered "$work/arch/$carch/delay.db" "$native/delay.db"
client changed-database
refused changed-database user 'error: delay: signature from ".*" is invalid' -Sy
put_back
DELAY_SIGNING_KEY=$other_key bash "$checkout/tools/repository/pacman.sh" "$tree" "$(stat -c %Y "$native/delay.db")"
client other-key
refused other-key user "error: delay: key \"$other_key\" is unknown" -Sy
put_back
tampered "$work/arch/$carch/${package##*/}" "$native/${package##*/}"
client changed-package
refused changed-package user 'is corrupted \(invalid or corrupted package \(PGP signature\)\)' -Syu delay-seconds
[[ ! -e $work/clients/changed-package/root/usr/bin/delay ]] || fail "changed-package: /usr/bin/delay is installed"
put_back

# The same release published again, later: the same databases, and
# signatures dated when they were made, not the release's time, so that
# rsync's quick check (size and time) uploads them.
for database in "$tree"/arch/*/delay.db "$tree"/arch/*/delay.files; do
    cp "$database" "$work/${database//\//_}"
done
again=$(date +%s)
publish "$release_key" "$dist"
for database in "$tree"/arch/*/delay.db "$tree"/arch/*/delay.files; do
    cmp -s "$database" "$work/${database//\//_}" || fail "${database#"$tree/"}: published again, other bytes"
    (($(stat -c %Y "$database.sig") >= again)) ||
        fail "${database#"$tree/"}.sig: published again, dated $(stat -c %Y "$database.sig"), before $again"
done

# A database changed but not dated later (the next version's package added
# with this release's time): pacman, which asks for a database only if it
# is newer than its copy, must take the new one with its signature.
client same-time
in_client same-time user -Sy || fail "same-time: pacman -Sy: $(pacman_said)"
DELAY_SIGNING_KEY=$release_key bash "$checkout/tools/repository/pacman.sh" "$tree" "$(stat -c %Y "$native/delay.db")" \
    "$(find "$next" -maxdepth 1 -name "delay-seconds-*-$carch.pkg.tar.zst")"
if in_client same-time user -Sy && in_client same-time user -Sl delay; then
    if [[ $(cat "$work/said") == "delay delay-seconds $next_version" ]]; then
        echo "same-time: pacman -Sy took the database changed at the same time: $(cat "$work/said")"
    else
        fail "same-time: pacman -Sl delay lists [$(cat "$work/said")], not $next_version"
    fi
else
    fail "same-time: the database changed at the same time: $(pacman_said)"
fi
put_back

# The next version, and the user's upgrade to it; the database lists it
# alone, the folder keeps the package before it.
publish "$release_key" "$next"
if as_user upgrade; then
    installed=$(installed user user)
    [[ $installed == "$next_version" ]] || fail "pacman -Syu: $installed installed, not $next_version"
    check_program "pacman -Syu" chroot "$user/root" /usr/bin/delay
fi
in_client user user -Sl delay || true
listed=$(cat "$work/said")
[[ $listed == "delay delay-seconds $next_version [installed]" ]] || fail "pacman -Sl delay lists [$listed], not $next_version alone"
[[ -f $native/${package##*/} ]] || fail "the tree no longer holds ${package##*/}"
stamped "$native/delay.db" "$(release_time "$next" "${next_version%-*}")"
while read -r sum name; do
    name=${name#\*}
    [[ $name != *-$carch.pkg.tar.zst* ]] || [[ $(sha256sum <"$native/$name") == "$sum  -" ]] ||
        fail "arch/$carch/$name is not the next release's file"
done <"$next/SHA256SUMS"

# Removal: the package, the stanza, the key.
if as_user remove; then
    [[ ! -e $user/root/usr/bin/delay ]] || fail "pacman -R delay-seconds left /usr/bin/delay"
fi
if as_user unstanza; then
    [[ $(<"$user/pacman.conf") == "$(<"$work/options.conf")" ]] ||
        fail "sed left [$(cat "$user/pacman.conf")], not the options alone"
    in_client user user -Sy || true
    ! in_client user user -Si delay-seconds || fail "pacman -Si delay-seconds still finds it, without the stanza"
fi
if as_user untrust && pacman-key --gpgdir "$work/keys/user" --list-keys "$release_key" >/dev/null 2>&1; then
    fail "pacman-key --delete left the release's key"
fi

# A rotation. The tree signed by the release's key and the new one: the
# databases by the first alone (repo-add --sign takes one key), the keyring
# for users holds both.
publish "$release_key $new_key" "$next"
as_user key
as_user show
shown "$release_key" "$new_key"
trusting release "$release_key"
trusting new "$new_key"
trusting other "$other_key"
trusting both "$release_key" "$new_key"
for name in rotation-release rotation-new rotation-other rotation-both; do client "$name"; done
if in_client rotation-release release -Syu delay-seconds; then
    echo "rotation, the release's key first: trusting it alone, pacman -Syu delay-seconds installed $(installed rotation-release release)"
else
    fail "rotation, the release's key first: trusting it alone: $(pacman_said)"
fi
refused rotation-new new "error: delay: key \"$release_key\" is unknown" -Sy
refused rotation-other other "error: delay: key \"$release_key\" is unknown" -Sy
# Then the new key first: its database, the release's packages; trusting
# the new key alone, the database but not the package.
publish "$new_key $release_key" "$next"
for name in rotation-release rotation-new rotation-other rotation-both; do client "$name"; done
refused rotation-release release "error: delay: key \"$new_key\" is unknown" -Sy
if in_client rotation-new new -Sy; then
    echo "rotation, the new key first: trusting it alone, pacman -Sy verified the database"
    # --noconfirm answers yes to pacman's question whether to import the
    # release's key, which it then looks for on a key server and does not
    # find (a throwaway key): the package refused for that, and no key added.
    refused rotation-new new "error: key \"${release_key: -16}\" could not be looked up remotely" -S delay-seconds
else
    fail "rotation, the new key first: trusting it alone: $(pacman_said)"
fi
refused rotation-other other "error: delay: key \"$new_key\" is unknown" -Sy
if in_client rotation-both both -Syu delay-seconds; then
    echo "rotation, the new key first: trusting both, pacman -Syu delay-seconds installed $(installed rotation-both both)"
else
    fail "rotation, the new key first: trusting both: $(pacman_said)"
fi

end_check "the pacman repository: installed, upgraded, removed and refused as it should be"
