#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Has reprotest build every artefact of the last commit twice (the .debs
# without their tests, which change no byte; dpkg's buildinfo files, which
# record each build's date and environment, left out), the second time
# varying everything it can: environment, build path, kernel name, ASLR,
# number of CPUs, the clock (faketime), user and group, directory order
# (disorderfs), host and domain name, home, locale, PATH, time zone and
# umask. Any difference fails, with diffoscope's account of it.
# Varying the user, the group and the host name takes root; without it those
# are left out and the test reports itself skipped. disorderfs runs as root
# even where the build runs as another user, so /dev/fuse may be root's alone
# (tests/reprotest/sudo).
# Usage: check_reprotest.sh REPOSITORY
set -euo pipefail
repository=$(git -C "$1" rev-parse --show-toplevel)
here=$(cd "$(dirname "$0")" && pwd)
for tool in reprotest disorderfs faketime; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is missing (install reprotest, disorderfs and faketime)"; exit 77; }
done
# Where its locale is missing, the locale variation falls back to C without
# a word, and could no longer find a difference.
locale -a | grep -x et_EE.utf8 >/dev/null ||
    { echo "skipped: et_EE.UTF-8, the locale that reprotest varies to, is missing (install locales-all)"; exit 77; }
source "$here/ordinary_user.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git clone -q --no-hardlinks "$repository" "$work/delay"

variations=+all
if [[ -n $ordinary_user ]] && command -v sudo >/dev/null; then
    variations+=,user_group.available+=$ordinary_user:$ordinary_user,domain_host.use_sudo=1
    PATH=$here/reprotest:$PATH
else
    variations+=,-user_group,-domain_host
fi
export -n SOURCE_DATE_EPOCH
(cd "$work/delay" && reprotest --verbosity=1 --variations="$variations" --store-dir="$work/store" \
    -c 'DEB_BUILD_OPTIONS=nocheck bash tools/build-release.sh && mkdir artefacts &&
        cp build/release/src/delay build/windows-i686/src/delay.exe build/packages/*.deb build/packages/*.zip \
            build/packages/*.tar.xz build/packages/SHA256SUMS build/packages/delay-[0-9]*.buildinfo artefacts/' \
    . 'artefacts/*') >"$work/reprotest.log" 2>&1 || status=$?
grep -E '^INFO:reprotest:build "experiment' "$work/reprotest.log" || true
if ((${status:-0})); then
    tail -n 200 "$work/reprotest.log"
    echo "FAIL: reprotest found the builds different, or could not build"
    exit 1
fi
sed -n '/^Reproduction successful/,$p' "$work/reprotest.log"
[[ $variations == *-user_group* ]] && { echo "skipped: not root, so user, group, host and domain name were not varied"; exit 77; }
exit 0
