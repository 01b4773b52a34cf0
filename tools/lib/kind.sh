# SPDX-License-Identifier: MIT
# A kind of file of the release, the folder packaging/KIND, and what the
# kinds share. The contract between tools/build-release.sh and a kind, whose
# kind.sh it runs (never sources):
#   kind.sh packages FACTS  the Debian packages that build and check the
#                           files of FACTS, one or more a line,
#                           PACKAGE:ARCH for another architecture's
#   kind.sh packers         the programs or files, besides the trees'
#                           compilers, that pack its files, whose packages
#                           the release's record names; status 1 where a
#                           program is missing, naming it on standard error
#                           (paths_of)
#   kind.sh signers         the programs that its sign.sh signs with, one
#                           or more a line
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
#                           OUT, signed by its own packaging/KIND/sign.sh,
#                           the one step with the keys, which
#                           tools/lib/signing.sh decides for (signed,
#                           pasted or unsigned), with its detached
#                           signature (FILE.sig) where it signs so and its
#                           own record of the build
#                           (STEM.buildinfo) where it makes one
#   kind.sh stop FACTS      stops what its builds of FACTS leave running
#                           outside their process groups (a tree's Wine
#                           server), once the jobs have ended or one failed
# and check.sh FACTS DIST BUILD VERSION checks every file of FACTS in the
# release folder DIST, built in BUILD. FACTS is a table of facts
# (tools/lib/facts.sh). build runs with these set, and nothing else of the
# release's:
#   DELAY_SOURCE   the unpacked source archive
#   DELAY_VERSION  the release's version
#   DELAY_COMMIT   the commit it is built from
#   DELAY_TESTS    check, or nocheck to leave the tests out (no byte changes)
#   DELAY_BUILT    the folder of every file's OUT, BUILT/FILE, those of
#                  its input among them
#   SOURCE_DATE_EPOCH  the commit's time, which every file carries
# and, where the release is signed, the keys (to the kinds that name
# signers alone, whose steps but their sign.sh run without_keys), or the
# release whose signatures a rebuild pastes (DELAY_SIGNED;
# tools/lib/signing.sh says what each variable means), with
# DEB_BUILD_OPTIONS, CC, CXX, *FLAGS and the like cleared, and no process of
# its own left when it ends but what its stop stops.
# shellcheck shell=bash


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
