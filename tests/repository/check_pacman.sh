#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The pacman repository as a user of pacman meets it: the release published
# by tools/publish-repository.sh into a tree served on 127.0.0.1, then
# README's commands into an empty root (its own database, cache, log,
# keyring, with the key added and locally signed, and pacman.conf, the
# repository's stanza with SigLevel = Required added to it): the key
# downloaded, its fingerprint compared, pacman -Syu delay-seconds; the
# short table; the next version published into the same tree and pacman
# -Syu to it; removal, of the package, the stanza and the key. pacman must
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
mkdir "$tree"
serve_folder "$tree" "$work/server.log"
url=$served_url
# publish KEYS RELEASE...: the RELEASEs published into the tree, signed by
# KEYS.
publish() {
    DELAY_SIGNING_KEY=$1 bash "$checkout/tools/publish-repository.sh" --url "$url" "${@:2}" "$tree" >"$work/said" 2>&1 ||
        die 1 "FAIL: publish-repository ${*:2}: $(tail -n 3 "$work/said")"
}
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
# keys_of KEYRING: the fingerprints of the keys that KEYRING holds.
keys_of() {
    GNUPGHOME=$work/keys/$1 gpg --batch --with-colons --list-keys 2>/dev/null | awk -F : '$1 == "fpr" { print $10 }'
}
# refused NAME KEYRING WORDS OPTION...: in_client, which must fail, saying
# WORDS (an extended regular expression), and import no key: a key is
# added as README says, never by pacman.
refused() {
    local keys
    keys=$(keys_of "$2")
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
# FINGERPRINT the key's: each runs as written, sudo dropped, pacman-key on
# the user's keyring (--gpgdir), pacman as pacman_of says, and the user's
# pacman.conf for /etc/pacman.conf (the options of an Arch Linux system's,
# to which the stanza is added).
readme=$(
    cat <<'TABLE'
key|curl -fsSLO URL/delay-archive-keyring.asc
show|gpg --show-keys delay-archive-keyring.asc
trust|sudo pacman-key --add delay-archive-keyring.asc && sudo pacman-key --lsign-key FINGERPRINT
stanza|curl -fsSL URL/pacman.conf | sudo tee -a /etc/pacman.conf
install|sudo pacman -Syu delay-seconds
upgrade|sudo pacman -Syu
remove|sudo pacman -R delay-seconds
unstanza|sudo sed -i '/^\[delay\]$/,/^Server = /d' /etc/pacman.conf
untrust|sudo pacman-key --delete FINGERPRINT
TABLE
)
user=$work/clients/user
mkdir -p "$user/root/var/lib/pacman" "$user/cache"
cp "$work/options.conf" "$user/pacman.conf"
cp -a "$work/keys/empty" "$work/keys/user"
# as_user NAME: README's command NAME, as above, in the user's folder with
# a HOME of its own, its output in work/said; fails where it does.
as_user() {
    local command
    command=$(awk -F '|' -v name="$1" '$1 == name { sub(/^[^|]*\|/, ""); print }' <<<"$readme")
    command=${command//URL/$url}
    command=${command//FINGERPRINT/$release_key}
    command=${command//sudo /}
    command=${command//pacman-key /pacman-key --gpgdir $work/keys/user }
    command=${command//pacman -/$(pacman_of user user) -}
    command=${command//\/etc\/pacman.conf/$user/pacman.conf}
    if (cd "$work/user" && HOME=$work/user bash -c "$command") </dev/null >"$work/said" 2>&1; then
        echo "README, $1: $command"
    else
        fail "README, $1: $command failed: $(tail -n 3 "$work/said" | tr -s ' \n' ' ')"
        return 1
    fi
}
as_user key
as_user show
grep -qx " *$release_key" "$work/said" || fail "gpg --show-keys shows [$(cat "$work/said")], not the release's key $release_key"
grep -q "^$release_key " "$tree/delay-archive-keyring.txt" ||
    fail "delay-archive-keyring.txt does not list the release's key $release_key"
as_user trust
as_user stanza
if as_user install; then
    installed=$(installed user user)
    [[ $installed == "$version" ]] || fail "pacman -Syu delay-seconds: $installed installed, not $version"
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
refused changed-database user 'signature .* is invalid' -Sy
put_back
DELAY_SIGNING_KEY=$other_key bash "$checkout/tools/repository/pacman.sh" "$tree" "$(stat -c %Y "$native/delay.db")"
client other-key
refused other-key user 'key "[0-9A-F]+" is unknown' -Sy
put_back
tampered "$work/arch/$carch/${package##*/}" "$native/${package##*/}"
client changed-package
refused changed-package user 'corrupted|invalid' -Syu delay-seconds
[[ ! -e $work/clients/changed-package/root/usr/bin/delay ]] || fail "changed-package: /usr/bin/delay is installed"
put_back

# The same release published again, later: the same databases.
for database in "$tree"/arch/*/delay.db "$tree"/arch/*/delay.files; do
    cp "$database" "$work/${database//\//_}"
done
publish "$release_key" "$dist"
for database in "$tree"/arch/*/delay.db "$tree"/arch/*/delay.files; do
    cmp -s "$database" "$work/${database//\//_}" || fail "${database#"$tree/"}: published again, other bytes"
done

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
[[ $(gpg --show-keys --with-colons "$tree/delay-archive-keyring.asc" | grep -c '^pub:') == 2 ]] ||
    fail "delay-archive-keyring.asc does not hold both keys of the rotation"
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
refused rotation-new new 'key "[0-9A-F]+" is unknown' -Sy
refused rotation-other other 'key "[0-9A-F]+" is unknown' -Sy
# Then the new key first: its database, the release's packages; trusting
# the new key alone, the database but not the package.
publish "$new_key $release_key" "$next"
for name in rotation-release rotation-new rotation-other rotation-both; do client "$name"; done
refused rotation-release release 'key "[0-9A-F]+" is unknown' -Sy
if in_client rotation-new new -Sy; then
    echo "rotation, the new key first: trusting it alone, pacman -Sy verified the database"
    refused rotation-new new 'required key missing from keyring' -S delay-seconds
else
    fail "rotation, the new key first: trusting it alone: $(pacman_said)"
fi
refused rotation-other other 'key "[0-9A-F]+" is unknown' -Sy
if in_client rotation-both both -Syu delay-seconds; then
    echo "rotation, the new key first: trusting both, pacman -Syu delay-seconds installed $(installed rotation-both both)"
else
    fail "rotation, the new key first: trusting both: $(pacman_said)"
fi

end_check "the pacman repository: installed, upgraded, removed and refused as it should be"
