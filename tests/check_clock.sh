#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A static program takes no preloaded library, so its wall clock cannot be
# made to run fast for it alone, as delay_process_test does to a dynamic
# one. What it waits on is shown instead, as strace sees its system calls
# in delay 1: every clock it sleeps on is the monotonic one, toward an
# absolute deadline, and it reads no wall clock through a system call.
# Usage: check_clock.sh DELAY
set -euo pipefail
delay=$1
source "$(dirname "$0")/../tools/lib/checks.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
command -v strace >/dev/null || skip "strace is missing (install strace)"

strace -f -qq -e trace=clock_nanosleep,clock_gettime,nanosleep,gettimeofday,time -o "$work/calls" "$delay" 1 ||
    fail "delay 1 under strace: status $?"
sed 's/^/  /' "$work/calls"
grep -q '^[0-9]* *clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, ' "$work/calls" ||
    fail "delay 1 does not sleep on the monotonic clock toward an absolute deadline"
! grep -v '^[0-9]* *clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, \|^[0-9]* *clock_gettime(CLOCK_MONOTONIC, ' \
    "$work/calls" || fail "delay 1 sleeps on, or reads, another clock"
((failures == 0)) && echo "delay 1 sleeps on the monotonic clock alone, toward an absolute deadline"
