#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Publishes the packages of release folders into REPO_DIR, a repository
# tree for apt, dnf, yum, zypper and pacman that a static host (a web
# server, object storage, a forge's pages) serves at URL as it is: no
# symlinks, nothing to run there. Each release folder is checked first:
# SHA256SUMS.asc by one of the keys that sign (gpgv), then each package
# against SHA256SUMS; its two lists are kept in the tree (releases/VERSION/),
# and every package the tree already holds must be on a kept list that
# verifies, so that nothing put in the tree behind the maintainer's back is
# signed into its indexes. Every package published before stays: apt and
# rpm list them all, pacman's database the newest. Each family's indexes
# are made anew by Debian's tools (tools/repository/FAMILY.sh), dated by
# the newest release, so that publishing the same releases again gives the
# same tree, but for the signatures; and every key of DELAY_SIGNING_KEY
# (the fingerprints in GNUPGHOME's keyring, separated by spaces: two during
# a key's rotation) signs them, through the release's signing helpers.
# DELAY_RETIRED_KEYS names keys (their public halves in the keyring) that
# signed releases published before and sign no more: their lists still
# vouch for their packages. Then the files a user sets a client up with,
# beside the trees: the keys, armoured and as apt's keyring, their
# fingerprints and expiry dates, and each client's repository file naming
# URL. Each refusal of its own is one line and comes before anything is
# written; a family's tool that fails midway leaves the tree half
# published, as its words say: publish again.
# Usage: tools/publish-repository.sh --url URL RELEASE_DIR... REPO_DIR
set -euo pipefail
here=$(dirname "$0")
source "$here/lib/die.sh"
source "$here/lib/signing.sh"
usage="usage: $0 --url URL RELEASE_DIR... REPO_DIR"
[[ ${1:-} == --url ]] || die 2 "publish-repository: $usage"
(($# >= 4)) || die 2 "publish-repository: $usage"
url=${2%/}
[[ $url =~ ^https?://[^[:space:]\"\'\`\$\\]+$ ]] || die 2 "publish-repository: --url $2 is no http or https address; $usage"
shift 2
releases=("${@:1:$#-1}")
repo=${*: -1}
for release in "${releases[@]}"; do
    [[ -d $release ]] || die 2 "publish-repository: $release: no such folder; $usage"
done
[[ -n ${DELAY_SIGNING_KEY:-} ]] ||
    die 2 "publish-repository: no DELAY_SIGNING_KEY: an unsigned repository is no use to apt, dnf or pacman"
# The tree is for everyone to read, whatever the maintainer's umask.
umask 022
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Each key: a secret key here, by its whole fingerprint, valid, that signs
# without asking.
keys=()
printf 'trial\n' >"$work/trial"
for key in $DELAY_SIGNING_KEY; do
    [[ $key =~ ^[0-9A-Fa-f]{40}([0-9A-Fa-f]{24})?$ ]] ||
        die 2 "publish-repository: DELAY_SIGNING_KEY: $key is no key's whole fingerprint"
    listed=$(gpg --batch --with-colons --list-secret-keys -- "$key" 2>/dev/null) ||
        die 2 "publish-repository: DELAY_SIGNING_KEY: no secret key $key in ${GNUPGHOME:-~/.gnupg}"
    validity=$(awk -F : '$1 == "sec" { print $2; exit }' <<<"$listed")
    [[ $validity != e ]] || die 2 "publish-repository: DELAY_SIGNING_KEY: $key has expired"
    [[ $validity != r ]] || die 2 "publish-repository: DELAY_SIGNING_KEY: $key is revoked"
    reason=$(DELAY_SIGNING_KEY=$key openpgp_trial "$work/trial") ||
        die 2 "publish-repository: DELAY_SIGNING_KEY: $key $reason"
    rm -f "$work/trial.sig"
    keys+=("$key")
done
gpg --batch --export --export-options export-minimal -- "${keys[@]}" >"$work/keys.gpg"
retired=()
for key in ${DELAY_RETIRED_KEYS:-}; do
    if [[ ! $key =~ ^[0-9A-Fa-f]{40}([0-9A-Fa-f]{24})?$ ]] || ! gpg --batch --list-keys -- "$key" >/dev/null 2>&1; then
        die 2 "publish-repository: DELAY_RETIRED_KEYS: no key $key in ${GNUPGHOME:-~/.gnupg}"
    fi
    retired+=("$key")
done
# What vouches for the packages already published: the kept lists that
# these keys, or the retired ones, signed.
gpg --batch --export -- "${keys[@]}" "${retired[@]}" >"$work/vouching.gpg"

# The families, each by the file names of its packages; a pacman package's
# signature beside it is published with it.
declare -A family_of=([*.deb]=apt [*.rpm]=rpm [*.pkg.tar.zst]=pacman)
declare -A family_files=([apt]="" [rpm]="" [pacman]="")
# The time of the newest release, and of the tree as published before: an
# older release published later dates nothing back.
dated=0 versions=()
declare -A given_sum=()
mkdir -p "$repo"
repo=$(realpath "$repo")
# One publisher at a time, from its first look at the tree: a second would
# interleave its indexes, or keep a list over the first's.
exec {lock}<"$repo"
flock --nonblock "$lock" || die 1 "publish-repository: $repo is being published into by another"
if [[ -f $repo/dists/stable/Release ]]; then
    dated=$(date -u -d "$(sed -n 's/^Date: //p' "$repo/dists/stable/Release")" +%s 2>/dev/null) ||
        die 1 "publish-repository: $repo/dists/stable/Release has no Date that date reads"
fi
for release in "${releases[@]}"; do
    release=$(realpath "$release")
    [[ -f $release/SHA256SUMS.asc ]] ||
        die 1 "publish-repository: $release is not signed (no SHA256SUMS.asc): dnf and pacman would refuse its packages"
    gpgv --keyring "$work/keys.gpg" "$release/SHA256SUMS.asc" "$release/SHA256SUMS" >"$work/said" 2>&1 ||
        die 1 "publish-repository: $release/SHA256SUMS.asc is not a good signature of SHA256SUMS by a key of DELAY_SIGNING_KEY"
    (cd "$release" && sha256sum --check --quiet --ignore-missing --strict SHA256SUMS) >"$work/said" 2>&1 ||
        die 1 "publish-repository: $release: $(head -n 1 "$work/said")"
    # The release's time is its bill of materials'.
    sbom=$(awk '$2 ~ /^\*?delay-[^\/]*\.cdx\.json$/ { sub(/^\*/, "", $2); print $2 }' "$release/SHA256SUMS")
    [[ -n $sbom && -f $release/$sbom ]] || die 1 "publish-repository: $release has no bill of materials, which dates it"
    stamp=$(jq -er .metadata.timestamp "$release/$sbom" 2>/dev/null) ||
        die 1 "publish-repository: $release/$sbom names no time"
    released=$(date -u -d "$stamp" +%s 2>/dev/null) || die 1 "publish-repository: $release/$sbom names no time date reads"
    version=${sbom#delay-} version=${version%.cdx.json}
    # The version names the folder of the release's kept lists.
    [[ $version =~ ^[0-9][0-9A-Za-z.+~-]*$ ]] || die 1 "publish-repository: $release/$sbom names no version"
    versions+=("$version")
    kept=$repo/releases/$version/SHA256SUMS
    [[ ! -e $kept ]] || cmp -s "$kept" "$release/SHA256SUMS" ||
        die 1 "publish-repository: another release of $version is published already (releases/$version/SHA256SUMS)"
    ((released <= dated)) || dated=$released
    found=0
    mapfile -t listed < <(awk '{ sub(/^\*/, "", $2); print $2 }' "$release/SHA256SUMS")
    for name in "${listed[@]}"; do
        # A release's files are named alone, in its folder.
        [[ $name != */* && $name != *[[:cntrl:]]* ]] ||
            die 1 "publish-repository: $release/SHA256SUMS names ${name@Q}, which is no file of the folder"
        [[ -f $release/$name ]] || continue
        for pattern in "${!family_of[@]}"; do
            # shellcheck disable=SC2053 # a pattern of the table
            [[ $name == $pattern ]] || continue
            if [[ ${family_of[$pattern]} == pacman ]]; then
                [[ " ${listed[*]} " == *" $name.sig "* && -f $release/$name.sig ]] ||
                    die 1 "publish-repository: $release/$name has no signature in its release, which pacman requires"
                given_sum[$name.sig]=$(awk -v name="$name.sig" '{ sub(/^\*/, "", $2) } $2 == name { print $1; exit }' \
                    "$release/SHA256SUMS")
            fi
            family_files[${family_of[$pattern]}]+="$release/$name"$'\n'
            given_sum[$name]=$(awk -v name="$name" '{ sub(/^\*/, "", $2) } $2 == name { print $1; exit }' \
                "$release/SHA256SUMS")
            found=$((found + 1))
        done
    done
    ((found)) || die 1 "publish-repository: $release holds no package of apt, rpm or pacman"
done

# Nothing in the tree that a host would drop or that a write would follow
# out of it.
link=$(find "$repo" -type l -print -quit)
[[ -z $link ]] || die 1 "publish-repository: $link is a link, which no repository tree holds"
# Every package already there is on a kept list that verifies, and none
# given has the name of another's bytes: so far, nothing is written.
for list in "$repo"/releases/*/SHA256SUMS; do
    [[ -f $list ]] || continue
    gpgv --keyring "$work/vouching.gpg" "$list.asc" "$list" >"$work/said" 2>&1 ||
        die 1 "publish-repository: ${list#"$repo"/}.asc is no good signature by a key of DELAY_SIGNING_KEY or DELAY_RETIRED_KEYS"
    sed 's/ \*/  /' "$list" >>"$work/vouched"
done
for release in "${releases[@]}"; do
    sed 's/ \*/  /' "$release/SHA256SUMS" >>"$work/vouched"
done
# Every file of the packages' folders but the indexes made from them.
while IFS= read -r -d '' file; do
    relative=${file#"$repo"/}
    case $relative in
    rpm/repodata/* | arch/*/delay.db | arch/*/delay.db.sig | arch/*/delay.files | arch/*/delay.files.sig) continue ;;
    esac
    [[ $relative != *[[:cntrl:]]* ]] || die 1 "publish-repository: ${relative@Q} has a control character in its name"
    name=${file##*/}
    sum=$(sha256sum <"$file") sum=${sum%% *}
    [[ ${given_sum[$name]:-$sum} == "$sum" ]] ||
        die 1 "publish-repository: $relative is published already, with other bytes"
    grep -qxF "$sum  $name" "$work/vouched" ||
        die 1 "publish-repository: $relative is on no list of a release signed by a key of DELAY_SIGNING_KEY or DELAY_RETIRED_KEYS"
done < <(find "$repo/pool" "$repo/rpm" "$repo/arch" -type f -print0 2>/dev/null)

# The releases' lists, kept; then each family's packages and indexes.
for index in "${!releases[@]}"; do
    mkdir -p "$repo/releases/${versions[index]}"
    cp "${releases[index]}/SHA256SUMS" "${releases[index]}/SHA256SUMS.asc" "$repo/releases/${versions[index]}/"
done
for family in apt rpm pacman; do
    mapfile -t files < <(printf '%s' "${family_files[$family]}")
    bash "$here/repository/$family.sh" "$repo" "$dated" "${files[@]}"
done

# For users: the keys, apt's keyring readable by its _apt user, and what
# each client's setup names; each written here, then moved in whole.
mkdir "$work/users"
cp "$work/keys.gpg" "$work/users/delay-archive-keyring.gpg"
gpg --batch --armor --export --export-options export-minimal -- "${keys[@]}" >"$work/users/delay-archive-keyring.asc"
{
    echo "The keys that sign this repository's indexes, and their expiry dates: a key is replaced well before."
    for key in "${keys[@]}"; do
        IFS=: read -r fingerprint expiry < <(gpg --batch --with-colons --list-keys -- "$key" 2>/dev/null |
            awk -F : '$1 == "pub" { expiry = $7 } $1 == "fpr" { print $10 ":" expiry; exit }')
        if [[ -n $expiry ]]; then expiry=$(date -u -d "@$expiry" +%F); else expiry=never; fi
        echo "$fingerprint  expires $expiry"
    done
} >"$work/users/delay-archive-keyring.txt"
cat >"$work/users/delay.sources" <<EOF
Types: deb
URIs: $url
Suites: stable
Components: main
Signed-By: /etc/apt/keyrings/delay-archive-keyring.gpg
EOF
cat >"$work/users/delay.repo" <<EOF
[delay]
name=delay
baseurl=$url/rpm
enabled=1
gpgcheck=1
repo_gpgcheck=1
gpgkey=$url/delay-archive-keyring.asc
EOF
cat >"$work/users/pacman.conf" <<EOF
[delay]
SigLevel = Required
Server = $url/arch/\$arch
EOF
chmod 0644 "$work"/users/*
mv -f "$work"/users/* "$repo/"
echo "publish-repository: $repo, for $url: ${#releases[@]} release(s) published, signed by ${keys[*]}"
