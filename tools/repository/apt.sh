#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The APT repository of TREE, as tools/publish-repository.sh publishes it:
# the .deb files into pool/ (each as the release made it, beside those
# published before), then dists/stable/ made anew from the pool by
# apt-ftparchive: main/binary-ARCH/Packages and Packages.xz for each
# architecture that the pool holds, their by-hash copies, and Release
# dated TIME, which every key of DELAY_SIGNING_KEY signs, clearsigned
# (InRelease) and detached (Release.gpg). Release has no Valid-Until: a
# tree that nobody regenerates must not expire (README says how to add
# one). The same pool and TIME give the same tree, but for the signatures.
# Usage: tools/repository/apt.sh TREE TIME DEB...
set -euo pipefail
source "$(dirname "$0")/../lib/die.sh"
source "$(dirname "$0")/../lib/signing.sh"
(($# >= 2)) || die 2 "usage: $0 TREE TIME DEB..."
tree=$(realpath "$1") time=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Debian's pool layout: pool/main/INITIAL/NAME/. A file already published
# stays as it is: one of the same name but other bytes is refused, since
# every client that fetched it would find it changed.
for deb; do
    name=$(dpkg-deb --field "$deb" Package) || die 1 "apt: $deb is no Debian package"
    folder=$tree/pool/main/${name:0:1}/$name
    mkdir -p "$folder"
    if [[ -e $folder/${deb##*/} ]]; then
        cmp -s "$deb" "$folder/${deb##*/}" ||
            die 1 "apt: pool/main/${name:0:1}/$name/${deb##*/} is published already, with other bytes"
    else
        cp "$deb" "$folder/"
    fi
done
[[ -d $tree/pool ]] || exit 0

# Each architecture's list of the pool's files, sorted: apt-ftparchive
# walks a folder in the order the file system gives.
cd "$tree"
while IFS= read -r deb; do
    architecture=$(dpkg-deb --field "$deb" Architecture)
    echo "$deb" >>"$work/list-$architecture"
done < <(find pool -name '*.deb' -type f | LC_ALL=C sort)
architectures=$(find "$work" -name 'list-*' -printf '%f\n' | sed 's/^list-//' | LC_ALL=C sort | tr '\n' ' ')
architectures=${architectures% }
for architecture in $architectures; do
    mkdir -p "dists/stable/main/binary-$architecture"
done
cat >"$work/generate.conf" <<EOF
Dir { ArchiveDir "$tree"; };
Default { Packages::Compress ". xz"; Contents::Compress ""; };
Tree "dists/stable" {
  Sections "main";
  Architectures "$architectures";
  FileList "$work/list-\$(ARCH)";
  Contents " ";
};
EOF
apt-ftparchive --quiet=2 generate "$work/generate.conf" >"$work/said" 2>&1 ||
    die 1 "apt: apt-ftparchive generate: $(tail -n 1 "$work/said")"
find dists/stable -name 'Contents-*' -delete

# Release, hashing what dists/stable holds but its signatures.
rm -f dists/stable/Release dists/stable/InRelease dists/stable/Release.gpg
release=(Origin=delay Label=delay Suite=stable Codename=stable Components=main "Architectures=$architectures"
    "Date=$(LC_ALL=C date -u -d "@$time" '+%a, %d %b %Y %H:%M:%S UTC')")
options=(-o APT::FTPArchive::DoByHash=true)
for field in "${release[@]}"; do
    options+=(-o "APT::FTPArchive::Release::$field")
done
apt-ftparchive "${options[@]}" release dists/stable >"$work/Release" 2>"$work/said" ||
    die 1 "apt: apt-ftparchive release: $(tail -n 1 "$work/said")"
cp "$work/Release" dists/stable/Release
cp "$work/Release" dists/stable/InRelease
openpgp_clearsign dists/stable/InRelease || die 1 "apt: InRelease could not be signed"
openpgp_detached dists/stable/Release armor || die 1 "apt: Release.gpg could not be signed"
mv dists/stable/Release.asc dists/stable/Release.gpg
