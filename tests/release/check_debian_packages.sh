#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks each .deb of a release against Debian's rules and runs the program it
# installs as its architecture's code, under qemu-user where that is not this
# machine's: the process tests, and a small table of its own.
# Usage: check_debian_packages.sh PACKAGE_DIR DEBIAN_BUILD_DIR VERSION PROCESS_TEST QEMU_EXCLUDED
# DEBIAN_BUILD_DIR holds the unpacked source archive that the .debs were
# built from and the .changes of the builds; QEMU_EXCLUDED names the
# process tests that qemu-user cannot run, as a negative GoogleTest filter.
set -euo pipefail
packages=$(realpath "$1") builds=$(realpath "$2") version=$3 process_test=$4 qemu_excluded=$5
source "$(dirname "$0")/common.sh"
for tool in dpkg-deb lintian hardening-check; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is missing (install dpkg, lintian and devscripts)"; exit 77; }
done
[[ -n ${EPOCHREALTIME:-} ]] || { echo "skipped: bash $BASH_VERSION has no EPOCHREALTIME to time the waits"; exit 77; }
native=$(dpkg --print-architecture)
skipped=()

# qemu's name for a Debian architecture.
qemu_for() {
    case $1 in
    amd64) echo qemu-x86_64-static ;;
    arm64) echo qemu-aarch64-static ;;
    armhf) echo qemu-arm-static ;;
    *) echo "qemu-$1-static" ;;
    esac
}

# Sets status, output (both streams) and ms, the time a run of the program
# took; a wait far longer than any in the table is cut short (status 124).
run() {
    local started=${EPOCHREALTIME//[!0-9]/}
    output=$(timeout 10 "${launcher[@]}" "$delay" "$@" 2>&1) && status=0 || status=$?
    ms=$(((${EPOCHREALTIME//[!0-9]/} - started) / 1000))
}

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

for arch in amd64 arm64 armhf i386; do
    deb=$packages/delay-seconds_${version}_$arch.deb
    changes=$builds/delay-seconds_${version}_$arch.changes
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
    # dpkg's record of the build names the .deb's sum.
    grep -q "^ $(sha256sum <"$deb" | cut -c1-64) [0-9]* $(basename "$deb")\$" "$packages/delay-seconds_${version}_$arch.buildinfo" ||
        fail "$arch: dpkg's buildinfo file does not record the sum of $deb"

    dpkg-deb -x "$deb" "$work/$arch"
    delay=$work/$arch/usr/bin/delay
    # Control-flow protection is not among the flags of Debian 12's
    # dpkg-buildflags; its check of stack clash protection cannot read
    # foreign code and says so, which is no failure.
    hardening-check --nocfprotection "$delay" 2>/dev/null || fail "$deb: its delay is not hardened"

    launcher=()
    filter='*'
    if [[ $arch != "$native" ]]; then
        qemu=$(qemu_for "$arch")
        command -v "$qemu" >/dev/null || { echo "skipped: $qemu is missing (install qemu-user-static)"; exit 77; }
        # By its path: the process tests start it with posix_spawn.
        launcher=("$(command -v "$qemu")")
        filter=$qemu_excluded
    fi
    DELAY_COMMAND=$delay DELAY_LAUNCHER="${launcher[*]}" "$process_test" --gtest_brief=1 --gtest_filter="$filter" |
        tee "$work/process.log" || fail "$deb: its delay fails the process tests"
    # The refused-wait tests skip where seccomp is unavailable: that is no pass.
    grep -q SKIPPED "$work/process.log" && skipped+=("$arch")

    # arguments|status|output|at least ms|less than ms
    while IFS='|' read -r arguments want_status want_output least most; do
        read -ra args <<<"$arguments"
        run "${args[@]}"
        if [[ $status != "$want_status" || $output != "$want_output" ]] || ((ms < least || ms >= most)); then
            fail "$arch: delay $arguments: status $status, output [$output], $ms ms;" \
                "expected status $want_status, output [$want_output], $least to $most ms"
        else
            echo "$arch: delay $arguments: status $status, $ms ms"
        fi
    done <<'TABLE'
|1|usage: delay SECONDS|0|1000
0|0||0|1000
4294967296|0||0|1000
1|0||1000|3000
TABLE
done
((failures == 0)) || exit 1
if ((${#skipped[@]})); then
    echo "skipped: some process tests of the delay of the .debs for ${skipped[*]} (see above)"
    exit 77
fi
echo "checked the .debs of $version for amd64, arm64, armhf and i386"
