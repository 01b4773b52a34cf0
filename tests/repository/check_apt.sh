#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The APT repository as a Debian user meets it: the release published by
# tools/publish-repository.sh into a tree served on 127.0.0.1, then, in a
# Debian 12 root made by mmdebstrap (apt variant, from this machine's apt
# sources, which the root then drops: it reads ours alone), README's
# commands: the keyring downloaded, its fingerprint compared, put in
# /etc/apt/keyrings (under umask 077, which must not make it unreadable to
# apt's _apt), delay.sources added, apt-get update and install; the short
# table; the next version published into the same tree, and apt-get
# upgrade to it; removal, of the package, then of the repository. apt-get
# must refuse a changed Packages (with its by-hash copies), an InRelease
# signed by a key the root does not trust, and a changed .deb. A rotation: the tree signed by the release's key and
# the new one, which a root trusting either verifies and one trusting the
# other key alone refuses. Every other architecture's package through the
# index, with APT::Architectures, fetched and compared with the release's.
# Root alone: mmdebstrap and chroot.
# Usage: check_apt.sh FIXTURE DIST CHECKOUT
set -euo pipefail
fixture=$(realpath "$1") dist=$(realpath "$2") checkout=$(realpath "$3")
source "$(dirname "$0")/../../tools/lib/die.sh"
source "$(dirname "$0")/../../tools/lib/checks.sh"
source "$(dirname "$0")/../../tools/lib/served.sh"
source "$(dirname "$0")/../../tools/lib/published.sh"
((EUID == 0)) || skip "mmdebstrap and chroot make and enter a Debian root; $as_root"
need "install mmdebstrap" mmdebstrap
need "install apt-utils" apt-ftparchive
need "install curl" curl
work=$(mktemp -d)
making_root=
# clean_up: stops the server and mmdebstrap; what was left mounted in the
# root fails the check, named, and is unmounted first.
clean_up() {
    local status=$?
    stop_serving
    [[ -z $making_root ]] || stop_background "$making_root"
    unmount_left "$work" || status=1
    rm -rf --one-file-system "$work"
    exit "$status"
}
trap clean_up EXIT

