#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs every test, each once: the workflow presets of this machine's builds,
# then the release (tools/build-release.sh), whose every file's build runs
# its own tests, then the release checks, which read the release folder
# (CONTRIBUTING.md says what each holds). Every test writes CTest's record
# of it, and the closing line counts them all. Run as root, it installs what
# a fresh machine lacks and lets 32-bit Wine start; otherwise it says what is
# missing. With CI=true a skipped test anywhere fails the run: this is the
# one place that says so.
# Without -e: a preset that fails must not stop the others, and every
# status is read where it arises.
set -uo pipefail
cd "$(dirname "$0")/.." || exit

# What the tests use, each for a reason; recommendations are not installed,
# so nothing else arrives (udev among them, which would change device modes).
# First what the builds of this machine's own programs need, which Debian
# 12 machines of ours have already:
native_packages=(
    cmake ninja-build g++ libgtest-dev            # the builds and their tests
    clang libclang-rt-14-dev                      # the Clang build, the fuzzer
    clang-tidy cppcheck clang-format shellcheck   # static analysis
    groff-base                                    # the manual page renders cleanly
    faketime                                      # a wall clock that runs fast, which the wait ignores
    git python3                                   # the time stamp; CTest's record of the tests
    make                                          # runs the release's jobs, which a check of the checkout starts too
    dpkg-dev                                      # dpkg-architecture, for what each platform needs
    devscripts rpm                                # tools/new-version.sh's dch, and rpmspec, which its check reads the recipe with
    softhsm2 gnutls-bin libengine-pkcs11-openssl  # the token that signs, p11tool that fills it, osslsigncode's way in
)
# then what the release checks alone need, installed while those builds run,
# and with them what builds and checks each file of the table, which its
# kind names (packages in packaging/KIND/kind.sh).
release_packages=(
    zip unzip xz-utils                            # the source archive
    reprotest disorderfs sudo                     # reprotest and its variations (faketime above)
    diffoscope-minimal                            # why two builds differ, where they do
    tzdata                                        # the other time zone that builds are compared in
    locales                                       # localedef, for the locale they are compared in
    gnupg openssl                                 # the throwaway keys that sign the release
    gpgv sqv                                      # SHA256SUMS.asc checked as users check it
    nodejs jq                                     # the validator of the bill of materials; reading it
    mmdebstrap dnf zypper                         # README's apt-get, dnf and zypper installs, each into a root of its own
    apt-utils curl                                # apt-ftparchive, which makes the APT repository's indexes; README's downloads of its files
    createrepo-c                                  # createrepo_c, which makes the RPM repository's metadata
)
# The locale that reprotest varies to, generated alone: locales-all would
# unpack every other locale too.
reprotest_locale=et_EE

# shellcheck source=SCRIPTDIR/../tools/lib/facts.sh
source tools/lib/facts.sh
# The architectures that dpkg must know, besides its own, to install them.
foreign_architectures=()

