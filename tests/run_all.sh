#!/usr/bin/env bash
# Runs every test: the native builds (debug with static analysis, release,
# Clang, sanitizers), the Windows builds (inspected, and run under Wine), a
# minute of fuzzing, and the .deb and .zip packages.
# Installs what a fresh machine lacks when run as root; otherwise says what is
# missing. With CI=true, a skipped test fails the run.
set -uo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev
    clang-tidy cppcheck clang-format groff-base dpkg-dev
    g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine64)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' || missing+=("$package")
done
if ((${#missing[@]})); then
    if ((EUID == 0)); then
        echo "run_all: installing ${missing[*]}"
        apt-get update -qq &&
            DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null ||
            echo "run_all: could not install ${missing[*]}; tests that need them will be skipped"
    else
        echo "run_all: missing packages (not root, so not installed): ${missing[*]}"
    fi
fi

log=$(mktemp)
step_log=$(mktemp)
trap 'rm -f "$log" "$step_log"' EXIT
passed=0
failed=0
# Runs one step and counts its tests from CTest's summary; a step without
# one (packaging, the package check, a build that failed) counts as one test.
step() {
    echo "run_all: $*"
    "$@" 2>&1 | tee "$step_log"
    local status=${PIPESTATUS[0]}
    cat "$step_log" >>"$log"
    local summary
    summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$step_log" | tail -n 1)
    if [[ -n $summary ]]; then
        local total failures skips
        total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
        failures=$(sed -E 's/.*passed, ([0-9]+) tests failed.*/\1/' <<<"$summary")
        skips=$(grep -c '\*\*\*Skipped' "$step_log")
        passed=$((passed + total - failures - skips))
        failed=$((failed + failures))
    elif ((status == 0)); then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
    fi
    ((status == 0)) || echo "run_all: FAILED: $*"
}

for preset in dev release clang sanitize windows-tests fuzz deb windows-zip; do
    step cmake --workflow --preset "$preset"
done
step bash tests/check_packages.sh build/release/delay_*_amd64.deb \
    build/windows-i686/delay-*-win32.zip i686-w64-mingw32-objdump \
    "$(sed -n 's/^ *VERSION \([0-9.]*\)$/\1/p' CMakeLists.txt)"

skipped=$(grep -c '\*\*\*Skipped' "$log")
if [[ ${CI:-} == true ]] && ((skipped > 0)); then
    echo "run_all: with CI=true a skipped test fails the run:"
    grep '\*\*\*Skipped' "$log"
fi
echo "run_all: $passed passed, $failed failed, $skipped skipped"
((failed == 0)) && ! [[ ${CI:-} == true && $skipped -gt 0 ]]
