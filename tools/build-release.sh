#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds a release of the last commit into build/dist, the release folder:
# first the commit's source archive, then, from that archive unpacked once in
# build/dist-build, every file that its table of platforms,
# tools/platforms.toml, names, each by the folder of packaging/ that its kind
# names, as jobs, each after the files it is made from; last SHA256SUMS and
# the buildinfo file that records them all, names the commit and the Debian
# packages that built them. Every file carries the commit's time. This is
# the one script of the release that reads the table (through its reader,
# tools/platforms.py): it hands each kind the facts of its files
# (tools/lib/kind.sh says how), in build/dist-build/facts/KIND.tsv, where the
# release checks read them too. Each file's build runs its tests, which
# write CTest's record of them in build/dist-build/delay-VERSION/build/junit
# (the test command counts them), unless DEB_BUILD_OPTIONS holds nocheck,
# which changes no byte.
# A checkout with uncommitted changes to its files gives no release: the
# script says so and exits 2. With --uncommitted it builds them all the same,
# as git stash would record them, into a folder whose record says it is not
# a release, marked NOT-A-RELEASE too: work in progress, checked.
# With --leave-out-missing (the test command's, outside CI) a file whose
# build needs a package that is not installed, or a packer that is not on
# the PATH, is left out, with the files made from it, each in one line
# naming what to install (build/dist-build/left-out holds them): a folder
# without them is not a release either. Without it, such a file fails the
# build, as any other.
# Usage: tools/build-release.sh [--uncommitted] [--leave-out-missing] [CHECKOUT]   (default: this one)
set -euo pipefail
source "$(dirname "$0")/lib/die.sh"
source "$(dirname "$0")/lib/facts.sh"
source "$(dirname "$0")/lib/record.sh"
source "$(dirname "$0")/lib/provenance.sh"
source "$(dirname "$0")/lib/signing.sh"
usage="usage: $0 [--uncommitted] [--leave-out-missing] [CHECKOUT]"
uncommitted=false leave_out=false
while [[ ${1:-} == --uncommitted || ${1:-} == --leave-out-missing ]]; do
    if [[ $1 == --uncommitted ]]; then uncommitted=true; else leave_out=true; fi
    shift
