# SPDX-License-Identifier: MIT
# For the checks: the commands that run a program of the release in a root
# of its own or on another machine's CPU, and what the release's build
# records of them. What cannot run here goes to not_run, a failure to fail
# (checks.sh).
# shellcheck shell=bash

# root_launcher LAUNCHER INSIDE ROOT DEBIAN QEMU CPU: sets the array LAUNCHER
# to the command that runs a static program of Debian's architecture DEBIAN
# with ROOT as all it sees of the system: this machine's in ROOT as its root
# (chroot as root, else in a user namespace), another's through
# tools/launcher.sh (qemu-user on CPU, - for qemu's default, with ROOT as
# its library prefix); and INSIDE to what stands before a path of ROOT in
# that command. Returns 1, saying why in not_run, where nothing here can.
# shellcheck disable=SC2034 # the caller's, by their names
root_launcher() {
    local -n root_command=$1 root_inside=$2
    local root=$3 debian=$4 qemu=$5 cpu=$6
    if [[ $debian == "$(dpkg --print-architecture 2>/dev/null)" ]]; then
        root_inside=
        if ((EUID == 0)); then
            root_command=(chroot "$root")
        elif unshare --user --map-root-user true 2>/dev/null; then
            # chroot stands in /usr/sbin, which an ordinary user's PATH leaves
            # out.
            root_command=(unshare --user --map-root-user "$(PATH=$PATH:/usr/sbin command -v chroot)" "$root")
        else
            not_run+=("neither root nor user namespaces here, to run $debian's program in a root of its own")
            return 1
        fi
        return 0
    fi
    foreign_launcher "$1" "$qemu" "$cpu" "$root" || return 1
    root_inside=$root
}

# foreign_launcher LAUNCHER QEMU CPU ROOT: sets the array LAUNCHER to
# tools/launcher.sh with them; returns 1, saying why in not_run, where
# qemu-user is missing.
# shellcheck disable=SC2034 # the caller's, by its name
foreign_launcher() {
    local -n foreign_command=$1
    shift
    command -v "qemu-$1-static" >/dev/null || { not_run+=("qemu-$1-static is missing (install qemu-user-static)"); return 1; }
    foreign_command=("$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/launcher.sh" "$@")
}

# check_launched NAME BUILD PROGRAM QEMU CPU: where the tests of PROGRAM ran
# in the release's build BUILD (its record of them is there), that every
# foreign program they started went through tools/launcher.sh on qemu-QEMU
# with CPU, as the record that the launcher kept beside its file says.
check_launched() {
    local name=$1 build=$2 program=$3 qemu=$4 cpu=$5 record other
    [[ -f $(echo "$build"/delay-*/build/junit/"$program.xml") ]] || return 0
    record=$build/built/$name/launched
    if [[ ! -s $record ]]; then
        fail "$name: its tests ran no foreign program through tools/launcher.sh"
        return
    fi
    other=$(grep -vxF "$qemu $cpu" "$record" | sort -u | paste -sd ',') || true
    if [[ -n $other ]]; then
        fail "$name: its tests ran on [$other], not on qemu-$qemu's $cpu alone"
    else
        echo "$name: its tests ran $(wc -l <"$record") programs through tools/launcher.sh, on qemu-$qemu's CPU $cpu"
    fi
}
