#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs every test: each workflow preset below configures, builds, and runs its
# tests with CTest (CONTRIBUTING.md says what each one holds). Run as root, it
# first installs what a fresh machine lacks and lets 32-bit Wine start;
# otherwise it says what is missing. With CI=true a skipped test fails the run.
# Without -e: a preset that fails must not stop the others, and every
# status is read where it arises.
set -uo pipefail
cd "$(dirname "$0")/.." || exit

# What the tests use, each for a reason; recommendations are not installed,
# so nothing else arrives (udev among them, which would change device modes).
packages=(
    cmake ninja-build g++ libgtest-dev            # the builds and their tests
    clang libclang-rt-14-dev                      # the Clang build, the fuzzer
    clang-tidy cppcheck clang-format shellcheck   # static analysis
    groff-base                                    # the manual page renders cleanly
    dpkg-dev debhelper lintian devscripts         # the .debs: dpkg-buildpackage, dh, lintian, hardening-check
    crossbuild-essential-arm64 crossbuild-essential-armhf crossbuild-essential-i386 # their cross builds,
    g++-s390x-linux-gnu                           # and the static programs'
    libc6-dev:arm64 libc6-dev:armhf libc6-dev:i386 # dpkg-shlibdeps reads the host's libc
    libgtest-dev:arm64 libgtest-dev:armhf libgtest-dev:i386 # their tests, built during the build
    libstdc++6:arm64 libstdc++6:armhf libstdc++6:i386 # which qemu runs with the host's libraries
    git zip unzip xz-utils                        # the source archive and the other archives
    binutils file                                 # what the programs handed out are
    g++-mingw-w64-i686-win32 g++-mingw-w64-x86-64-win32 # the Windows programs
    googletest                                    # built from its source for the static programs' tests
    wine wine64 wine32:i386                       # run them (wine: wineserver and the loaders)
    qemu-user-static                              # foreign code; 32-bit Wine where the kernel runs no 32-bit code
    reprotest disorderfs faketime sudo            # reprotest and its variations
    locales-all                                   # the other locales that builds are compared in
    diffoscope-minimal                            # why two builds differ, where they do
    python3                                       # reads CTest's record of the tests
    tzdata                                        # the other time zone that builds are compared in
)
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' || missing+=("$package")
done
if ((${#missing[@]})); then
    if ((EUID == 0)); then
        echo "run_all: installing ${missing[*]}"
        # i386 for 32-bit Wine, all three for the .debs' cross builds.
        for architecture in i386 arm64 armhf; do
            dpkg --print-foreign-architectures | grep -x "$architecture" >/dev/null ||
                dpkg --add-architecture "$architecture"
        done
        apt-get update -qq &&
            DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null ||
            echo "run_all: could not install ${missing[*]}; tests that need them will be skipped"
    else
        echo "run_all: missing packages (not root, so not installed): ${missing[*]}"
    fi
fi
if ((EUID == 0)); then
    bash tests/windows/enable_wine32.sh
fi

# release-checks builds the release, and with it the trees of the programs
# handed out (release, linux-*, windows-*), testing each as it builds.
presets=(dev clang sanitize nanosleep fuzz release-checks)
# Each test preset writes CTest's record of its tests here.
rm -rf build/junit
failed_presets=()
for preset in "${presets[@]}"; do
    echo "run_all: $preset"
    started=$SECONDS
    if cmake --workflow --preset "$preset"; then
        echo "run_all: $preset passed in $((SECONDS - started)) s"
    else
        echo "run_all: $preset FAILED in $((SECONDS - started)) s"
        failed_presets+=("$preset")
    fi
done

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