done
(($# <= 1)) || die 2 "build-release: $usage"
[[ ${1:-} != -* ]] || die 2 "build-release: unknown option $1; $usage"
checkout=${1:-$(dirname "$0")/..}
[[ -d $checkout ]] || die 2 "build-release: $checkout: no such folder; $usage"
cd "$checkout"
checkout=$PWD
git rev-parse --show-toplevel >/dev/null 2>&1 || die 2 "build-release: $checkout is not a git checkout; $usage"
revision=HEAD
if [[ -n $(git status --porcelain --untracked-files=no) ]]; then
    $uncommitted ||
        die 2 "build-release: $checkout has uncommitted changes: commit them, or build them with --uncommitted (not a release)"
    revision=$(git stash create)
fi
commit=$(git rev-parse HEAD)
# The commit's time, whatever SOURCE_DATE_EPOCH the builder's shell holds:
# verify-release rebuilds with it.
commit_time=$(git log -1 --format=%ct)
version=$(git show "$revision:CMakeLists.txt" | sed -n 's/^ *VERSION \([0-9][0-9.]*\)$/\1/p' | head -n 1)
[[ -n $version ]] || die 1 "build-release: no VERSION in the project() of CMakeLists.txt"
# What it builds, from the table, read once, before anything is built: one
# that breaks its rules is refused in one line. Its tracked files are the
# revision's.
facts=$(python3 tools/platforms.py --version "$version" facts) || exit 2
# GNU make runs the jobs: 4 or later, which --output-sync needs (another
# make reads the rules otherwise, or not at all).
make_major=0
[[ ! $(make --version 2>/dev/null | head -n 1) =~ ^GNU\ Make\ ([0-9]+) ]] || make_major=${BASH_REMATCH[1]}
((make_major >= 4)) || die 2 "build-release: GNU make 4 or later is missing, which runs the release's jobs (install make)"
# What this machine cannot build, where it may be left out: a file whose
# kind names for it (kind.sh packages) a package not installed (one that
# only checks it among them: its check would be left out all the same), or
# whose kind's packers are not all on the PATH; then every file made from
# one left out.
left_out=()
if $leave_out; then
    # Each package asked of dpkg once: the files of a kind share most.
    declare -A installed=()
    while read -r name kind; do
        packages=$(packaging/"$kind"/kind.sh packages <(awk -F '\t' -v file="$name" 'NR == 1 || $1 == file' <<<"$facts") |
            tr ' ' '\n' | sort -u)
        absent=
        while read -r package; do
            if [[ -z ${installed[$package]:-} ]]; then
                installed[$package]=no
                dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' && installed[$package]=yes
            fi
            [[ ${installed[$package]} == yes ]] || absent+="${absent:+ }$package"
        done <<<"$packages"
        if [[ -n $absent ]]; then
            left_out+=("$name: $absent not installed; install $absent")
        elif ! packers=$(packaging/"$kind"/kind.sh packers 2>&1 >/dev/null); then
            left_out+=("$name: $packers not on the PATH; install $(paste -sd ' ' <<<"$packages")")
        fi
    done < <(awk -F '\t' 'NR > 1 && !seen[$1]++ { print $1, $2 }' <<<"$facts")
    more=true
    while $more; do
        more=false
        while read -r name input; do
            [[ " ${left_out[*]%%:*} " != *" $name "* && " ${left_out[*]%%:*} " == *" $input "* ]] || continue
            left_out+=("$name: made from $input, which is left out")
            more=true
        done < <(awk -F '\t' 'NR == 1 { for (i = 1; i <= NF; i++) c[$i] = i; next } { print $1, $c["input"] }' <<<"$facts")
    done
    for line in "${left_out[@]}"; do
        echo "build-release: left out $line"
    done
    facts=$(awk -F '\t' -v out=" ${left_out[*]%%:*} " 'NR == 1 || index(out, " " $1 " ") == 0' <<<"$facts")
fi
jobs=$(awk -F '\t' 'NR > 1 && !seen[$1]++ { print $1, $2 }' <<<"$facts")
[[ -n $jobs ]] || die 1 "build-release: tools/platforms.toml names no file"
kinds=$(awk '!seen[$2]++ { print $2 }' <<<"$jobs")

# Signed with the keys that the environment hands over, every one of them,
# or with none: never half. Each is tried before anything is built, so that
# a missing tool or key says so in one line. DELAY_SIGNED, a published
# release, has its signatures pasted onto the rebuilt files instead
# (tools/verify-release.sh); one that was not signed is rebuilt unsigned.
signing_keys=(DELAY_SIGNING_KEY DELAY_CODESIGN_CERT DELAY_CODESIGN_KEY)
given=() signing_key="" certificate=""
for variable in "${signing_keys[@]}"; do
    [[ -z ${!variable:-} ]] || given+=("$variable")
done
if [[ -n ${DELAY_SIGNED:-} ]]; then
    ((${#given[@]} == 0)) || die 2 "build-release: DELAY_SIGNED pastes a release's signatures: it takes no ${given[*]}"
    [[ -d $DELAY_SIGNED ]] || die 2 "build-release: DELAY_SIGNED: no folder $DELAY_SIGNED"
    # The record names the keys; a folder without it (a download of part
    # of a release) has the signatures of its files pasted all the same.
    published=$DELAY_SIGNED/delay-$version.buildinfo
    if [[ -f $published ]]; then
        signing_key=$(record_field "$published" Signing-Key)
        certificate=$(record_field "$published" Code-Signing-Certificate)
    fi
    DELAY_SIGNED=$(realpath "$DELAY_SIGNED")
    export DELAY_SIGNED
elif ((${#given[@]})); then
    ((${#given[@]} == ${#signing_keys[@]})) ||
        die 2 "build-release: ${given[*]} given without the rest of ${signing_keys[*]}: a release is signed with all or none"
    # osslsigncode makes the trial signature below.
    for kind in $kinds; do
        for tool in gpg openssl osslsigncode $(packaging/"$kind"/kind.sh signers); do
            command -v "$tool" >/dev/null || die 2 "build-release: $tool is missing, which signs the release"
        done
    done
    signing_key=$(gpg --batch --with-colons --list-secret-keys -- "$DELAY_SIGNING_KEY" 2>/dev/null |
        awk -F : '$1 == "fpr" { print $10; exit }') || true
    [[ -n $signing_key ]] || die 2 "build-release: no secret key $DELAY_SIGNING_KEY in ${GNUPGHOME:-~/.gnupg}"
    # Every signature is dated when it is made: any key valid now signs,
    # whenever it was made. gpg's validity of the key itself (the key that
    # the fingerprint names, its primary key's else), then a signature that
    # asks for no passphrase, which gpg's agent may hold.
    validity=$(gpg --batch --with-colons --list-keys -- "$signing_key" 2>/dev/null |
        awk -F : -v key="${DELAY_SIGNING_KEY^^}" '$1 == "pub" || $1 == "sub" { v = $2 }
            $1 == "fpr" && (n++ == 0 || $10 == key) { found = v } END { print found }')
    [[ $validity != e ]] || die 2 "build-release: DELAY_SIGNING_KEY: $DELAY_SIGNING_KEY has expired"
    [[ $validity != r ]] || die 2 "build-release: DELAY_SIGNING_KEY: $DELAY_SIGNING_KEY is revoked"
    # A file of its own, which each key signs in trial (tools/lib/signing.sh).
    trial=$(mktemp -d)
    trap 'rm -rf "$trial"' EXIT
    printf 'Write-Output 0\r\n' >"$trial/trial.ps1"
    reason=$(openpgp_trial "$trial/trial.ps1") || die 2 "build-release: DELAY_SIGNING_KEY: $DELAY_SIGNING_KEY $reason"
    certificate=$(openssl x509 -noout -fingerprint -sha256 -in "$DELAY_CODESIGN_CERT" 2>/dev/null | sed 's/^.*=//; s/://g') ||
        die 2 "build-release: DELAY_CODESIGN_CERT: $DELAY_CODESIGN_CERT is no PEM certificate"
    # The certificate valid now, and its key's signature good for it: a
    # trial signature through the token, where the key is in one, which
    # opens it with the PIN. Files by their full paths: the kinds run in
    # other folders.
    openssl x509 -noout -checkend 0 -in "$DELAY_CODESIGN_CERT" >/dev/null ||
        die 2 "build-release: DELAY_CODESIGN_CERT: $DELAY_CODESIGN_CERT expired on $(openssl x509 -noout -enddate \
            -in "$DELAY_CODESIGN_CERT" | sed 's/^notAfter=//')"
    valid_from=$(openssl x509 -noout -startdate -in "$DELAY_CODESIGN_CERT" | sed 's/^notBefore=//')
    (($(date -d "$valid_from" +%s) <= $(date +%s))) ||
        die 2 "build-release: DELAY_CODESIGN_CERT: $DELAY_CODESIGN_CERT is not valid before $valid_from"
    DELAY_CODESIGN_CERT=$(realpath "$DELAY_CODESIGN_CERT")
    [[ -z ${DELAY_CODESIGN_PIN_FILE:-} ]] || DELAY_CODESIGN_PIN_FILE=$(realpath "$DELAY_CODESIGN_PIN_FILE")
    if [[ $DELAY_CODESIGN_KEY != pkcs11:* ]]; then
        openssl pkey -noout -passin pass: -in "$DELAY_CODESIGN_KEY" 2>/dev/null ||
            die 2 "build-release: DELAY_CODESIGN_KEY: $DELAY_CODESIGN_KEY is no PEM private key without a passphrase"
        DELAY_CODESIGN_KEY=$(realpath "$DELAY_CODESIGN_KEY")
    fi
    authenticode_sign "$trial/trial.ps1" - >/dev/null 2>"$trial/said" ||
        die 2 "build-release: $(tail -n 1 "$trial/said" | sed 's/^signing: //')"
    rm -rf "$trial"
    trap - EXIT
    export DELAY_SIGNING_KEY DELAY_CODESIGN_CERT DELAY_CODESIGN_KEY
    [[ -z ${DELAY_CODESIGN_PIN_FILE:-} ]] || export DELAY_CODESIGN_PIN_FILE
fi

# Flags in the builder's shell would change the bytes: CMake takes them as
# its initial flags. Each kind clears what its own tools read.
tests=check
[[ " ${DEB_BUILD_OPTIONS:-} " == *" nocheck "* ]] && tests=nocheck
unset CC CXX CFLAGS CXXFLAGS CPPFLAGS LDFLAGS CMAKE_TOOLCHAIN_FILE
export SOURCE_DATE_EPOCH=$commit_time

dist=$checkout/build/dist
work=$checkout/build/dist-build
rm -rf "$dist" "$work"
mkdir -p "$dist" "$work/logs" "$work/config"
# What was left out, for the test command's closing lines.
((${#left_out[@]} == 0)) || printf '%s\n' "${left_out[@]}" >"$work/left-out"
# An empty configuration folder of the build's own (Wine writes in it too).
export XDG_CONFIG_HOME=$work/config
without_keys cmake -DOUTPUT="$dist/delay-$version.tar.xz" -DSOURCE_DATE_EPOCH="$commit_time" -DSOURCE_DIR="$checkout" \
    -DREVISION="$revision" -DTOP="delay-$version" -P packaging/source.cmake
# Unpacked at the time of unpacking: stamped in the future, the sources would
# be newer than anything built from them, and ninja would never finish.
tar -xJf "$dist/delay-$version.tar.xz" --touch -C "$work"
source_tree=$work/delay-$version
# Each kind's facts, which its check reads, and each file's, which its
# build reads.
built=$work/built
mkdir -p "$work/facts" "$built" "$source_tree/build/junit"
for kind in $kinds; do
    awk -F '\t' -v kind="$kind" 'NR == 1 || $2 == kind' <<<"$facts" >"$work/facts/$kind.tsv"
done
while read -r name kind; do
    awk -F '\t' -v file="$name" 'NR == 1 || $1 == file' "$work/facts/$kind.tsv" >"$built/$name.facts"
done <<<"$jobs"
export DELAY_SOURCE=$source_tree DELAY_VERSION=$version DELAY_COMMIT=$commit DELAY_TESTS=$tests DELAY_BUILT=$built

# The files build as jobs, a few at once: a tree's tests spend most of their
# time waiting, and one job at a time left the processors idle for half the
# build. GNU make runs them, from rules written here (jobs.mk), each job by
# tools/release-job.sh, whose output goes to the job's log. Each job runs in
# a process group of its own, and make in one of its own, so that where one
# fails, the others, and all that they started, are stopped at once, and
# then what their kinds say they leave behind.
jobs_at_once=$(($(nproc) * 2))
make_pid=
stop_jobs() {
    local name kind
    [[ -z $make_pid ]] || kill -TERM -- "-$make_pid" 2>/dev/null || true
    wait
    # Those started, each with its log.
    while read -r name kind; do
        [[ ! -e $work/logs/$name.log ]] || "$source_tree/packaging/$kind/kind.sh" stop "$built/$name.facts" || true
    done <<<"$jobs"
}
trap stop_jobs EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
# The keys go to the jobs of the kinds that sign alone (kind.sh signers),
# whose builds run their other steps without them too.
declare -A signs=()
for kind in $kinds; do
    [[ -z $("$source_tree/packaging/$kind/kind.sh" signers) ]] || signs[$kind]=1
done
# target FILE: the name of FILE's target: FILE, with each character that
# make would read as more than a name's (all but letters, digits and ._+-)
# written @XX, its byte in hexadecimal.
target() {
    local LC_ALL=C name=$1 i character written=
    for ((i = 0; i < ${#name}; i++)); do
        character=${name:i:1}
        if [[ $character == [A-Za-z0-9._+-] ]]; then
            written+=$character
        else
            written+=$(printf '@%02X' "'$character")
        fi
    done
    echo "$written"
}
# quoted WORD: WORD as one word of the shell that runs a rule's command: in
# single quotes, and with make's $ doubled.
quoted() {
    local word=${1//\'/\'\\\'\'}
    echo "'${word//\$/\$\$}'"
}
# A target a file, built once those it is made from (its programs' input)
# are; the default one, every file in the table's order, in which make
# starts those ready: those whose tests wait longest (Wine's, then the
# Debian packages' whole suites under qemu) stand first.
rules=$work/jobs.mk
{
    echo "# The release's jobs, written by tools/build-release.sh from tools/platforms.toml."
    targets=$(while read -r name _; do target "$name"; done <<<"$jobs" | paste -sd ' ')
    echo ".PHONY: all $targets"
    echo "all: $targets"
    while read -r name kind; do
        inputs=
        for input in $(facts "$built/$name.facts" input | awk '$0 != "-" && !seen[$0]++'); do
            inputs+=" $(target "$input")"
        done
        keys=(without_keys)
        [[ -z ${signs[$kind]:-} ]] || keys=()
        echo "$(target "$name"):$inputs"
        echo "	@exec bash $(quoted "$source_tree/tools/release-job.sh") $(quoted "$work") $(quoted "$name") $(quoted "$kind")${keys[*]/#/ }"
    done <<<"$jobs"
} >"$rules"
# Nothing of the builder's make, nor of a make that runs this script,
# changes how it runs: its options, its makefiles.
set -m
env --unset=MAKEFLAGS --unset=MFLAGS --unset=GNUMAKEFLAGS --unset=MAKELEVEL --unset=MAKEFILES \
    make -f "$rules" -j "$jobs_at_once" --output-sync=line -rR </dev/null 2>"$work/make.log" &
make_pid=$!
set +m
status=0
wait "$make_pid" || status=$?
if [[ -f $work/failed ]]; then
    read -r name status <"$work/failed"
    cat "$work/logs/$name.log"
    die 1 "build-release: $name failed (status $status); the other jobs were stopped"
fi
((status == 0)) || die 1 "build-release: make ended with status $status on $rules: $(cat "$work/make.log")"

# Each file, its detached signature where its kind signs so, and its own
# record of its build where its kind makes one, which SHA256SUMS cannot list:
# dpkg's records hold the date of the build.
files=("delay-$version.tar.xz")
while read -r name _; do
    cp "$built/$name/$name" "$dist/"
    files+=("$name")
    if [[ -f $built/$name/$name.sig ]]; then
        cp "$built/$name/$name.sig" "$dist/"
        files+=("$name.sig")
    fi
    [[ ! -f $built/$name/${name%.*}.buildinfo ]] || cp "$built/$name/${name%.*}.buildinfo" "$dist/"
done <<<"$jobs"
# What each file holds, down to the libraries linked into its programs.
without_keys bash "$source_tree/packaging/sbom.sh" "$dist" "$work" "$version" "$commit" "$commit_time" \
    "$dist/delay-$version.cdx.json" "${files[@]}"
files+=("delay-$version.cdx.json")
# The compilers that built the trees, what their links took (their maps),
# and the tools that packed them, for the record, by the Debian packages
# that hold them.
compilers=$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$source_tree"/build/*/CMakeFiles/*/CMakeCXXCompiler.cmake | sort -u)
linked=$(for map in "$source_tree"/build/*/delay.map; do linked_files "$map"; done)
packers=$(for kind in $kinds; do "$source_tree/packaging/$kind/kind.sh" packers; done)
# What signed it, or pasted its signatures: the same tools' packages.
if [[ -n $signing_key ]]; then
    # shellcheck disable=SC2046 # names, one a line
    packers+=$'\n'$(command -v gpg $(for kind in $kinds; do "$source_tree/packaging/$kind/kind.sh" signers; done))
fi
# shellcheck disable=SC2046,SC2086 # paths, one a line
toolchain=$(packages_of $(for compiler in $compilers; do compiler_files "$compiler"; done) $linked \
    $(command -v cmake ninja git tar xz make) $packers | paste -sd ';')
not_a_release=
[[ $revision == HEAD ]] || not_a_release="built from uncommitted changes on top of $commit"
((${#left_out[@]} == 0)) ||
    not_a_release+="${not_a_release:+; }built without ${left_out[*]%%:*}, which this machine could not build"
without_keys cmake -DFOLDER="$dist" -DFILES="${files[*]}" -DVERSION="$version" -DSOURCE_DATE_EPOCH="$commit_time" \
    -DCOMMIT="$commit" -DNOT_A_RELEASE="$not_a_release" -DTOOLCHAIN="$toolchain" \
    -DSIGNING_KEY="$signing_key" -DCERTIFICATE="$certificate" -P "$source_tree/packaging/record.cmake"
openpgp_detached "$dist/SHA256SUMS" armor
# The record, which no list of sums can hold (it names the toolchain, which
# a rebuilder's may differ from), clearsigned, as dpkg's are.
openpgp_clearsign "$dist/delay-$version.buildinfo"
signed="unsigned"
[[ -z $signing_key ]] || signed="signed with OpenPGP key $signing_key and the certificate of SHA-256 fingerprint $certificate"
if [[ -n $not_a_release ]]; then
    echo "${not_a_release^}: not a release." >"$dist/NOT-A-RELEASE"
    echo "build-release: $dist ${not_a_release}, $signed: not a release"
else
    echo "build-release: built $dist from $commit, $signed"
fi
