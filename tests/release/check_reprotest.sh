#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Has reprotest build the release once more, varying everything it can and
# more, and compare every file with the release folder DIST, which the test
# command built as a release is built (reprotest's control build). The
# experiment varies the environment, build path, kernel name, ASLR, number
# of CPUs, the clock (faketime), user and group, directory order
# (disorderfs), host and domain name, home, locale, PATH, time zone and
# umask (077 here); it builds in a path with a space (a link to reprotest's
# folder, which disorderfs serves, as reprotest's own runner takes no space
# in its paths), with compiler flags,
# Debian build options and a dpkg-deb compressor in the environment, and
# git set to convert line ends. dpkg's buildinfo files record each build's
# date and environment: they are left out, as are the detached signatures,
# which the experiment copies from the release (below). Any difference
# fails, with diffoscope's account of it.
# Varying the user, the group and the host name takes root, and so does the
# directory order where /dev/fuse is root's alone (disorderfs runs as root
# even where the build runs as another user: tests/release/reprotest/sudo);
# without it those are left out, the rest is varied and compared, and the
# test reports itself skipped, naming them.
# Usage: check_reprotest.sh DIST CHECKOUT
set -euo pipefail
dist=$(realpath "$1")
checkout=$(git -C "$2" rev-parse --show-toplevel)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tools/lib/checks.sh"
source "$here/../../tools/lib/user.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
need "install reprotest, disorderfs and faketime" reprotest disorderfs faketime
[[ ! -e $dist/NOT-A-RELEASE ]] ||
    skip "$dist is not a release, which a clone does not build again: $(cat "$dist/NOT-A-RELEASE")"
# Where its locale is missing, the locale variation falls back to C without
# a word, and could no longer find a difference.
locale -a | grep -x et_EE.utf8 >/dev/null ||
    skip "et_EE.UTF-8, the locale that reprotest varies to, is missing (as root: localedef -i et_EE -c -f UTF-8 et_EE.UTF-8)"
ordinary_user=$(ordinary_user)

git clone -q --no-hardlinks "$checkout" "$work/delay"
record=$(basename "$dist"/delay-[0-9]*.buildinfo)
# A signed release's signatures are pasted onto the experiment's files, which
# no key signs, from a copy that its user can read; an unsigned one's
# experiment is unsigned too. Pasting checks nothing: the comparison does.
shared=$(mktemp -d)
trap 'rm -rf "$work" "$shared"' EXIT
chmod 0755 "$shared"
published=$shared/release
mkdir "$published"
cp "$dist"/* "$published/"
pasting="DELAY_SIGNED=$published"
chmod -R a+rX "$shared"

# detached_signature FILE: whether FILE holds OpenPGP signature packets
# alone, as a detached signature does.
detached_signature() {
    local packets
    packets=$(gpg --homedir "$work/gnupg" --batch --list-packets "$1" 2>/dev/null | grep '^:') || return 1
    ! grep -qv '^:signature packet:' <<<"$packets"
}
# The control build: the release folder as reprotest lays out a build, of
# every file that the experiment makes again: every file handed out,
# SHA256SUMS and our own record, and SHA256SUMS.asc. But a detached
# signature of another of them (FILE.sig or FILE.asc, as
# tools/lib/signing.sh names them) the experiment copies from the control:
# comparing it would compare a copy with its original. It is left out; what
# it signs is compared, and the signatures pasted onto rebuilt files (inside
# a package, a program or a header) are compared with them. The kind checks
# and verify_release check every signature as users check them.
candidates=" $(cut -c67- "$dist/SHA256SUMS" | paste -sd ' ') SHA256SUMS $record "
[[ ! -f $dist/SHA256SUMS.asc ]] || candidates+="SHA256SUMS.asc "
artefacts='' copies=''
mkdir -m 0700 "$work/gnupg"
mkdir -p "$work/control/source-root/build/dist"
for file in $candidates; do
    if [[ $candidates == *" ${file%.*} "* ]] && detached_signature "$dist/$file"; then
        copies+=" $file"
        continue
    fi
    artefacts+=" build/dist/$file"
    cp "$dist/$file" "$work/control/source-root/build/dist/"
done
[[ -z $copies ]] || echo "left out, as the experiment copies them from the control:$copies"

# What is not varied, and why.
variations=+all left_out=()
if [[ -n $ordinary_user ]] && command -v sudo >/dev/null; then
    variations+=,user_group.available+=$ordinary_user:$ordinary_user,domain_host.use_sudo=1
    PATH=$here/reprotest:$PATH
else
    # Without sudo, reprotest would build as the root of a user namespace
    # to name the host, where makepkg's build cannot become another user.
    variations+=,-user_group,-domain_host
    left_out+=("user and group, host and domain name (only root can, through sudo)")
fi
# disorderfs mounts through /dev/fuse, which may be root's alone: as root
# it serves the files for any user (tests/release/reprotest/sudo).
if ((EUID != 0)) && [[ ! -r /dev/fuse || ! -w /dev/fuse ]]; then
    variations+=,-fileordering
    left_out+=("directory order (disorderfs cannot open /dev/fuse)")
fi
export -n SOURCE_DATE_EPOCH
status=0
# shellcheck disable=SC2016 # the build command expands its own variables
(cd "$work/delay" && reprotest --verbosity=1 --variations="$variations" --store-dir="$work/store" \
    --control-build="$work/control" \
    -c 'umask 077 && link=$(mktemp -d)/"with space" && ln -s "$PWD" "$link" && cd "$link" &&
        env CXXFLAGS=-fno-omit-frame-pointer LDFLAGS=-Wl,--build-id=sha1 \
            DEB_BUILD_OPTIONS="noopt nocheck" DEB_CXXFLAGS_APPEND=-O0 DPKG_DEB_COMPRESSOR_TYPE=gzip \
            GIT_CONFIG_COUNT=1 GIT_CONFIG_KEY_0=core.autocrlf GIT_CONFIG_VALUE_0=true \
            '"$pasting"' bash tools/build-release.sh' \
    . "${artefacts# }") >"$work/reprotest.log" 2>&1 || status=$?
grep -E '^INFO:reprotest:build "experiment' "$work/reprotest.log" || true
if ((status)); then
    tail -n 200 "$work/reprotest.log"
    echo "FAIL: reprotest found the builds different, or could not build"
    exit 1
fi
sed -n '/^Reproduction successful/,$p' "$work/reprotest.log"
((${#left_out[@]} == 0)) || skip "not varied: $(printf '%s, ' "${left_out[@]}" | sed 's/, $//'); $as_root"