# install_packages PACKAGE...: installs those missing, as root; otherwise says which.
install_packages() {
    local package missing=()
    for package; do
        [[ " ${missing[*]} " != *" $package "* ]] || continue
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' || missing+=("$package")
    done
    ((${#missing[@]})) || return 0
    if ((EUID != 0)); then
        echo "run_all: missing packages (not root, so not installed): ${missing[*]}"
        return 0
    fi
    echo "run_all: installing ${missing[*]}"
    for architecture in "${foreign_architectures[@]}"; do
        dpkg --print-foreign-architectures | grep -x "$architecture" >/dev/null ||
            dpkg --add-architecture "$architecture"
    done
    if apt-get update -qq &&
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null; then
        echo "run_all: packages installed after $SECONDS s"
    else
        echo "run_all: could not install ${missing[*]}; tests that need them will be skipped"
    fi
}

install_packages "${native_packages[@]}"

native=$(dpkg --print-architecture)
# The table of what a release builds, read once: each kind says what builds
# and checks its files (kind.sh packages), and this machine's program of the
# release, whose preset the checks of the checkout build, is named for them
# (DELAY_NATIVE_PROGRAM).
facts=$(python3 tools/platforms.py facts) || exit
facts_folder=$(mktemp -d)
# The release is signed with throwaway keys, made in a folder that goes at
# the end with the agent that gpg starts for it; their public halves stay in
# build/release-keys, which the release verifies with.
keys=$(mktemp -d)
trap 'GNUPGHOME=$keys/gnupg gpgconf --kill all 2>/dev/null; rm -rf "$facts_folder" "$keys"' EXIT
# kind_packages KIND [PROGRAM]: what builds and checks KIND's files (of
# PROGRAM alone where given); the reader's first columns are job, kind and
# program.
kind_packages() {
    awk -F '\t' -v kind="$1" -v program="${2:-}" 'NR == 1 || ($2 == kind && (program == "" || $3 == program))' \
        <<<"$facts" >"$facts_folder/$1.tsv"
    "packaging/$1/kind.sh" packages "$facts_folder/$1.tsv"
}
DELAY_NATIVE_PROGRAM=$(facts /dev/stdin kind program debian <<<"$facts" |
    awk -v native="$native" '$1 == "tar" && $3 == native { print $2; exit }')
export DELAY_NATIVE_PROGRAM
names=$(kind_packages tar "$DELAY_NATIVE_PROGRAM") || exit
read -ra packages <<<"${names//$'\n'/ }"
install_packages "${packages[@]}"
kinds=$(awk -F '\t' 'NR > 1 && !seen[$2]++ { print $2 }' <<<"$facts")
for kind in $kinds; do
    names=$(kind_packages "$kind") || exit
    read -ra packages <<<"${names//$'\n'/ }"
    release_packages+=("${packages[@]}")
done
# Another architecture's packages, and the architecture with them.
for package in "${release_packages[@]}"; do
    [[ $package != *:* || ${package#*:} == "$native" ]] || foreign_architectures+=("${package#*:}")
done

# Unpacking the release's packages takes minutes, mostly on one processor:
# the other builds the native presets meanwhile. dpkg replaces each file by
# renaming a whole new copy over it, so a build beside it reads a file
# either as it was or as it is after (libc6-dev's point releases among them).
install_packages "${release_packages[@]}" &
installing=$!

# Each test preset writes CTest's record of its tests here, and each program of
# the release in the release's own tree.
rm -rf build/junit build/dist-build
failed_presets=()
run_preset() {
    echo "run_all: $1"
    local started=$SECONDS
    if cmake --workflow --preset "$1"; then
        echo "run_all: $1 passed in $((SECONDS - started)) s"
    else
        echo "run_all: $1 FAILED in $((SECONDS - started)) s"
        failed_presets+=("$1")
    fi
}
# Then the release checks that need the checkout alone, while the install
# goes on.
for preset in dev clang sanitize nanosleep fuzz checkout-checks; do
    run_preset "$preset"
done
wait "$installing"
# CycloneDX's own validator, from npm, pinned, into the build folder.
bash tests/release/install_sbom_validator.sh build/npm ||
    echo "run_all: CycloneDX's validator could not be installed; the sbom check will be skipped"
if ((EUID == 0)); then
    bash tests/windows/enable_wine32.sh
    locale -a | grep -qx "$reprotest_locale.utf8" || localedef -i "$reprotest_locale" -c -f UTF-8 "$reprotest_locale.UTF-8"
fi
# The release, each file's build running its tests; work in progress outside
# CI as not a release, which the checks that need a commit say they leave
# out.
release=()
[[ ${CI:-} == true || -z $(git status --porcelain --untracked-files=no) ]] || release=(--uncommitted)
# Outside CI a file that this machine lacks the tools of is left out, and so
# is a release made of the rest, its checks saying what they left out; in CI
# it fails the release.
[[ ${CI:-} == true ]] || release+=(--leave-out-missing)
# Signed with throwaway keys, the code-signing one in a SoftHSM2 token,
# which the checks then verify it with (DELAY_RELEASE_CERTIFICATE,
# DELAY_RELEASE_CA); the rebuilds of the checks are made without them. The
# token's PIN, a marker, is read from its file (DELAY_CODESIGN_PIN_FILE):
# the secrets check looks for it everywhere (DELAY_RELEASE_PIN_FILE).
signing=() release_gnupghome=""
rm -rf build/release-keys
if bash tests/release/make_signing_keys.sh "$keys"; then
    signing=(GNUPGHOME="$keys/gnupg" DELAY_SIGNING_KEY="$(cat "$keys/fingerprint")"
        DELAY_CODESIGN_CERT="$keys/codesign.pem" DELAY_CODESIGN_KEY="$(cat "$keys/codesign.uri")"
        DELAY_CODESIGN_PIN_FILE="$keys/pin" DELAY_PKCS11_MODULE="$(cat "$keys/module")"
        SOFTHSM2_CONF="$keys/softhsm2.conf")
    mkdir -p build/release-keys
    cp "$keys/release.asc" "$keys/ca.pem" build/release-keys/
    export DELAY_RELEASE_CERTIFICATE=$PWD/build/release-keys/release.asc DELAY_RELEASE_CA=$PWD/build/release-keys/ca.pem
    export DELAY_RELEASE_PIN_FILE=$keys/pin
    # The repository checks publish the release with its key, as a
    # maintainer does: its keyring, handed to the release's checks alone.
    release_gnupghome=$keys/gnupg
else
    echo "run_all: no throwaway keys could be made (gpg, openssl, faketime, softhsm2 and p11tool make them):" \
        "the release is not signed"
fi
# Beside it, an unsigned release as anyone building from source gets it: in
# a clone (with the checkout's changes outside CI), without keys or the
# trees' tests; the checks that read a release folder alone check it too
# (label folder). Its output goes to a log, shown once it has ended. It runs
# in a process group of its own, which an interrupted run stops.
set -m
(
    started=$SECONDS
    rm -rf build/unsigned
    if git clone -q --no-hardlinks . build/unsigned &&
        { [[ " ${release[*]} " != *" --uncommitted "* ]] || git diff --binary HEAD | git -C build/unsigned apply --index; } &&
        DEB_BUILD_OPTIONS=nocheck bash build/unsigned/tools/build-release.sh "${release[@]}"; then
        echo "run_all: the unsigned release built in $((SECONDS - started)) s"
        run_preset unsigned-release-checks
        ((${#failed_presets[@]} == 0))
    else
        echo "run_all: the unsigned release FAILED in $((SECONDS - started)) s; its checks were not run"
        exit 1
    fi
) </dev/null >build/unsigned.log 2>&1 &
unsigned=$!
set +m
trap 'kill -TERM -- "-$unsigned" 2>/dev/null; exit 130' INT
trap 'kill -TERM -- "-$unsigned" 2>/dev/null; exit 143' TERM
echo "run_all: the release"
started=$SECONDS
# The keys in the environment of the release's build alone.
if ( ((${#signing[@]} == 0)) || export "${signing[@]}"; bash tools/build-release.sh "${release[@]}"); then
    echo "run_all: the release built in $((SECONDS - started)) s"
    DELAY_RELEASE_GNUPGHOME=$release_gnupghome run_preset release-checks
else
    echo "run_all: the release FAILED in $((SECONDS - started)) s; its checks were not run"
    failed_presets+=(release)
fi
wait "$unsigned" || failed_presets+=(unsigned-release)
echo "run_all: the unsigned release, in build/unsigned"
cat build/unsigned.log

strict=()
[[ ${CI:-} == true ]] && strict=(--fail-on-skip)
# The presets' records, and those of the release's programs in its unpacked
# source; and the files that either release left out.
shopt -s nullglob
left_out=()
for list in build/dist-build/left-out build/unsigned/build/dist-build/left-out; do
    [[ ! -f $list ]] || left_out+=(--left-out "$list")
done
python3 tests/junit_summary.py "${strict[@]}" "${left_out[@]}" build/junit/*.xml build/dist-build/delay-*/build/junit/*.xml
tests_status=$?
((${#failed_presets[@]} == 0)) || echo "run_all: failed: ${failed_presets[*]}"
((${#failed_presets[@]} == 0 && tests_status == 0))