sources=()
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [[ ! -s $file ]] || sources+=("$file")
done
((${#sources[@]})) || skip "no apt sources in /etc/apt, to make a Debian root from"
root=$work/debian
in_background "$work/mmdebstrap.status" mmdebstrap --quiet --variant=apt --mode=root bookworm "$root" "${sources[@]}" \
    </dev/null >"$work/mmdebstrap.log" 2>&1
making_root=$background

export GNUPGHOME=$fixture/gnupg
release_key=$(cat "$fixture/release.fpr") new_key=$(cat "$fixture/new.fpr") other_key=$(cat "$fixture/other.fpr")
# The long key id, which apt names a key by.
other_short=${other_key: -16}
next=$fixture/next next_version=$(cat "$fixture/next.version")
version=$(sed -n 's/^Version: //p' "$dist"/delay-*.buildinfo | head -n 1)
tree=$work/tree
serve_tree "$tree"
publish "$release_key" "$dist"
echo "published $dist at $url"

# Each .deb of the tree is the release's file.
while read -r sum name; do
    [[ $name == *.deb ]] || continue
    published=$(find "$tree/pool" -name "${name#\*}")
    [[ -n $published && $(sha256sum <"$published") == "$sum  -" ]] ||
        fail "pool: ${name#\*} is not the release's file"
done <"$dist/SHA256SUMS"

status_of "$making_root" "$work/mmdebstrap.status"
making_root=
((job_status == 0)) || die 1 "FAIL: mmdebstrap could not make a Debian root: $(tail -n 5 "$work/mmdebstrap.log")"
rm -f "$root"/etc/apt/sources.list "$root"/etc/apt/sources.list.d/*
# in_root COMMAND...: COMMAND in the root, its output in work/said.
in_root() {
    chroot "$root" /usr/bin/env HOME=/root DEBIAN_FRONTEND=noninteractive "$@" </dev/null >"$work/said" 2>&1
}
# ran NAME COMMAND...: in_root, which fails where COMMAND does.
ran() {
    if in_root "${@:2}"; then
        echo "$1: ${*:2}"
    else
        fail "$1: ${*:2} failed: $(tail -n 5 "$work/said")"
        return 1
    fi
}
# refused NAME WORDS COMMAND...: in_root, which fails where COMMAND passes,
# or where apt does not say WORDS (a pattern) of why.
refused() {
    if in_root "${@:3}"; then
        fail "$1: ${*:3} passed"
    else
        said_why "$1" "$2"
    fi
}
# said_why NAME WORDS: that apt's refusal, in work/said, said WORDS.
said_why() {
    if grep -qE "$2" "$work/said"; then
        echo "$1: refused: $(apt_said)"
    else
        fail "$1: refused, but not for [$2]: $(apt_said)"
    fi
}
# installed_version: the version of delay-seconds that dpkg has installed.
installed_version() {
    # shellcheck disable=SC2016 # dpkg-query's field
    in_root dpkg-query -W -f '${Version}' delay-seconds || true
    cat "$work/said"
}
# apt_said: what apt said of its errors, in a line.
apt_said() {
    grep -E '^(E|W|Err):' "$work/said" | tail -n 2 | tr -s ' \n' ' '
}
# fresh_update [OPTION...]: apt-get update, nothing of an earlier one kept.
fresh_update() {
    rm -rf "$root"/var/lib/apt/lists/* "$root"/var/cache/apt/archives/*.deb
    in_root apt-get -q "$@" update
}

# README's commands, as a user types them, URL the tree's address: each
# runs as written, sudo dropped, apt-get's in the root (-q -y added), the
# others here, in a folder of the user's, under umask 077, with the root's
# /etc for /etc.
readme=$(
    cat <<'TABLE'
key|curl -fsSLO URL/delay-archive-keyring.gpg -O URL/delay.sources
show|gpg --show-keys delay-archive-keyring.gpg && cat delay.sources
files|sudo install -m 0644 delay-archive-keyring.gpg /etc/apt/keyrings/ && sudo install -m 0644 delay.sources /etc/apt/sources.list.d/
install|sudo apt-get update && sudo apt-get install delay-seconds
remove|sudo apt-get remove delay-seconds
unsources|sudo rm /etc/apt/sources.list.d/delay.sources /etc/apt/keyrings/delay-archive-keyring.gpg
update|sudo apt-get update
TABLE
)
mkdir "$work/user"
# as_user NAME: README's command NAME, as above, its output in work/said;
# fails where it does.
as_user() {
    local command status=0
    command=$(awk -F '|' -v name="$1" '$1 == name { sub(/^[^|]*\|/, ""); print }' <<<"$readme")
    command=${command//URL/$url}
    command=${command//sudo /}
    if [[ $command == apt-get\ * ]]; then
        command=${command//apt-get /apt-get -q -y }
        in_root bash -c "$command" || status=$?
    else
        command=${command//\/etc\//$root/etc/}
        (cd "$work/user" && umask 077 && HOME=$work/user bash -c "$command") </dev/null >"$work/said" 2>&1 || status=$?
    fi
    if ((status == 0)); then
        echo "README, $1: $command"
    else
        fail "README, $1: $command failed: $(tail -n 3 "$work/said" | tr -s ' \n' ' ')"
        return 1
    fi
}
keyring=delay-archive-keyring.gpg
# keys_of FILE: the fingerprints of the keys in the keyring FILE, sorted, in
# a line.
keys_of() {
    gpg --show-keys --with-colons "$1" | awk -F : '$1 == "pub" { getline; print $10 }' | sort | paste -sd ' '
}
as_user key
as_user show
if ! grep -qx "Signed-By: /etc/apt/keyrings/$keyring" "$work/said" || ! grep -qx "URIs: $url" "$work/said"; then
    fail "cat delay.sources shows [$(cat "$work/said")], not this tree signed by $keyring"
fi
[[ $(keys_of "$work/user/$keyring") == "$release_key" ]] ||
    fail "$keyring holds [$(keys_of "$work/user/$keyring")], not the release's key $release_key alone"
as_user files
for file in keyrings/$keyring sources.list.d/delay.sources; do
    [[ $(stat -c %a "$root/etc/apt/$file") == 644 ]] || fail "/etc/apt/$file is $(stat -c %a "$root/etc/apt/$file"), not 644"
done
if as_user install; then
    installed=$(installed_version)
    [[ $installed == "$version" ]] || fail "apt-get install: delay-seconds $installed installed, not $version"
    check_program "apt-get install" chroot "$root" delay
fi

publish "$release_key" "$next"
if ran "apt-get update" apt-get -q update && ran "apt-get upgrade" apt-get -q -y upgrade; then
    installed=$(installed_version)
    [[ $installed == "$next_version" ]] || fail "apt-get upgrade: delay-seconds $installed installed, not $next_version"
    check_program "apt-get upgrade" chroot "$root" delay
fi
# Both versions listed, as apt lists every version the tree holds.
in_root apt-cache madison delay-seconds
[[ $(grep -c " | " "$work/said") == 2 ]] || fail "apt-cache madison lists [$(cat "$work/said")], not $version and $next_version"
as_user remove
[[ ! -e $root/usr/bin/delay ]] || fail "apt-get remove left /usr/bin/delay"

# The refusals, each on a copy of what it changes, put back after.
binary=$tree/dists/stable/main/binary-$(dpkg --print-architecture)
cp -a "$binary" "$work/binary"
# A package's line changed in Packages, and so in each copy of it that
# apt may fetch: Packages.xz and their by-hash names.
sed -i 's/^Version: .*/Version: 99.0/' "$binary/Packages"
xz -c "$binary/Packages" >"$binary/Packages.xz"
for copy in "$binary"/by-hash/*/*; do
    if xz -t "$copy" 2>/dev/null; then cp "$binary/Packages.xz" "$copy"; else cp "$binary/Packages" "$copy"; fi
done
if fresh_update; then
    fail "apt-get update took a changed Packages"
else
    said_why "a changed Packages" "Hash Sum mismatch|unexpected size"
fi
rm -rf "$binary" && cp -a "$work/binary" "$binary"

# InRelease and Release.gpg signed by the other key alone.
cp -a "$tree/dists/stable" "$work/stable"
gpg --batch --yes --quiet --local-user "$other_key!" --clearsign --output "$tree/dists/stable/InRelease" \
    "$tree/dists/stable/Release"
gpg --batch --yes --quiet --local-user "$other_key!" --armor --detach-sign --output "$tree/dists/stable/Release.gpg" \
    "$tree/dists/stable/Release"
if fresh_update; then
    fail "apt-get update took an InRelease signed by another key"
else
    said_why "signed by another key" "NO_PUBKEY $other_short"
fi
rm -rf "$tree/dists/stable" && cp -a "$work/stable" "$tree/dists/stable"

# The .deb changed.
deb=$(find "$tree/pool" -name "delay-seconds_${next_version}_$(dpkg --print-architecture).deb")
cp "$deb" "$work/deb"
tampered "$work/deb" "$deb"
if fresh_update; then
    refused "a changed .deb" "Hash Sum mismatch|Size mismatch" apt-get -q -y install delay-seconds
else
    fail "apt-get update: $(tail -n 3 "$work/said")"
fi
cp "$work/deb" "$deb"

# A rotation: the tree signed by both keys; the keyring for users holds
# both; a root trusting one of them alone verifies, trusting the other key
# alone refuses.
publish "$release_key $new_key" "$next"
[[ $(keys_of "$tree/$keyring") == "$(printf '%s\n' "$release_key" "$new_key" | sort | paste -sd ' ')" ]] ||
    fail "$keyring holds [$(keys_of "$tree/$keyring")], not the rotation's two keys"
for trusted in new:"$new_key" release:"$release_key" other:"$other_key"; do
    gpg --batch --export "${trusted#*:}" >"$root/etc/apt/keyrings/$keyring"
    if fresh_update; then
        [[ ${trusted%%:*} != other ]] || fail "apt-get update trusting the other key alone took the tree"
        [[ ${trusted%%:*} == other ]] && continue
        echo "rotation: trusting the ${trusted%%:*} key alone: apt-get update verified the tree"
    elif [[ ${trusted%%:*} == other ]]; then
        said_why "rotation: trusting the other key alone" "NO_PUBKEY ${release_key: -16}"
    else
        fail "rotation: trusting the ${trusted%%:*} key alone: apt-get update: $(tail -n 3 "$work/said")"
    fi
done
install -m 0644 "$tree/$keyring" "$root/etc/apt/keyrings/"

# Both releases published at once into a tree of their own: the same
# Release, which names every index by its sums, and the same pool.
again=$work/again
DELAY_SIGNING_KEY=$release_key bash "$checkout/tools/publish-repository.sh" --url "$url" "$dist" "$next" "$again" \
    >"$work/said" 2>&1 || fail "publish-repository into another tree: $(tail -n 3 "$work/said")"
if cmp "$tree/dists/stable/Release" "$again/dists/stable/Release" && diff -r "$tree/pool" "$again/pool"; then
    echo "published again, at once: the same Release and pool"
else
    fail "published again, at once: another Release or pool"
fi

# Every other architecture of the release, through the index, fetched by
# apt (which checks it against the index) and compared with the release's.
architectures=()
while read -r _ name; do
    [[ $name == *.deb ]] || continue
    architecture=$(dpkg-deb --field "$dist/${name#\*}" Architecture)
    [[ $architecture == "$(dpkg --print-architecture)" ]] || architectures+=("$architecture")
done <"$dist/SHA256SUMS"
options=()
for architecture in "${architectures[@]}"; do options+=(-o "APT::Architectures::=$architecture"); done
if fresh_update "${options[@]}"; then
    for architecture in "${architectures[@]}"; do
        file=delay-seconds_${version}_$architecture.deb
        if in_root bash -c "cd /tmp && apt-get -q ${options[*]} download delay-seconds:$architecture=$version"; then
            sum=$(awk -v file="$file" '$2 == file || $2 == "*" file { print $1 }' "$dist/SHA256SUMS")
            [[ $(sha256sum <"$root/tmp/$file") == "$sum  -" ]] || fail "$architecture: $file is not the release's"
            echo "$architecture: apt-get download $file, the release's"
        else
            fail "$architecture: apt-get download: $(tail -n 3 "$work/said")"
        fi
    done
else
    fail "apt-get update for ${architectures[*]}: $(tail -n 3 "$work/said")"
fi
# README's way out: the repository's files removed, apt forgets it.
if as_user unsources && as_user update; then
    in_root apt-cache policy delay-seconds
    [[ ! -s $work/said ]] || fail "apt-cache policy still knows delay-seconds: $(cat "$work/said")"
fi

end_check "the APT repository: installed, upgraded, removed and refused as it should be"
