# SPDX-License-Identifier: MIT
# Where a file that built or went into the release comes from: what a link
# pulled in, the Debian packages that hold it, the sources they were built
# from, and their copyright files. The bill of materials, the notices and
# the record read them.
# shellcheck shell=bash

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

# copyright_of PACKAGE: the copyright file of PACKAGE (name or name:arch),
# where Debian puts it: a package of several architectures' keeps it under
# its name alone.
copyright_of() {
    local copyright=/usr/share/doc/${1%:*}/copyright
    [[ -f $copyright ]] || copyright=/usr/share/doc/${1%%:*}/copyright
    echo "$copyright"
}
