#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# tools/publish-repository.sh's own refusals, each of a tree published
# from DIST once and then copied: the keys, the address, a release folder
# that does not vouch for itself, and a tree holding what no release
# vouches for. Each must end with its status, in one line on standard error
# that says why, and leave the tree as it was, byte for byte. Then what a
# rotation's last step takes: the keys of earlier releases, retired, still
# vouch for their packages.
# Usage: check_publish.sh FIXTURE DIST CHECKOUT
set -euo pipefail
fixture=$(realpath "$1") dist=$(realpath "$2") checkout=$(realpath "$3")
source "$(dirname "$0")/../../tools/lib/die.sh"
source "$(dirname "$0")/../../tools/lib/checks.sh"
[[ -d $fixture/gnupg ]] || skip "no keys in $fixture/gnupg: the repository fixture made none"
need "install apt-utils" apt-ftparchive
need "install createrepo-c" createrepo_c
need "install pacman-package-manager" repo-add
need "install jq" jq
export GNUPGHOME=$fixture/gnupg
release_key=$(cat "$fixture/release.fpr") new_key=$(cat "$fixture/new.fpr") other_key=$(cat "$fixture/other.fpr")
publish=$checkout/tools/publish-repository.sh
url=http://127.0.0.1:9/delay
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

DELAY_SIGNING_KEY=$release_key bash "$publish" --url "$url" "$dist" "$work/base" >"$work/said" 2>&1 ||
    die 1 "FAIL: publish-repository $dist: $(tail -n 3 "$work/said")"
deb=$(awk '{ sub(/^\*/, "", $2) } $2 ~ /\.deb$/ { print $2; exit }' "$dist/SHA256SUMS")
package=$(awk '{ sub(/^\*/, "", $2) } $2 ~ /\.pkg\.tar\.zst$/ { print $2; exit }' "$dist/SHA256SUMS")

# A case's release folder: a copy of DIST, then changed by the case.
copy_of_dist() {
    cp -a "$dist" "$work/release"
}
# resigned: the copy's SHA256SUMS signed anew by KEY, after a change to it.
resigned() {
    gpg --batch --yes --quiet --local-user "$1!" --armor --detach-sign --output "$work/release/SHA256SUMS.asc" \
        "$work/release/SHA256SUMS"
}
unsigned() { copy_of_dist && rm "$work/release/SHA256SUMS.asc"; }
other_signer() { copy_of_dist && resigned "$other_key"; }
changed_package() { copy_of_dist && tampered "$dist/$deb" "$work/release/$deb"; }
no_signature() { copy_of_dist && rm "$work/release/$package.sig"; }
# The same names with other bytes, vouched for by the release key.
republished() {
    copy_of_dist
    tampered "$dist/$deb" "$work/release/$deb"
    sum=$(sha256sum <"$work/release/$deb")
    awk -v name="$deb" -v sum="${sum%% *}" '{ n = $2; sub(/^\*/, "", n) } n == name { sub(/^[0-9a-f]+/, sum) } { print }' \
        "$dist/SHA256SUMS" >"$work/release/SHA256SUMS"
    resigned "$release_key"
}
# A later release holding a file of the tree's name with other bytes.
same_name() {
    cp -a "$fixture/next" "$work/release"
    next_deb=$(cd "$work/release" && ls ./*.deb)
    cp "$work/release/$next_deb" "$work/release/$deb"
    sum=$(sha256sum <"$work/release/$deb")
    echo "${sum%% *}  $deb" >>"$work/release/SHA256SUMS"
    resigned "$release_key"
}
planted() { copy_of_dist && cp "$dist/$deb" "$work/tree/pool/main/d/delay-seconds/planted_1_amd64.deb"; }
# A planted file of another compression than the release's, beside the
# packages; and one whose name holds a newline, then a line of the list.
planted_other() {
    copy_of_dist
    folders=("$work/tree/arch"/*/)
    cp "$dist/$package" "${folders[0]}planted-1-1-any.pkg.tar.xz"
}
planted_newline() {
    copy_of_dist
    sum=$(sha256sum <"$dist/$deb")
    cp "$dist/$deb" "$work/tree/pool/main/d/delay-seconds/x"$'\n'"${sum%% *}  $deb"
}
# A bill of materials whose name gives no version.
no_version() {
    copy_of_dist
    sbom=$(cd "$work/release" && ls delay-*.cdx.json)
    mv "$work/release/$sbom" "$work/release/delay-...cdx.json"
    sed -i "s/ \*\?$sbom\$/  delay-...cdx.json/" "$work/release/SHA256SUMS"
    resigned "$release_key"
}
linked() { copy_of_dist && ln -s /etc/passwd "$work/tree/delay.sources.new"; }
kept_list_changed() {
    cp -a "$fixture/next" "$work/release"
    echo >>"$work/tree/releases/$(ls "$work/tree/releases")/SHA256SUMS"
}
# snapshot: every path of the tree, its type, mode and link, and each
# file's sum.
snapshot() {
    (cd "$work/tree" && find . -printf '%p %y %m %l\n' -type f -exec sha256sum {} + | sort)
}

