#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the program that each .deb installs as that architecture's code: under
# qemu-user where it is not this machine's. A small table: no argument, 0, a
# count that wraps around to no wait, and a real one-second wait.
# Usage: check_deb_program.sh DEB...
set -euo pipefail
(($#)) || { echo "usage: $0 DEB..." >&2; exit 2; }
[[ -n ${EPOCHREALTIME:-} ]] || { echo "skipped: bash $BASH_VERSION has no EPOCHREALTIME to time the waits"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# qemu's name for a Debian architecture.
qemu_for() {
    case $1 in
    amd64) echo qemu-x86_64-static ;;
    arm64) echo qemu-aarch64-static ;;
    armhf) echo qemu-arm-static ;;
    *) echo "qemu-$1-static" ;;
    esac
}

# Sets status, output (both streams) and ms, the time it took. A wait far
# longer than any in the table is cut short (status 124).
run() {
    local started=${EPOCHREALTIME//[!0-9]/}
    output=$(timeout 10 "${launcher[@]}" "$delay" "$@" 2>&1) && status=0 || status=$?
    ms=$(((${EPOCHREALTIME//[!0-9]/} - started) / 1000))
}

for deb in "$@"; do
    arch=$(dpkg-deb -f "$deb" Architecture)
    launcher=()
    if [[ $arch != "$(dpkg --print-architecture)" ]]; then
        qemu=$(qemu_for "$arch")
        command -v "$qemu" >/dev/null || { echo "skipped: $qemu is missing (install qemu-user-static)"; exit 77; }
        launcher=("$qemu")
    fi
    dpkg-deb -x "$deb" "$work/$arch"
    delay=$work/$arch/usr/bin/delay
    # arguments|status|output|at least ms|less than ms
    while IFS='|' read -r arguments want_status want_output least most; do
        read -ra args <<<"$arguments"
        run "${args[@]}"
        if [[ $status != "$want_status" || $output != "$want_output" ]] || ((ms < least || ms >= most)); then
            fail "$arch: delay $arguments: status $status, output [$output], $ms ms;" \
                "expected status $want_status, output [$want_output], $least to $most ms"
        else
            echo "$arch: delay $arguments: status $status, $ms ms"
        fi
    done <<'TABLE'
|1|usage: delay SECONDS|0|1000
0|0||0|1000
4294967296|0||0|1000
1|0||1000|3000
TABLE
done
((failures == 0))
