#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a program of another architecture here under qemu-user, on the CPU
# model its platform names (- for qemu's default), with ROOT as its library
# prefix: the one command line of qemu that the trees' tests (CMake's
# CMAKE_CROSSCOMPILING_EMULATOR), the Debian packages' tests and the
# release checks run foreign code with. Where DELAY_LAUNCHER_RECORD names a
# file, it adds a line "QEMU CPU" to it first: the checks read there which
# CPU a build's tests ran on.
# Usage: tools/launcher.sh QEMU CPU ROOT PROGRAM [ARGUMENT...]
set -euo pipefail
if (($# < 4)); then
    echo "usage: $0 QEMU CPU ROOT PROGRAM [ARGUMENT...]" >&2
    exit 2
fi
qemu=$1 cpu=$2 root=$3
shift 3
[[ -z ${DELAY_LAUNCHER_RECORD:-} ]] || echo "$qemu $cpu" >>"$DELAY_LAUNCHER_RECORD"
options=(-L "$root")
[[ $cpu == - ]] || options+=(-cpu "$cpu")
exec "qemu-$qemu-static" "${options[@]}" "$@"