# The cases: NAME|KEYS|URL|SET-UP|STATUS|WORDS, KEYS release or none or
# themselves, URL - for the tree's, the set-up a function above that makes
# the release folder, work/release, and changes the tree, work/tree.
while IFS='|' read -r name keys address setup want words; do
    rm -rf "$work/release" "$work/tree"
    cp -a "$work/base" "$work/tree"
    "$setup"
    before=$(snapshot)
    case $keys in
    release) keys=$release_key ;;
    none) keys= ;;
    esac
    [[ $address != - ]] || address=$url
    status=0
    DELAY_SIGNING_KEY=$keys bash "$publish" --url "$address" "$work/release" "$work/tree" >"$work/out" 2>"$work/err" ||
        status=$?
    said=$(cat "$work/err")
    if [[ $status != "$want" || $(wc -l <"$work/err") != 1 || ! $said =~ $words || -s $work/out ]]; then
        fail "$name: status $status, said [$said] [$(cat "$work/out")]; expected $want, one line of [$words]"
    elif [[ $(snapshot) != "$before" ]]; then
        fail "$name: the tree changed: $(diff <(echo "$before") <(snapshot) | head -n 4 | tr '\n' ' ')"
    else
        echo "$name: refused, status $status: $said"
    fi
done <<'CASES'
no key|none|-|copy_of_dist|2|no DELAY_SIGNING_KEY: an unsigned repository is no use
a key by a part of its fingerprint|ABCDEF12|-|copy_of_dist|2|DELAY_SIGNING_KEY: ABCDEF12 is no key's whole fingerprint
a key that is not here|0123456789ABCDEF0123456789ABCDEF01234567|-|copy_of_dist|2|no secret key 0123456789ABCDEF0123456789ABCDEF01234567
a bad address|release|ftp://x|copy_of_dist|2|--url ftp://x is no http or https address
an unsigned release|release|-|unsigned|1|is not signed \(no SHA256SUMS.asc\)
a release signed by another key|release|-|other_signer|1|SHA256SUMS.asc is not a good signature of SHA256SUMS
a package changed in the release|release|-|changed_package|1|: FAILED$
a pacman package without its signature|release|-|no_signature|1|has no signature in its release, which pacman requires
another release of the same version|release|-|republished|1|another release of [^ ]+ is published already
a name of the tree's with other bytes|release|-|same_name|1|delay-seconds_[^ ]+\.deb is published already, with other bytes
a package planted in the tree|release|-|planted|1|planted_1_amd64.deb is on no list of a release signed by
a file of another compression planted beside the packages|release|-|planted_other|1|planted-1-1-any.pkg.tar.xz is on no list of a release signed by
a name with a newline planted in the tree|release|-|planted_newline|1|has a control character in its name
a bill of materials that names no version|release|-|no_version|1|delay-...cdx.json names no version
a link in the tree|release|-|linked|1|delay.sources.new is a link, which no repository tree holds
a kept list changed|release|-|kept_list_changed|1|SHA256SUMS.asc is no good signature by a key of
CASES

# A rotation's last step: the next release signed by the new key alone,
# published by it, the release key retired: its list still vouches for the
# release's packages, and without it they are refused.
rm -rf "$work/tree" "$work/release"
cp -a "$work/base" "$work/tree"
cp -a "$fixture/next" "$work/release"
resigned "$new_key"
status=0
DELAY_SIGNING_KEY=$new_key bash "$publish" --url "$url" "$work/release" "$work/tree" >"$work/out" 2>"$work/err" || status=$?
if ((status != 0)) && grep -q "is no good signature by a key of DELAY_SIGNING_KEY or DELAY_RETIRED_KEYS" "$work/err"; then
    echo "the new key alone, the release key not retired: refused: $(cat "$work/err")"
else
    fail "the new key alone, the release key not retired: status $status, [$(cat "$work/err")]"
fi
if DELAY_SIGNING_KEY=$new_key DELAY_RETIRED_KEYS=$release_key bash "$publish" --url "$url" "$work/release" "$work/tree" \
    >"$work/out" 2>"$work/err"; then
    echo "the new key alone, the release key retired: $(cat "$work/out")"
else
    fail "the new key alone, the release key retired: $(cat "$work/err")"
fi
end_check "publish-repository refused each tree and release it must, and changed no tree it refused"
