#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# README's "Build from source", as a newcomer runs it, in a clone of the
# checkout (with its uncommitted changes): its first command on a machine
# without musl-dev, hidden by empty folders mounted over musl's in a mount
# namespace of the check's own, builds and waits 3 seconds; its install
# command installs into a throwaway prefix for /usr/local; its musl build
# stops there at configure with one line that names musl-dev, and with
# musl-dev builds and waits 3 seconds. Every configure says what each of its
# checks found once. The commands are read from README, so that what it
# shows is what runs.
# Usage: check_build_from_source.sh CHECKOUT
set -euo pipefail
checkout=$(cd "$1" && pwd)
source "$(dirname "$0")/../../tools/lib/checks.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
need "install util-linux" unshare
# The fenced commands of README's section, one a line, each block's lines
# after a blank one.
commands=$(awk '/^## / { section = $0 } section == "## Build from source" && /^```/ { fenced = !fenced; if (!fenced) print ""; next }
    fenced && section == "## Build from source"' "$checkout/README.md")
first=$(awk 'NF { print; exit }' <<<"$commands")
install=$(grep -x 'sudo cmake --install .*' <<<"$commands" || true)
musl_install=$(grep -x 'sudo apt-get install musl-dev' <<<"$commands" || true)
musl_build=$(grep -A1 -x 'sudo apt-get install musl-dev' <<<"$commands" | tail -n 1)
[[ $first == "cmake --preset "* && -n $install && -n $musl_install && $musl_build == "cmake --preset "* ]] ||
    { fail "README's Build from source shows no first command, install, musl-dev and musl build: [$commands]"; exit 1; }
# The release's program of this machine, as README says to take it.
musl_build=${musl_build//linux-x86_64/linux-$(uname -m)}

git clone -q --no-hardlinks "$checkout" "$work/delay"
git -C "$checkout" diff --binary HEAD | git -C "$work/delay" apply --index --allow-empty

# run NAME HIDE COMMAND: runs COMMAND's parts, split at &&, in the clone,
# with musl's folders hidden where HIDE is yes; the last part, the wait, is
# timed: at least 3 s, and not far longer. Configure's output is kept in
# NAME.log.
run() {
    local name=$1 hide=$2 parts part status=0 started ms
    mapfile -t parts <<<"${3// && /$'\n'}"
    for part in "${parts[@]::${#parts[@]}-1}"; do
        in_namespace "$hide" "$part" >>"$work/$name.log" 2>&1 || return
    done
    started=${EPOCHREALTIME//[!0-9]/}
    in_namespace "$hide" "${parts[-1]}" >"$work/$name.wait" 2>&1 || status=$?
    ms=$(((${EPOCHREALTIME//[!0-9]/} - started) / 1000))
    if [[ $status != 0 || -s $work/$name.wait ]] || ((ms < 3000 || ms >= 30000)); then
        fail "$name: ${parts[-1]}: status $status, output [$(cat "$work/$name.wait")], $ms ms; expected status 0, nothing, 3 s"
    else
        echo "$name: $3: built, then waited $ms ms"
    fi
}
# in_namespace HIDE COMMAND: COMMAND in the clone, in a mount namespace of
# its own (a user namespace too where not root) where HIDE is yes, with an
# empty folder over each of musl's.
in_namespace() {
    if [[ $1 != yes ]]; then
        (cd "$work/delay" && bash -c "$2")
        return
    fi
    local as=()
    ((EUID == 0)) || as=(--user --map-root-user)
    # shellcheck disable=SC2016 # expanded by the shell in the namespace
    unshare "${as[@]}" --mount bash -c 'set -e
        for folder in /usr/include/*-linux-musl* /usr/lib/*-linux-musl*; do
            [[ ! -d $folder ]] || mount -t tmpfs -o ro none "$folder"
        done
        ! compgen -G "/usr/lib/*-linux-musl*/libc.a" >/dev/null
        cd "$0" && bash -c "$1"' "$work/delay" "$2"
}
# said_once NAME: each of configure's checks in NAME.log says once what it
# found, and configure warns of nothing.
said_once() {
    local twice
    ! grep -q 'CMake Warning' "$work/$1.log" || fail "$1: configure warns: $(grep -A4 'CMake Warning' "$work/$1.log")"
    twice=$(grep -E '^-- (Looking for|Performing Test|Check) .* - ' "$work/$1.log" | sort | uniq -d)
    [[ -z $twice ]] || fail "$1: configure says twice [$twice]"
    twice=$(grep -E '^-- (Looking for|Performing Test|Check) ' "$work/$1.log" | grep -v ' - ' | sort | uniq -d)
    [[ -z $twice ]] || fail "$1: configure looks twice for [$twice]"
}

in_namespace yes true 2>/dev/null ||
    skip "no mount namespace to hide musl-dev in (as root, or with user namespaces: unshare --user --mount)"
run first yes "$first"
said_once first
grep -qi musl "$work/first.log" && fail "first: configure speaks of musl: $(grep -i musl "$work/first.log")"
prefix=$work/usr/local
# Without sudo, into the prefix.
install=${install#sudo }
(cd "$work/delay" && bash -c "${install//\/usr\/local/$prefix}") >"$work/install.log" 2>&1 ||
    fail "$install, into $prefix: $(cat "$work/install.log")"
[[ -x $prefix/bin/delay && -f $prefix/share/man/man1/delay.1 && -f $prefix/share/doc/delay/LICENSE ]] ||
    fail "$install left [$(cd "$work" && find usr | sort | tr '\n' ' ')]"

# Without musl-dev the release's build stops at configure, in one message
# that says what to install, and with it builds.
configure=${musl_build%% && *}
in_namespace yes "$configure" >"$work/without-musl.log" 2>&1 &&
    fail "without musl-dev, $configure passed"
grep -q 'install musl-dev .*apt-get install musl-dev' <(tr -s ' \n' ' ' <"$work/without-musl.log") ||
    fail "without musl-dev, $configure did not name musl-dev: $(cat "$work/without-musl.log")"
rm -rf "$work/delay/build/linux-$(uname -m)"
((failures == 0)) || exit 1
dpkg-query -W -f='${Status}' "musl-dev:$(dpkg --print-architecture)" 2>/dev/null | grep -q 'ok installed' ||
    skip "musl-dev is missing: $musl_install"
run musl no "$musl_build"
said_once musl
((failures == 0)) && echo "README's Build from source: built and waited, without musl-dev and with it"
