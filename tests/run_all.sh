#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs every test: each workflow preset below configures, builds, and runs its
# tests with CTest (CONTRIBUTING.md says what each one holds). Run as root, it
# installs what a fresh machine lacks and lets 32-bit Wine start; otherwise
# it says what is missing. With CI=true a skipped test fails the run.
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
    dpkg-dev                                      # dpkg-architecture, for what each platform needs
)
# then what the release checks alone need, installed while those builds run,
# and with them what builds and runs each platform of the table
# (platform_packages, below).
release_packages=(
    debhelper lintian devscripts                  # the .debs: dh, lintian, hardening-check (dpkg-dev above)
    zip unzip xz-utils                            # the source archive and the other archives
    binutils file                                 # what the programs handed out are
    qemu-user-static                              # foreign code; 32-bit Wine where the kernel runs no 32-bit code
    reprotest disorderfs sudo                     # reprotest and its variations (faketime above)
    diffoscope-minimal                            # why two builds differ, where they do
    tzdata                                        # the other time zone that builds are compared in
    locales                                       # localedef, for the locale they are compared in
)
# The locale that reprotest varies to, generated alone: locales-all would
# unpack every other locale too.
reprotest_locale=et_EE

# shellcheck source=SCRIPTDIR/../tools/common.sh
source tools/common.sh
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
# What builds and tests each platform of tools/platforms.txt here, and the
# architectures that dpkg must know for it: for a static Linux
# program its compiler (the native one where it runs here), and GoogleTest's
# source where no .deb brings the target's libgtest-dev; for a .deb its
# cross toolchain and the target's C library (dpkg-shlibdeps reads it),
# GoogleTest and C++ runtime (which qemu runs with the target's libraries);
# for a Windows program MinGW-w64 and Wine of its word size; for its
# Windows Installer package msitools.
platform_packages=()
rows=$(platforms name debian triplet)
while read -r name debian triplet; do
    bits=$(dpkg-architecture -a "$debian" -qDEB_HOST_ARCH_BITS 2>/dev/null)
    case $name in
    linux-*)
        [[ $debian == "$native" ]] || platform_packages+=("g++-$triplet")
        [[ -n $(platforms "name=deb-$debian" name) ]] || platform_packages+=(googletest)
        ;;
    deb-*)
        [[ $debian == "$native" ]] && continue
        platform_packages+=("crossbuild-essential-$debian" "libc6-dev:$debian" "libgtest-dev:$debian" "libstdc++6:$debian")
        foreign_architectures+=("$debian")
        ;;
    windows-*)
        platform_packages+=("g++-mingw-w64-${triplet%%-*}-win32" "wine$bits:$debian" wine)
        [[ $debian == "$native" ]] || foreign_architectures+=("$debian")
        ;;
    msi-*) platform_packages+=(wixl msitools) ;;
    esac
done <<<"$rows"
release_packages+=("${platform_packages[@]//_/-}")

# Unpacking the release's packages takes minutes, mostly on one processor:
# the other builds the native presets meanwhile. dpkg replaces each file by
# renaming a whole new copy over it, so a build beside it reads a file
# either as it was or as it is after (libc6-dev's point releases among them).
install_packages "${release_packages[@]}" &
installing=$!

# Each test preset writes CTest's record of its tests here.
rm -rf build/junit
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
if ((EUID == 0)); then
    bash tests/windows/enable_wine32.sh
    locale -a | grep -qx "$reprotest_locale.utf8" || localedef -i "$reprotest_locale" -c -f UTF-8 "$reprotest_locale.UTF-8"
fi
# The release, and with it the trees of the programs handed out (linux-*,
# windows-*), each tested as it builds; then its checks.
run_preset release-checks

# CTest exits 0 on skipped tests and has no switch to fail on them: its
# record says which were skipped.
strict=()
[[ ${CI:-} == true ]] && strict=(--fail-on-skip)
# The release's trees write theirs in its unpacked source.
shopt -s nullglob
python3 tests/junit_summary.py "${strict[@]}" build/junit/*.xml build/dist-build/delay-*/build/junit/*.xml
tests_status=$?
((${#failed_presets[@]} == 0)) || echo "run_all: failed presets: ${failed_presets[*]}"
((${#failed_presets[@]} == 0 && tests_status == 0))
