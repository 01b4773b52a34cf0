#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs every test: the native builds (debug with static analysis, release,
# Debian's, Clang, sanitizers, the nanosleep wait, the release program
# without GoogleTest and with a linker that refuses GNU ld's options), the
# Windows builds (the i686 one under 32-bit Wine, the x86-64 one under 64-bit
# Wine), a minute of fuzzing, the packages as they are handed out, the source
# archive built on its own, a release verified by tools/verify-release.sh,
# every artefact built twice and compared (by an ordinary user after a new
# commit, and by reprotest), and configure where git cannot give the time
# stamp.
# Installs what a fresh machine lacks when run as root; otherwise says what is
# missing. With CI=true, a skipped test fails the run.
set -uo pipefail
cd "$(dirname "$0")/.."

# What the tests use, each for a reason; recommendations are not installed,
# so nothing else arrives (udev among them, which would change device modes).
packages=(
    cmake ninja-build g++ libgtest-dev            # the builds and their tests
    clang libclang-rt-14-dev                      # the Clang build, the fuzzer
    clang-tidy cppcheck clang-format              # static analysis
    groff-base                                    # the manual page renders cleanly
    dpkg-dev lintian devscripts                   # the .deb: shlibdeps, lintian, hardening-check
    git zip unzip xz-utils                        # the source archive and the .zip
    g++-mingw-w64-i686 g++-mingw-w64-x86-64       # the Windows builds
    wine wine64 wine32:i386                       # run them (wine: wineserver and the loaders)
    qemu-user-static                              # 32-bit Wine where the kernel runs no 32-bit code
    reprotest disorderfs faketime sudo            # reprotest and its variations
    locales-all                                   # the other locales that builds are compared in
    diffoscope-minimal                            # why two builds differ, where they do
)
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' || missing+=("$package")
done
if ((${#missing[@]})); then
    if ((EUID == 0)); then
        echo "run_all: installing ${missing[*]}"
        { dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386; } &&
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

log=$(mktemp)
step_log=$(mktemp)
trap 'rm -f "$log" "$step_log"' EXIT
passed=0
failed=0
# Runs one step and counts its tests from CTest's summary; a step without
# one (a script, a build that failed) counts as one test, skipped when it
# exits with 77.
step() {
    echo "run_all: $*"
    "$@" 2>&1 | tee "$step_log"
    local status=${PIPESTATUS[0]}
    local summary
    summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$step_log" | tail -n 1)
    if [[ -n $summary ]]; then
        local total failures skips
        total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
        failures=$(sed -E 's/.*passed, ([0-9]+) tests failed.*/\1/' <<<"$summary")
        skips=$(grep -c '\*\*\*Skipped' "$step_log")
        passed=$((passed + total - failures - skips))
        failed=$((failed + failures))
        # A step that failed after its tests passed (packing, say) is one more.
        ((status == 0 || failures > 0)) || failed=$((failed + 1))
    elif ((status == 77)); then
        echo "***Skipped: $*" >>"$step_log"
    elif ((status == 0)); then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
    fi
    cat "$step_log" >>"$log"
    ((status == 0 || status == 77)) || echo "run_all: FAILED: $*"
}

version=$(sed -n 's/^ *VERSION \([0-9.]*\)$/\1/p' CMakeLists.txt)
for preset in dev release clang sanitize nanosleep deb windows-zip source windows-tests fuzz; do
    step cmake --workflow --preset "$preset"
done
step bash tests/check_build_without_googletest.sh .
step bash tests/check_link_options.sh .
step bash tests/check_packages.sh build/packages i686-w64-mingw32-objdump "$version" \
    "build/windows-tests/tests/windows/i686/delay-$version-win32.zip" build/deb/tests/delay_process_test
step bash tests/check_source_archive.sh "build/packages/delay-$version.tar.xz" .
step bash tests/check_verify_release.sh build/packages
step bash tests/check_reproducible.sh .
step bash tests/check_reprotest.sh .
step bash tests/check_time_stamp_source.sh .

skipped=$(grep -c '\*\*\*Skipped' "$log")
if [[ ${CI:-} == true ]] && ((skipped > 0)); then
    echo "run_all: with CI=true a skipped test fails the run:"
    grep '\*\*\*Skipped' "$log"
fi
echo "run_all: $passed passed, $failed failed, $skipped skipped"
((failed == 0)) && ! [[ ${CI:-} == true && $skipped -gt 0 ]]
