#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds every artefact twice and finds them equal byte for byte:
#  - first as root: the trees of the last commit in a clone, then, after a
#    new commit made there, the CMake artefacts again without configuring
#    anew (the time stamp must follow the commit), and the whole release;
#  - then in a fresh clone of that new commit, in a folder of another name
#    and depth, with a space in it, by an ordinary user with umask 077, in
#    another time zone and locale, with compiler flags and Debian build
#    options in the environment and git set to convert line ends.
# dpkg's buildinfo files record each build's date and environment: they are
# compared by the toolchain they name. Where artefacts differ, diffoscope
# shows why. The .debs are built without their tests, which change no byte.
# Needs root to become the ordinary user; otherwise it builds as the current
# user and reports itself skipped.
# Usage: check_reproducible.sh REPOSITORY
set -euo pipefail
repository=$(git -C "$1" rev-parse --show-toplevel)
here=$(cd "$(dirname "$0")" && pwd)
# A missing locale or time zone would fall back to C or UTC without a word.
locale -a | grep -x fr_FR.utf8 >/dev/null ||
    { echo "skipped: the locale fr_FR.UTF-8 that the second build uses is missing (install locales-all)"; exit 77; }
[[ -e /usr/share/zoneinfo/Pacific/Kiritimati ]] ||
    { echo "skipped: the time zone Pacific/Kiritimati that the second build uses is missing (install tzdata)"; exit 77; }
source "$here/ordinary_user.sh"
source "$here/common.sh"
chmod 755 "$work"
# What the build after the new commit makes without configuring, and the rest.
unconfigured=(build/release/src/delay build/windows-i686/src/delay.exe
    build/windows-i686/packages/delay-*-win32.zip build/release/packages/delay-*.tar.xz)
artefacts=("${unconfigured[@]}" build/packages/SHA256SUMS build/packages/delay-[0-9]*.buildinfo
    build/packages/delay-seconds_*.deb)
built() { # LOG COMMAND...: runs a build, showing its log when it fails
    local log=$1
    shift
    "$@" >"$log" 2>&1 || { cat "$log"; echo "FAIL: $*"; exit 1; }
}
export -n SOURCE_DATE_EPOCH
export DEB_BUILD_OPTIONS=nocheck

first=$work/one/delay
git clone -q --no-hardlinks "$repository" "$first"
# The trees of the last commit, configured as a release configures them
# and built.
built "$work/first.log" bash -c "cd '$first' && cmake --preset release && cmake --preset windows-i686 &&
    cmake --build --preset release --target delay && cmake --build --preset windows-zip &&
    cmake --build --preset source"

# A new commit, made now: later than the last one, as the build before took
# its time, and not in the future, which would leave the unpacked sources of
# the .debs newer than what is built from them. Then the build as a
# developer runs it, without configuring again.
commit_time=$(date +%s)
(($(git -C "$first" log -1 --format=%ct) < commit_time)) || fail "the last commit is not in the past"
echo "a later commit" >>"$first/tests/fuzz/corpus/digits"
GIT_AUTHOR_DATE=@$commit_time GIT_COMMITTER_DATE=@$commit_time \
    git -C "$first" -c user.name=tester -c user.email=tester@example.org commit -q -a -m "A later commit"
built "$work/again.log" bash -c "cd '$first' &&
    cmake --build --preset release --target delay && cmake --build --preset windows-zip &&
    cmake --build --preset source"
if [[ $(tar -xJOf "$first"/build/release/packages/delay-*.tar.xz --wildcards '*/SOURCE_DATE_EPOCH') == "$commit_time" ]]; then
    echo "rebuilt after a new commit without configuring: the packages carry its time $commit_time"
else
    fail "after a new commit the packages do not carry its time $commit_time"
fi
mkdir "$work/unconfigured"
for pattern in "${unconfigured[@]}"; do
    cp "$first"/$pattern "$work/unconfigured/"
done
built "$work/release.log" bash "$first/tools/build-release.sh" "$first"

second="$work/two/nested dir/delay-copy"
mkdir -p "$second"
git clone -q --no-hardlinks "$first" "$second"
as=(env)
if [[ -n $ordinary_user ]]; then
    # As if the user had cloned it with umask 077: theirs, and private.
    chown -R "$ordinary_user:" "$work/two"
    chmod -R go-rwx "$second"
    as=(runuser -u "$ordinary_user" -- env HOME="$(getent passwd "$ordinary_user" | cut -d: -f6)")
fi
built "$work/second.log" "${as[@]}" TZ=Pacific/Kiritimati LC_ALL=fr_FR.UTF-8 \
    CXXFLAGS=-fno-omit-frame-pointer LDFLAGS=-Wl,--build-id=sha1 DEB_BUILD_OPTIONS="noopt nocheck" \
    DEB_CXXFLAGS_APPEND=-O0 DPKG_DEB_COMPRESSOR_TYPE=gzip \
    GIT_CONFIG_COUNT=1 GIT_CONFIG_KEY_0=core.autocrlf GIT_CONFIG_VALUE_0=true \
    bash -c "umask 077 && bash '$second/tools/build-release.sh' '$second'"
echo "second build by $(stat -c %U "$second/build/packages/SHA256SUMS"), umask 077, TZ=Pacific/Kiritimati"

# compare FILE OTHER: the same bytes, or diffoscope's account of why not.
compare() {
    if cmp -s "$1" "$2"; then
        echo "same: ${2#"$second"/} $(sha256sum <"$1" | cut -c1-64)"
    else
        fail "$1 differs from $2"
        if command -v diffoscope >/dev/null; then
            diffoscope --text - "$1" "$2" | head -n 60 || true
        else
            echo "(install diffoscope to see why)"
        fi
    fi
}
for pattern in "${artefacts[@]}"; do
    for file in "$first"/$pattern; do
        compare "$file" "$second/${file#"$first"/}"
    done
done
for pattern in "${unconfigured[@]}"; do
    for file in "$second"/$pattern; do
        compare "$work/unconfigured/$(basename "$file")" "$file"
    done
done
toolchain() { sed -n '/^Installed-Build-Depends:/,/^[^ ]/{/^ /p}' "$1"; }
for file in "$first"/build/packages/delay-seconds_*.buildinfo; do
    [[ $(toolchain "$file") == "$(toolchain "$second/${file#"$first"/}")" ]] ||
        fail "$(basename "$file") names another toolchain in the second build"
done
((failures == 0)) || exit 1
if [[ -z $ordinary_user ]]; then
    echo "skipped: not root, so the second build ran as $(id -un), not as another user"
    exit 77
fi
