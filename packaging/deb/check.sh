#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks each .deb of FACTS against Debian's rules and runs the program it
# installs, a stripped copy of the one its build tested, as its
# architecture's code (through tools/launcher.sh on the program's CPU where
# that is not this machine's): the short table. A cross build's tests ran
# through the launcher on that CPU too, as its record says.
# Usage: packaging/deb/check.sh FACTS DIST BUILD VERSION
# BUILD holds the unpacked source archive that the .debs were built from,
# and in built/FILE the .changes of the build of each.
set -euo pipefail
facts_table=$1 dist=$(realpath "$2") builds=$(realpath "$3") version=$4
source "$(dirname "$0")/../../tools/lib/checks.sh"
source "$(dirname "$0")/../../tools/lib/facts.sh"
source "$(dirname "$0")/../../tools/lib/record.sh"
source "$(dirname "$0")/../../tools/lib/certificates.sh"
source "$(dirname "$0")/../../tools/lib/launchers.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[[ -f $facts_table ]] || skip "no $facts_table: the release holds no file of this kind"
need "install dpkg, lintian, devscripts and gpgv" dpkg-deb lintian hardening-check gpgv
native=$(dpkg --print-architecture)
signed=false
keyring=$work/release.gpg
! signed_release_keys "$dist" "$version" "$keyring" || signed=true
rows=$(facts "$facts_table" job program debian qemu cpu)

# The source package, as a Debian archive would take it: lintian reads
# debian/ there, which the binary packages do not show.
cp -r "$builds/delay-$version" "$work/delay-seconds-$version"
if (cd "$work" && dpkg-source -b "delay-seconds-$version") >"$work/source.log" 2>&1; then
    lintian --fail-on error,warning,info,pedantic --info --pedantic "$work/delay-seconds_$version.dsc" ||
        fail "lintian objects to the source package"
else
    cat "$work/source.log"
    fail "dpkg-source cannot build the source package"
fi

# The table on a descriptor of its own: nothing run below reads it.
while read -r -u 3 name program arch qemu cpu; do
    deb=$dist/$name
    changes=$builds/built/$name/${name%.deb}.changes
    [[ -f $deb ]] || { fail "no $deb"; continue; }

    # Debian's own tools find nothing to object to, not even pedantically.
    lintian --fail-on error,warning,info,pedantic --info --pedantic "$changes" || fail "lintian objects to $changes"
    for field in Package:delay-seconds Version:$version Architecture:$arch Section:utils Conflicts:delay; do
        [[ $(dpkg-deb -f "$deb" "${field%%:*}") == "${field#*:}" ]] || fail "$deb: ${field%%:*} is not ${field#*:}"
    done
    [[ $(dpkg-deb -f "$deb" Depends) == libc6\ \(\>=\ * ]] || fail "$deb: Depends is not libc6 (>= ...)"
    contents=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $6}' | sort | tr '\n' ' ')
    [[ $contents == "./usr/bin/delay ./usr/share/doc/delay-seconds/changelog.gz ./usr/share/doc/delay-seconds/copyright ./usr/share/man/man1/delay.1.gz " ]] ||
        fail "$deb holds [$contents]"
    # Owned by root, with modes that no umask changes.
    ! ar tv "$deb" | grep -v '^rw-r--r-- 0/0 ' || fail "$deb: ar members not 0644 root"
    ! dpkg-deb --fsys-tarfile "$deb" | tar -tv --numeric-owner |
        grep -Ev '^(-rw-r--r--|-rwxr-xr-x|drwxr-xr-x) 0/0 ' || fail "$deb: entries not root's, or with other modes"
    # dpkg's record of the build, clearsigned where the release is signed,
    # names the .deb's sum.
    ! $signed || signature_holds "$arch: ${name%.deb}.buildinfo" "${deb%.deb}.buildinfo" gpgv --keyring "$keyring"
    grep -q "^ $(sha256sum <"$deb" | cut -c1-64) [0-9]* $(basename "$deb")\$" "${deb%.deb}.buildinfo" ||
        fail "$arch: dpkg's buildinfo file does not record the sum of $deb"

    # Its preinst, with uname -m answering as each machine that may hold
    # its architecture's system: the armhf package refuses ARMv6, where its
    # program cannot run, in one line that names the file to take instead,
    # and lets ARMv7 and later in, a 64-bit kernel under a 32-bit system too.
    dpkg-deb -e "$deb" "$work/$arch.control"
    for machine in armv6l armv7l armv8l aarch64 x86_64; do
        refused=
        [[ $arch == armhf && $machine == armv6l ]] &&
            refused="delay-seconds: this armhf package needs an ARMv7 processor or later, and this machine is armv6l: take delay-$version-linux-armv6l.tar.xz of the same release instead, the static program for it"
        mkdir -p "$work/uname-$machine"
        printf '#!/bin/sh\necho %s\n' "$machine" >"$work/uname-$machine/uname"
        chmod +x "$work/uname-$machine/uname"
        status=0
        PATH=$work/uname-$machine:$PATH sh "$work/$arch.control/preinst" install >"$work/out" 2>"$work/err" || status=$?
        if [[ -n $refused ]]; then
            echo "$arch on $machine: refused, status $status: $(cat "$work/err")"
            if ((status == 0)) || [[ $(cat "$work/err") != "$refused" || -s $work/out ]]; then
                fail "$deb on $machine: not refused in the one line: $refused"
            fi
        elif ((status != 0)) || [[ -s $work/out || -s $work/err ]]; then
            fail "$deb on $machine: refused, status $status: $(cat "$work/out" "$work/err")"
        fi
    done

    dpkg-deb -x "$deb" "$work/$arch"
    delay=$work/$arch/usr/bin/delay
    # Control-flow protection is not among the flags of Debian 12's
    # dpkg-buildflags; its check of stack clash protection cannot read
    # foreign code and says so, which is no failure.
    hardening-check --nocfprotection "$delay" 2>/dev/null || fail "$deb: its delay is not hardened"

    launcher=()
    if [[ $arch != "$native" ]]; then
        check_launched "$name" "$builds" "$program" "$qemu" "$cpu"
        # Its libraries are those of the architecture's packages, installed
        # beside this machine's.
        foreign_launcher launcher "$qemu" "$cpu" / || continue
    fi
    check_program "$arch" "${launcher[@]}" "$delay"
done 3<<<"$rows"
end_check "checked the .debs of $version: $(facts "$facts_table" debian | paste -sd ' ')"
