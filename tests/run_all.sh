#!/usr/bin/env bash
# Runs every test: the native builds (debug, release, Clang, sanitizers) and
# the Windows builds (inspected, and run under Wine).
# Installs what a fresh machine lacks when run as root; otherwise says what is
# missing. With CI=true, a skipped test fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ clang libgtest-dev
    g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine64)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' || missing+=("$package")
done
if ((${#missing[@]})); then
    if ((EUID == 0)); then
        echo "run_all: installing ${missing[*]}"
        apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
    else
        echo "run_all: missing packages (not root, so not installed): ${missing[*]}"
    fi
fi

log=$(mktemp)
trap 'rm -f "$log"' EXIT
for preset in dev release clang sanitize windows-tests; do
    echo "run_all: workflow $preset"
    cmake --workflow --preset "$preset" 2>&1 | tee -a "$log"
done

skipped=$(grep -c '\*\*\*Skipped' "$log" || true)
echo "run_all: all workflows passed; $skipped test(s) skipped"
if [[ ${CI:-} == true ]] && ((skipped > 0)); then
    echo "run_all: skipped tests fail a CI run" >&2
    exit 1
fi
