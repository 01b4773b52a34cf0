#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The repository checks' fixture, made once, in FIXTURE (emptied first):
#   gnupg/       a keyring of secret keys without a passphrase: the key
#                that signed the release in DIST (its record names it),
#                from DELAY_RELEASE_GNUPGHOME, the keyring that the test
#                command hands the release checks; a new key, made now,
#                for a rotation (valid for two years, so that its expiry
#                date is one); another, which no user trusts
#   release.fpr, new.fpr, other.fpr
#                their fingerprints, one line each
#   next/        the release folder of the next version (the last number
#                of DIST's, plus one), signed with the release's key, as a
#                maintainer makes it: in a clone of CHECKOUT (with its
#                uncommitted changes, committed there), tools/new-version.sh,
#                committed, then tools/build-release.sh with
#                DEB_BUILD_OPTIONS=nocheck; the table of platforms of that
#                commit cut to the kinds that the repositories hold, each
#                with this machine's programs alone (cut_table.py), so that
#                it builds in a part of the time: the packages that the
#                checks install and upgrade to, with what they are made
#                from, SHA256SUMS and SHA256SUMS.asc. Its Authenticode
#                step, which build-release tries before anything is built
#                and no file of it uses, has a certificate of its own, made
#                here and gone with the clone.
#   next.version the next version
# Checked before it is handed on: each key signs, next/'s signature is the
# release key's, its sums hold, and it has a package of each kind. gpg's
# agent is stopped here; the checks start it again, and the cleanup of the
# fixture (keys_gone.sh) stops it and removes the keys. Skipped where DIST
# is unsigned or no DELAY_RELEASE_GNUPGHOME is given, or where this machine
# cannot build one of those packages (build-release says what it lacks).
# Usage: make_fixture.sh FIXTURE DIST CHECKOUT
set -euo pipefail
(($# == 3)) || { echo "usage: $0 FIXTURE DIST CHECKOUT" >&2; exit 2; }
fixture=$(realpath -m "$1") dist=$(realpath "$2") checkout=$(git -C "$3" rev-parse --show-toplevel)
source "$(dirname "$0")/../../tools/lib/die.sh"
source "$(dirname "$0")/../../tools/lib/checks.sh"
source "$(dirname "$0")/../../tools/lib/facts.sh"
source "$(dirname "$0")/../../tools/lib/record.sh"
# The kinds whose files the repositories hold: apt's, rpm's and pacman's.
kinds=(deb rpm arch)
need "install gnupg, gpgv, openssl, git, python3" gpg gpgv openssl git python3 dpkg
records=("$dist"/delay-[0-9]*.buildinfo)
[[ ${#records[@]} == 1 && -f ${records[0]} ]] || die 1 "make_fixture: $dist holds no one record delay-VERSION.buildinfo"
version=$(record_field "${records[0]}" Version)
release=$(release_signing_key "$dist" "$version")
[[ -n $release ]] || skip "$dist is unsigned: the repositories are signed with the release's key, which the signed release names"
[[ -d ${DELAY_RELEASE_GNUPGHOME:-} ]] ||
    skip "no DELAY_RELEASE_GNUPGHOME, the keyring of $release, which signed $dist (the test command hands it the release checks)"
[[ $version =~ ^[0-9]+(\.[0-9]+)*$ ]] || die 1 "make_fixture: $dist is of version [$version], no version of numbers"
next=${version%.*}.$((${version##*.} + 1))
[[ $version == *.* ]] || next=$((version + 1))

rm -rf "$fixture"
mkdir -p "$fixture"
mkdir -m 0700 "$fixture/gnupg"
export GNUPGHOME=$fixture/gnupg
work=$(mktemp -d)
# clean_up: the clone and the certificate go; the agent is stopped, the
# keys kept for the checks unless the fixture failed.
clean_up() {
    local status=$?
    gpgconf --kill all 2>/dev/null || true
    ((status == 0)) || rm -rf "$fixture/gnupg"
    rm -rf "$work"
    exit "$status"
}
trap clean_up EXIT
export GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1
export GIT_AUTHOR_NAME="delay test" GIT_AUTHOR_EMAIL=test@delay.invalid
export GIT_COMMITTER_NAME="delay test" GIT_COMMITTER_EMAIL=test@delay.invalid
started=$SECONDS

# The release's key, as ultimately trusted as where it was made.
GNUPGHOME=$DELAY_RELEASE_GNUPGHOME gpg --batch --export-secret-keys -- "$release" >"$work/release.key" 2>/dev/null
[[ -s $work/release.key ]] || die 1 "make_fixture: DELAY_RELEASE_GNUPGHOME holds no secret key $release"
gpg --batch --quiet --import "$work/release.key" 2>/dev/null
rm "$work/release.key"
echo "$release:6:" | gpg --batch --quiet --import-ownertrust 2>/dev/null
echo "$release" >"$fixture/release.fpr"
# make_key NAME EXPIRY: a key without a passphrase (gpg's parameters say
# so, no command line), NAME.fpr its fingerprint.
make_key() {
    printf '%s\n' '%no-protection' 'Key-Type: RSA' 'Key-Length: 2048' 'Key-Usage: sign' \
        "Name-Real: delay test $1 key" "Name-Email: $1@delay.invalid" "Expire-Date: $2" '%commit' >"$work/$1.parameters"
    gpg --batch --status-fd 1 --generate-key "$work/$1.parameters" 2>/dev/null |
        awk '$2 == "KEY_CREATED" { print $4 }' >"$fixture/$1.fpr"
    [[ $(wc -l <"$fixture/$1.fpr") == 1 ]] || die 1 "make_fixture: gpg made no $1 key"
}
make_key new 2y
make_key other 0
# Each signs, as the checks sign with it.
printf 'trial\n' >"$work/trial"
for name in release new other; do
    key=$(cat "$fixture/$name.fpr")
    gpg --batch --export "$key" >"$work/$name.gpg"
    if ! gpg --batch --yes --local-user "$key" --detach-sign --output "$work/trial.sig" "$work/trial" 2>/dev/null ||
        ! gpgv --keyring "$work/$name.gpg" "$work/trial.sig" "$work/trial" 2>/dev/null; then
        die 1 "make_fixture: the $name key, $key, signs nothing that gpgv verifies"
    fi
done
echo "make_fixture: the keys in $((SECONDS - started)) s: release $release, new $(cat "$fixture/new.fpr"), other $(cat "$fixture/other.fpr")"

# The next version, as a maintainer makes it, in a clone.
started=$SECONDS
clone=$work/clone
git clone -q --no-hardlinks "$checkout" "$clone"
if [[ -n $(git -C "$checkout" status --porcelain --untracked-files=no) ]]; then
    git -C "$checkout" diff --binary HEAD | git -C "$clone" apply --index
    git -C "$clone" commit -q -m "The checkout's uncommitted changes"
fi
(cd "$clone" && env -u SOURCE_DATE_EPOCH bash tools/new-version.sh "$next" \
    "The next version, which the repository checks upgrade to." >/dev/null)
python3 "$clone/tests/repository/cut_table.py" "$clone/tools/platforms.toml" "$(dpkg --print-architecture)" "${kinds[@]}"
git -C "$clone" commit -q -a -m "delay $next, this machine's packages alone"
# A code-signing certificate of a day, for the trial alone.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/codesign.key" -out "$work/codesign.pem" -days 1 \
    -subj '/CN=delay test fixture' -addext keyUsage=critical,digitalSignature -addext extendedKeyUsage=codeSigning \
    2>/dev/null
if ! env -u DELAY_SIGNED -u DELAY_CODESIGN_PIN_FILE -u DELAY_PKCS11_MODULE DEB_BUILD_OPTIONS=nocheck \
    DELAY_SIGNING_KEY="$release" DELAY_CODESIGN_CERT="$work/codesign.pem" DELAY_CODESIGN_KEY="$work/codesign.key" \
    bash "$clone/tools/build-release.sh" --leave-out-missing "$clone" >"$work/build.log" 2>&1; then
    tail -n 20 "$work/build.log"
    die 1 "make_fixture: the next version, $next, failed to build"
fi
built=$clone/build/dist
[[ ! -f $clone/build/dist-build/left-out ]] ||
    skip "this machine cannot build the next version's packages: $(tr '\n' ' ' <"$clone/build/dist-build/left-out")"
echo "make_fixture: the next version, $next, built in $((SECONDS - started)) s"

# What it holds, checked.
gpgv --keyring "$work/release.gpg" "$built/SHA256SUMS.asc" "$built/SHA256SUMS" 2>/dev/null ||
    die 1 "make_fixture: $built/SHA256SUMS.asc is not the release key's"
(cd "$built" && sha256sum --quiet -c SHA256SUMS) || die 1 "make_fixture: $built/SHA256SUMS does not hold"
[[ $(release_signing_key "$built" "$next") == "$release" ]] || die 1 "make_fixture: $built's record names another key"
packages=$(cd "$clone" && facts <(python3 tools/platforms.py --version "$next" facts) kind job)
for kind in "${kinds[@]}"; do
    file=$(awk -v kind="$kind" '$1 == kind { print $2; exit }' <<<"$packages")
    [[ -n $file && -f $built/$file ]] || die 1 "make_fixture: the next version has no $kind package"
    grep -q " $file\$" "$built/SHA256SUMS" || die 1 "make_fixture: SHA256SUMS lists no $file"
done
cp -a "$built" "$fixture/next"
echo "$next" >"$fixture/next.version"
end_check "make_fixture: $fixture: the keys, and $next's release folder: $(cd "$fixture/next" && echo *)"
