#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the static Linux program of every file of FACTS as a user gets it
# from the release folder: an archive named by what uname -m prints
# there, which holds the program, its manual page, the license and the
# notices of the libraries in it, every entry root's, with modes 0755 and
# 0644 and the release's time; a program for the right machine, static,
# stripped and hardened as its facts say, and no larger than it allows; and
# the short table, run in a root that holds the program alone, with no
# library to be found at all: through tools/launcher.sh, on the program's CPU model, with
# that root as its library prefix, and the native one with it as its root.
# Each tree's own tests ran the process tests on the same bytes, foreign
# ones through tools/launcher.sh on the program's CPU, as its record says.
# Usage: packaging/tar/check.sh FACTS DIST BUILD VERSION
set -euo pipefail
facts_table=$1 dist=$(realpath "$2") build=$(realpath "$3") version=$4
source "$(dirname "$0")/../../tools/lib/checks.sh"
source "$(dirname "$0")/../../tools/lib/facts.sh"
source "$(dirname "$0")/../../tools/lib/record.sh"
source "$(dirname "$0")/../../tools/lib/launchers.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[[ -f $facts_table ]] || skip "no $facts_table: the release holds no file of this kind"
need "install binutils and file" readelf file
rows=$(facts "$facts_table" job program machine debian qemu cpu elf libc link bytes)
time=$(release_time "$dist" "$version")
stamp=$(TZ=UTC0 date -d "@$time" '+%F %T')

# The table on a descriptor of its own: nothing run below reads it.
while read -r -u 3 name program machine debian qemu cpu elf libc link bytes; do
    archive=$dist/$name
    top=$(basename "$archive" .tar.xz)
    [[ -f $archive ]] || { fail "no $archive"; continue; }
    listing=$(TZ=UTC0 tar -tvJ --numeric-owner --full-time -f "$archive")
    expected="$top/ $top/bin/ $top/bin/delay $top/share/ $top/share/doc/ $top/share/doc/delay/ $top/share/doc/delay/LICENSE $top/share/doc/delay/NOTICES $top/share/man/ $top/share/man/man1/ $top/share/man/man1/delay.1 "
    [[ $(awk '{print $6}' <<<"$listing" | tr '\n' ' ') == "$expected" ]] ||
        fail "$archive does not hold, in this order: $expected"
    while read -r mode owner _ day clock entry; do
        if [[ $entry == */ ]]; then want=drwxr-xr-x
        elif [[ $entry == */bin/delay ]]; then want=-rwxr-xr-x
        else want=-rw-r--r--; fi
        [[ $mode == "$want" && $owner == 0/0 && "$day $clock" == "$stamp" ]] ||
            fail "$archive: $entry is $mode $owner $day $clock, not $want 0/0 $stamp"
    done <<<"$listing"

    tar -xJf "$archive" -C "$work"
    delay=$work/$top/bin/delay
    size=$(stat -c %s "$delay")
    echo "$machine: $libc, $size bytes: $(file -b "$delay")"
    [[ $bytes == - ]] || ((size <= bytes)) || fail "$machine: $size bytes, more than the $bytes it may weigh"
    headers=$(readelf -h -l -d -S --wide "$delay")
    grep -Eq "Machine: +(.* )?$elf\$" <<<"$headers" || fail "$machine: not an ELF program for $elf"
    ! grep -q 'INTERP\|NEEDED' <<<"$headers" || fail "$machine: linked dynamically"
    ! grep -q '\.symtab' <<<"$headers" || fail "$machine: not stripped"
    grep -q GNU_RELRO <<<"$headers" || fail "$machine: no read-only relocations (RELRO)"
    grep -q 'GNU_STACK.* RW ' <<<"$headers" || fail "$machine: no stack that cannot run code"
    # Position independent, so placed at a random address, relocated by
    # itself and bound at once, where the target's C library can do that for
    # a static program; plainly static where it cannot.
    if [[ $link == static-pie ]]; then
        grep -q 'Type: *DYN' <<<"$headers" || fail "$machine: not static-pie"
        grep -q 'FLAGS.*BIND_NOW' <<<"$headers" || fail "$machine: static-pie, but not bound now"
    else
        grep -q 'Type: *EXEC' <<<"$headers" || fail "$machine: not a plain static program, as its facts say"
    fi
    [[ $debian == "$(dpkg --print-architecture)" ]] || check_launched "$name" "$build" "$program" "$qemu" "$cpu"
    # A root of its own, empty but for the program: no loader, no library,
    # no /proc.
    mkdir "$work/$program"
    cp "$delay" "$work/$program/delay"
    launcher=() inside=
    root_launcher launcher inside "$work/$program" "$debian" "$qemu" "$cpu" || continue
    check_program "$machine, in an empty root, ${launcher[*]##*/}" "${launcher[@]}" "$inside/delay"
done 3<<<"$rows"
end_check "checked the static programs of $version: $(facts "$facts_table" machine | paste -sd ' ')"
