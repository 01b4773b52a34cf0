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

# root_launcher ROOT DEBIAN QEMU CPU: sets launcher, the command that runs a
# static program of Debian's architecture DEBIAN with ROOT as all it sees of
# the system: this machine's in ROOT as its root (chroot as root, else in a
# user namespace), another's under qemu-QEMU-static, on CPU (- for qemu's
# default), with ROOT as its library prefix; and inside, what stands before
# a path of ROOT in that command. Returns 1, saying why in not_run, where
# nothing here can.
# shellcheck disable=SC2034 # launcher and inside are for the caller
root_launcher() {
    local root=$1 debian=$2 qemu=qemu-$3-static cpu=$4
    if [[ $debian == "$(dpkg --print-architecture 2>/dev/null)" ]]; then
        inside=
        if ((EUID == 0)); then
            launcher=(chroot "$root")
        elif unshare --user --map-root-user true 2>/dev/null; then
            launcher=(unshare --user --map-root-user chroot "$root")
        else
            not_run+=("neither root nor user namespaces here, to run $debian's program in a root of its own")
            return 1
        fi
        return 0
    fi
    command -v "$qemu" >/dev/null || { not_run+=("$qemu is missing (install qemu-user-static)"); return 1; }
    inside=$root
    launcher=("$(command -v "$qemu")" -L "$root")
    [[ $cpu == - ]] || launcher+=(-cpu "$cpu")
}

# The table of every file a release hands out (its head says what each
# column holds), and its one reader.
tools_folder=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
platform_table=$tools_folder/platforms.txt

# platforms [COLUMN=PATTERN...] COLUMN...: the named columns of every row of
# the table whose COLUMNs match the glob PATTERNs, one row a line, in the
# table's order (tools/platforms.py). platforms kind=deb debian: the
# architectures of the .debs. Read it into a variable first: a failure in a
# process substitution would go unseen.
platforms() {
    python3 "$tools_folder/platforms.py" --table "$platform_table" "$@"
}

# native_platform KIND: the row of that kind for the machine that runs this,
# by Debian's name for its architecture (uname -m names the kernel's, which
# may run another's programs); none off Debian.
native_platform() {
    local debian
    debian=$(dpkg --print-architecture 2>/dev/null) || return 0
    platforms kind="$1" debian="$debian" name
}

# A kind of file, the kind column of the table, is a folder of packaging/
# whose kind.sh, sourced in a shell of its own for one row, defines:
#   packages NAME   the Debian packages that build and check the row, one or
#                   more a line, PACKAGE:ARCH for another architecture's
#   packers         the programs or files, besides the trees' compilers,
#                   that pack its files, whose packages the release's record
#                   names
#   build NAME OUT  builds the row's file into the folder OUT, with its own
#                   record of the build (STEM.buildinfo) where it makes one;
#                   tools/build-release.sh sets source_tree (the unpacked
#                   source), version, tests (nocheck to leave them out) and
#                   built (the folder of every row's OUT, those of the row
#                   it uses among them)
# and whose check.sh DIST BUILD VERSION checks every row of its kind in the
# release folder DIST, built in BUILD.

# bits_of DEBIAN: the word size of Debian's architecture DEBIAN.
bits_of() { dpkg-architecture -a "$1" -qDEB_HOST_ARCH_BITS 2>/dev/null; }

# build_tree NAME OUT: configures and builds the tree of the row NAME in the
# unpacked source, runs its tests, which pack the archive and run its
# program (with nocheck, packs it alone), and puts the archive in OUT.
# shellcheck disable=SC2154 # source_tree, tests and version: tools/build-release.sh's
build_tree() {
    local name=$1 out=$2 artefact
    artefact=$(platforms name="$name" artefact)
    cd "$source_tree" || return
    cmake --preset "$name"
    if [[ $tests == nocheck ]]; then
        cmake --build --preset "$name" --target binary_archive
    else
        cmake --build --preset "$name"
        ctest --preset "$name"
    fi
    cp "build/$name/archive/${artefact//VERSION/$version}" "$out/"
}

# compiler_files COMPILER: the compiler and the programs that a build with
# it runs: the compiler proper, assembler and linker; one path a line. What
# it links, the map of each link says (linked_files).
compiler_files() {
    local compiler=$1 name path
    echo "$compiler"
    for name in cc1plus collect2 as ld; do
        path=$("$compiler" -print-prog-name="$name")
        [[ $path == /* ]] || path=$(command -v "$path") || continue
        echo "$path"
    done
}

# packages_of FILE...: the Debian packages that hold the FILEs, read through
# their links, as dpkg names them (package:architecture where several
# architectures' may be installed), one a line, sorted; a file that no
# package holds is left out. dpkg knows some by the name they had before /usr
# was merged (/bin/tar).
packages_of() {
    (($#)) || return 0
    local -a paths again=()
    local path found held
    mapfile -t paths < <(realpath -m -- "$@")
    # One query for them all, and one more for those found by neither name.
    found=$(dpkg-query -S -- "${paths[@]}" 2>/dev/null) || true
    held=$(sed -n 's/^[^:]*: //p' <<<"$found")
    for path in "${paths[@]}"; do
        grep -qxF -- "$path" <<<"$held" || [[ $path != /usr/* ]] || again+=("${path#/usr}")
    done
    ((${#again[@]} == 0)) || found+=$'\n'$(dpkg-query -S -- "${again[@]}" 2>/dev/null || true)
    awk -F ': /' 'NF > 1 && !/^(local )?diversion / { gsub(/, /, "\n", $1); print $1 }' <<<"$found" | LC_ALL=C sort -u
}

# linked_files MAP: what a link pulled in, as its map (GNU ld's -Map) lists
# it: every object file it loaded and every archive it took a member from
# (the lines that begin with the member, ARCHIVE(MEMBER)), one path a line.
# A C library's start-up objects are part of it. ld writes the map's
# headings in the builder's language: only its paths and LOAD are read.
linked_files() {
    awk 'match($0, /^\/[^ (]+\.a\(/) { print substr($0, 1, RLENGTH - 1) }
         $1 == "LOAD" && $2 ~ /^\// && $2 !~ /\.a$/ { print $2 }' "$1" | LC_ALL=C sort -u
}

# linked_packages MAP: the Debian packages that hold what a link pulled in
# (linked_files), as packages_of names them. The build's own objects, which
# no package holds, are left out.
linked_packages() {
    local files
    files=$(linked_files "$1")
    # shellcheck disable=SC2086 # paths, one a line
    packages_of $files
}

# built_from PACKAGE: the Debian source packages that PACKAGE's contents
# were built from, "SOURCE VERSION" a line: those its Built-Using names (a
# cross toolchain's C library is built from glibc's source, not its own),
# else its own source package.
built_from() {
    local built_using
    built_using=$(dpkg-query -W -f='${Built-Using}' "$1")
    if [[ -n $built_using ]]; then
        tr ',' '\n' <<<"$built_using" | sed -n 's/^ *\([^ ]*\) (= \([^)]*\))$/\1 \2/p'
    else
        dpkg-query -W -f='${source:Package} ${source:Version}\n' "$1"
    fi
}

# The toolchain that a buildinfo file records: "package (= version)", one a
# line.
buildinfo_toolchain() {
    sed -n '/^Installed-Build-Depends:/,/^[^ ]/{/^ /{s/^ //;s/,$//;p}}' "$1"
}
