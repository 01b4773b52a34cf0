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

# ordinary_user: prints the name of a user without any privileges, made
# when missing, for what must run as someone else; nothing when not run as
# root (only root can become another user).
ordinary_user() {
    ((EUID == 0)) || return 0
    id delay-builder >/dev/null 2>&1 ||
        useradd --system --create-home --user-group --shell /bin/sh delay-builder
    echo delay-builder
}

# need HINT TOOL...: where a TOOL is missing, skips, saying so and HINT,
# how to install them.
need() {
    local hint=$1 tool
    shift
    for tool; do
        command -v "$tool" >/dev/null || skip "$tool is missing ($hint)"
    done
}

# paths_of PROGRAM...: the path of each PROGRAM, one a line; status 1 where
# one is missing, naming those missing on standard error (command -v alone
# answers for the last).
paths_of() {
    local program missing=()
    for program; do
        command -v "$program" || missing+=("$program")
    done
    ((${#missing[@]} == 0)) || { echo "${missing[*]}" >&2; return 1; }
}

# Makes a folder, work, that goes when the script ends.
make_work() {
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
}

# What a check could not run, and why, and what would run it: it goes on
# with the rest, so that a failure elsewhere is not hidden behind a skip.
not_run=()
# What runs a part that only root can: the test command as root, which
# makes the user and the locale that such parts need, too.
# shellcheck disable=SC2034 # for the checks
as_root="as root: bash tests/run_all.sh"
# end_check MESSAGE: exits 1 after a failure; then 77, saying why, where a
# part could not run (the parts apart, in the one line that the test
# command shows of it); otherwise prints MESSAGE.
end_check() {
    ((failures == 0)) || exit 1
    local parts
    parts=$(printf ' / %s' "${not_run[@]}")
    ((${#not_run[@]} == 0)) || skip "${parts# / }"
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
# user namespace), another's through tools/launcher.sh (qemu-user on CPU,
# - for qemu's default, with ROOT as its library prefix); and inside, what
# stands before a path of ROOT in that command. Returns 1, saying why in
# not_run, where nothing here can.
# shellcheck disable=SC2034 # launcher and inside are for the caller
root_launcher() {
    local root=$1 debian=$2 qemu=$3 cpu=$4
    if [[ $debian == "$(dpkg --print-architecture 2>/dev/null)" ]]; then
        inside=
        if ((EUID == 0)); then
            launcher=(chroot "$root")
        elif unshare --user --map-root-user true 2>/dev/null; then
            # chroot stands in /usr/sbin, which an ordinary user's PATH leaves
            # out.
            launcher=(unshare --user --map-root-user "$(PATH=$PATH:/usr/sbin command -v chroot)" "$root")
        else
            not_run+=("neither root nor user namespaces here, to run $debian's program in a root of its own")
            return 1
        fi
        return 0
    fi
    foreign_launcher "$qemu" "$cpu" "$root" || return 1
    inside=$root
}

# foreign_launcher QEMU CPU ROOT: sets launcher to tools/launcher.sh for
# them; returns 1, saying why in not_run, where qemu-user is missing.
# shellcheck disable=SC2034 # launcher is for the caller
foreign_launcher() {
    command -v "qemu-$1-static" >/dev/null || { not_run+=("qemu-$1-static is missing (install qemu-user-static)"); return 1; }
    launcher=("$tools_folder/launcher.sh" "$@")
}

tools_folder=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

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

# facts TABLE COLUMN...: the named columns of each line of a table of facts
# that tools/build-release.sh hands down (tab-separated, with a header, as
# the table's reader writes it), space-separated, one line a line.
facts() {
    local table=$1
    shift
    awk -F '\t' -v wanted="$*" '
        NR == 1 { for (i = 1; i <= NF; i++) column[$i] = i; n = split(wanted, names, " ")
                  for (i = 1; i <= n; i++) if (!(names[i] in column)) { print "facts: no column " names[i] > "/dev/stderr"; exit 2 }
                  next }
        { line = ""; for (i = 1; i <= n; i++) line = line (i > 1 ? " " : "") $column[names[i]]; print line }' "$table"
}

# release_time DIST VERSION: the time that every file of the release in
# DIST carries, as its record says.
release_time() {
    record_text "$1/delay-$2.buildinfo" | sed -n 's/^ SOURCE_DATE_EPOCH="\([0-9]*\)"$/\1/p'
}

# The contract between tools/build-release.sh and a kind of file, the
# folder packaging/KIND, whose kind.sh it runs:
#   kind.sh packages FACTS  the Debian packages that build and check the
#                           files of FACTS, one or more a line,
#                           PACKAGE:ARCH for another architecture's
#   kind.sh packers         the programs or files, besides the trees'
#                           compilers, that pack its files, whose packages
#                           the release's record names; status 1 where a
#                           program is missing, naming it on standard error
#                           (paths_of)
#   kind.sh signers         the programs that sign its files, one or more
#                           a line
#   kind.sh verify FACTS DIR KEYRING CA CERTIFICATE
#                           checks, as their users check them, the
#                           signatures inside each file of FACTS that DIR
#                           holds (those absent passed over), by the
#                           OpenPGP certificate KEYRING (armoured or
#                           binary) or the certificate of SHA-256
#                           fingerprint CERTIFICATE (- for any) issued by
#                           the authority CA; a line a file, a bad one on
#                           standard error, and status 1 where one is bad
#                           (tools/verify-release.sh)
#   kind.sh build FACTS OUT builds the one file of FACTS into the folder
#                           OUT, signed as packaging/signing.sh says, with
#                           its detached signature (FILE.sig) where it signs
#                           so and its own record of the build
#                           (STEM.buildinfo) where it makes one
# and check.sh FACTS DIST BUILD VERSION checks every file of FACTS in the
# release folder DIST, built in BUILD. FACTS is a table of facts (facts,
# above). build runs with these set, and nothing else of the release's:
#   DELAY_SOURCE   the unpacked source archive
#   DELAY_VERSION  the release's version
#   DELAY_COMMIT   the commit it is built from
#   DELAY_TESTS    check, or nocheck to leave the tests out (no byte changes)
#   DELAY_BUILT    the folder of every file's OUT, BUILT/FILE, those of
#                  its input among them
#   SOURCE_DATE_EPOCH  the commit's time, which every file carries
# and, where the release is signed, the keys (to the kinds that name
# signers alone, whose steps but the signing ones run without_keys), or the
# release whose signatures a rebuild pastes (packaging/signing.sh names them),
# with DEB_BUILD_OPTIONS, CC, CXX, *FLAGS and the like cleared, and no
# process of its own left when it ends but a Wine server, which
# tools/build-release.sh stops.

# The variables that hand a kind the release's keys (packaging/signing.sh
# names them), with gpg's home: only its signing steps read them.
signing_variables=(DELAY_SIGNING_KEY DELAY_CODESIGN_CERT DELAY_CODESIGN_KEY DELAY_CODESIGN_PIN_FILE
    DELAY_PKCS11_MODULE GNUPGHOME)
# without_keys COMMAND...: runs the program COMMAND without them, as every
# step of a build that does not sign runs: a build's tests (Wine's, qemu's,
# dpkg's) never see a key, nor the PIN of a token.
without_keys() {
    env "${signing_variables[@]/#/--unset=}" "$@"
}

# build_preset NAME FILE OUT [SIGN...]: configures and builds the tree of
# the program NAME in DELAY_SOURCE, runs its tests (which pack its archive
# FILE and run its program; with DELAY_TESTS=nocheck, packs it alone), and
# puts FILE in OUT, with the record of the CPUs its tests ran on,
# OUT/launched; all without the keys. Where SIGN is given, FILE is packed
# once first, and then the command SIGN, the one step with the keys, signs
# what that packing staged, so that the tests run, and FILE holds, the
# signed program.
build_preset() {
    local name=$1 file=$2 out=$3
    shift 3
    cd "$DELAY_SOURCE" || return
    without_keys cmake --preset "$name"
    if (($#)); then
        without_keys cmake --build --preset "$name" --target binary_archive
        "$@"
    fi
    if [[ $DELAY_TESTS == nocheck ]]; then
        without_keys cmake --build --preset "$name" --target binary_archive
    else
        without_keys cmake --build --preset "$name"
        DELAY_LAUNCHER_RECORD=$out/launched without_keys ctest --preset "$name"
    fi
    cp "build/$name/archive/$file" "$out/"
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

# release_signing_key DIST VERSION: the fingerprint of the OpenPGP key that
# signed the release in DIST, as its record names it; nothing where it is
# unsigned.
release_signing_key() {
    record_field "$1/delay-$2.buildinfo" Signing-Key
}

# openpgp_keyring CERTIFICATE KEYRING: KEYRING, the OpenPGP CERTIFICATE,
# armoured or binary, as gpgv reads a keyring: binary.
openpgp_keyring() {
    if grep -q '^-----BEGIN PGP PUBLIC KEY BLOCK-----' "$1"; then
        gpg --batch --yes --dearmor --output "$2" "$1"
    else
        cp "$1" "$2"
    fi
}

# armoured_certificate CERTIFICATE: the OpenPGP CERTIFICATE, armoured or
# binary, armoured, as rpm --import reads it.
armoured_certificate() {
    if grep -q '^-----BEGIN PGP PUBLIC KEY BLOCK-----' "$1"; then
        cat "$1"
    else
        gpg --batch --enarmor <"$1" | sed 's/ARMORED FILE/PUBLIC KEY BLOCK/; /^Comment: /d'
    fi
}

# need_to_verify TOOL PACKAGE...: where a TOOL is missing, a verification
# cannot be made, which fails, naming it and its Debian PACKAGE.
need_to_verify() {
    while (($#)); do
        command -v "$1" >/dev/null || die 1 "$1 is missing, which checks the signatures (install $2)"
        shift 2
    done
}

# signed_release_keys DIST VERSION: where the release in DIST is signed,
# sets keyring, the binary keyring of its OpenPGP certificate in work, and
# ca, the code-signing authority, from DELAY_RELEASE_CERTIFICATE and
# DELAY_RELEASE_CA, which the test command hands its checks; skips, saying
# why, where they are not given; returns 1 where it is unsigned.
# shellcheck disable=SC2034 # keyring and ca are for the caller
signed_release_keys() {
    [[ -n $(release_signing_key "$1" "$2") ]] || return 1
    [[ -f ${DELAY_RELEASE_CERTIFICATE:-} && -f ${DELAY_RELEASE_CA:-} ]] ||
        skip "$1 is signed, but no DELAY_RELEASE_CERTIFICATE and DELAY_RELEASE_CA name its certificate and authority"
    keyring=$work/release.gpg
    openpgp_keyring "$DELAY_RELEASE_CERTIFICATE" "$keyring"
    ca=$DELAY_RELEASE_CA
}

# tampered FILE COPY: COPY, FILE with its middle byte changed.
tampered() {
    local size byte
    cp "$1" "$2"
    size=$(stat -c %s "$2")
    byte=$(od -An -tu1 -j $((size / 2)) -N1 "$2")
    printf '%b' "\\$(printf %03o $(((byte + 1) % 256)))" | dd of="$2" bs=1 seek=$((size / 2)) conv=notrunc status=none
}

# signature_holds NAME FILE VERIFY...: that the command VERIFY, given FILE
# last, accepts FILE's signature, and refuses it on a copy of FILE with one
# byte changed; each verdict in VERIFY's own last line.
signature_holds() {
    local name=$1 file=$2
    shift 2
    if "$@" "$file" >"$work/verified" 2>&1; then
        echo "$name: $(tail -n 1 "$work/verified")"
    else
        cat "$work/verified"
        fail "$name: its signature is refused"
    fi
    tampered "$file" "$work/tampered-${file##*/}"
    if "$@" "$work/tampered-${file##*/}" >"$work/verified" 2>&1; then
        fail "$name: a copy with one byte changed is accepted: $(tail -n 1 "$work/verified")"
    else
        echo "$name, one byte changed: $(grep -v '^$' "$work/verified" | tail -n 1)"
    fi
    rm "$work/tampered-${file##*/}"
}

# copyright_of PACKAGE: the copyright file of PACKAGE (name or name:arch),
# where Debian puts it: a package of several architectures' keeps it under
# its name alone.
copyright_of() {
    local copyright=/usr/share/doc/${1%:*}/copyright
    [[ -f $copyright ]] || copyright=/usr/share/doc/${1%%:*}/copyright
    echo "$copyright"
}

# record_text RECORD: what a buildinfo file says, without the armour of its
# clearsignature where it is clearsigned (OpenPGP's dash-escaping undone).
record_text() {
    awk 'NR == 1 && $0 == "-----BEGIN PGP SIGNED MESSAGE-----" { armoured = 1; next }
         armoured && !body { if ($0 == "") body = 1; next }
         armoured && $0 == "-----BEGIN PGP SIGNATURE-----" { exit }
         { sub(/^- /, ""); print }' "$1"
}

# record_field RECORD FIELD: the value of a one-line FIELD of a buildinfo
# file, nothing where it has none.
record_field() {
    record_text "$1" | sed -n "s/^$2: //p" | head -n 1
}

# record_without FIELD...: a buildinfo file's text on standard input,
# without the FIELDs (and the lines that continue them).
record_without() {
    awk -v fields="$*" 'BEGIN { n = split(fields, names, " "); for (i = 1; i <= n; i++) drop[names[i] ":"] = 1 }
        /^[^ ]/ { skipping = ($1 in drop) } !skipping'
}

# The toolchain that a buildinfo file records: "package (= version)", one a
# line.
buildinfo_toolchain() {
    record_text "$1" | sed -n '/^Installed-Build-Depends:/,/^[^ ]/{/^ /{s/^ //;s/,$//;p}}'
}
