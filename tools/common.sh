# SPDX-License-Identifier: MIT
# Sourced by the scripts of tools/ and tests/: what several of them do.
# shellcheck shell=bash

# Says what failed and counts it, for a check that goes on to its end and
# then exits with ((failures == 0)).
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Ends the script with STATUS and MESSAGE, one line on standard error.
die() {
    local status=$1
    shift
    echo "$*" >&2
    exit "$status"
}

# Exits 77, which CTest reports as skipped, saying why.
skip() {
    echo "skipped: $*"
    exit 77
}

# Makes a folder, work, that goes when the script ends.
make_work() {
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
}

# What a check could not run, and why: it goes on with the rest, so that a
# failure elsewhere is not hidden behind a skip.
not_run=()
# end_check MESSAGE: exits 1 after a failure; then 77, saying why, where a
# part could not run; otherwise prints MESSAGE.
end_check() {
    ((failures == 0)) || exit 1
    ((${#not_run[@]} == 0)) || skip "${not_run[*]}"
    echo "$1"
}

# check_program NAME COMMAND...: runs the program that COMMAND starts (a
# launcher and its options, then the program) with no argument, 0, a count
# whose thousandfold wraps to 704 ms, and 1, and checks status, output and
# the wait: never shorter than asked, and not far longer.
check_program() {
    local name=$1 arguments want_status want_output least most started ms output status
    shift
    while IFS='|' read -r arguments want_status want_output least most; do
        started=${EPOCHREALTIME//[!0-9]/}
        # shellcheck disable=SC2086 # no argument, or one
        output=$(timeout 20 "$@" $arguments 2>&1) && status=0 || status=$?
        ms=$(((${EPOCHREALTIME//[!0-9]/} - started) / 1000))
        if [[ $status != "$want_status" || $output != "$want_output" ]] || ((ms < least || ms >= most)); then
            fail "$name: delay $arguments: status $status, output [$output], $ms ms;" \
                "expected status $want_status, output [$want_output], $least to $most ms"
        else
            echo "$name: delay $arguments: status $status, $ms ms"
        fi
    done <<'TABLE'
|1|usage: delay SECONDS|0|10000
0|0||0|10000
4294968|0||704|10000
1|0||1000|10000
TABLE
}

# The table of every program a release hands out (its head says what each
# column holds).
platform_table=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/platforms.txt

# platforms [COLUMN=PATTERN...] COLUMN...: the named columns of every row of
# the table whose COLUMNs match the glob PATTERNs, one row a line, in the
# table's order. platforms name=deb-* debian: the architectures of the .debs.
# Read it into a variable first: a failure in a process substitution would
# go unseen.
platforms() {
    local argument column condition
    local -a conditions=() wanted=() header=() fields=() picked
    local -A at=()
    for argument; do
        if [[ $argument == *=* ]]; then conditions+=("$argument"); else wanted+=("$argument"); fi
    done
    while read -r -a fields; do
        if ((${#fields[@]} == 0)) || [[ ${fields[0]} == '#'* ]]; then
            continue
        fi
        if ((${#header[@]} == 0)); then
            header=("${fields[@]}")
            for column in "${!header[@]}"; do at[${header[column]}]=$column; done
            for column in "${wanted[@]}" "${conditions[@]%%=*}"; do
                [[ -n ${at[$column]:-} ]] || die 2 "platforms: $platform_table has no column $column"
            done
            continue
        fi
        for condition in "${conditions[@]}"; do
            # shellcheck disable=SC2053 # the pattern is a glob
            [[ ${fields[${at[${condition%%=*}]}]} == ${condition#*=} ]] || continue 2
        done
        picked=()
        for column in "${wanted[@]}"; do picked+=("${fields[${at[$column]}]}"); done
        echo "${picked[*]}"
    done <"$platform_table"
    ((${#header[@]})) || die 2 "platforms: $platform_table has no table"
}

# The row of the machine that runs this, by Debian's name for its
# architecture (uname -m names the kernel's, which may run another's
# programs); none off Debian.
native_platform() {
    local debian
    debian=$(dpkg --print-architecture 2>/dev/null) || return 0
    platforms name="$1-*" debian="$debian" name
}

# compiler_files COMPILER: the compiler and the files that a build with it
# runs and links: the compiler proper, assembler and linker, the C library
# and the C++ runtime; one path a line.
compiler_files() {
    local compiler=$1 name path
    echo "$compiler"
    for name in cc1plus collect2 as ld; do
        path=$("$compiler" -print-prog-name="$name")
        [[ $path == /* ]] || path=$(command -v "$path") || continue
        echo "$path"
    done
    for name in libc.a libmsvcrt.a libstdc++.a libgcc.a; do
        path=$("$compiler" -print-file-name="$name")
        [[ $path != /* ]] || echo "$path"
    done
}

# packages_of FILE...: the Debian packages that hold the FILEs, read through
# their links, as dpkg names them (package:architecture where several
# architectures' may be installed), one a line, sorted; a file that no
# package holds is left out. dpkg knows some by the name they had before /usr
# was merged (/bin/tar).
packages_of() {
    local file path
    for file; do
        path=$(realpath "$file")
        dpkg-query -S "$path" 2>/dev/null || dpkg-query -S "${path#/usr}" 2>/dev/null || true
    done | awk -F ': /' '!/^(local )?diversion / { gsub(/, /, "\n", $1); print $1 }' | LC_ALL=C sort -u
}

# The toolchain that a buildinfo file records: "package (= version)", one a
# line.
buildinfo_toolchain() {
    sed -n '/^Installed-Build-Depends:/,/^[^ ]/{/^ /{s/^ //;s/,$//;p}}' "$1"
}
