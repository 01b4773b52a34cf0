# SPDX-License-Identifier: MIT
# Sourced by the release checks: the shared helpers (tools/common.sh), a
# work folder that goes when the check ends, and the short table that every
# program handed out passes.
# shellcheck shell=bash
# shellcheck source=../../tools/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../tools/common.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# What a check could not run, and why: it goes on with the rest, so that a
# failure elsewhere is not hidden behind a skip.
not_run=()
# end_check MESSAGE: exits 1 after a failure; then 77, saying why, where a
# part could not run; otherwise prints MESSAGE.
end_check() {
    ((failures == 0)) || exit 1
    ((${#not_run[@]} == 0)) || skip "${not_run[*]}"
    echo "$1"
}

# check_program NAME COMMAND...: runs the program that COMMAND starts (a
# launcher and its options, then the program) with no argument, 0, a count
# whose thousandfold wraps to 704 ms, and 1, and checks status, output and
# the wait: never shorter than asked, and not far longer.
check_program() {
    local name=$1 arguments want_status want_output least most started ms output status
    shift
    while IFS='|' read -r arguments want_status want_output least most; do
        started=${EPOCHREALTIME//[!0-9]/}
        # shellcheck disable=SC2086 # no argument, or one
        output=$(timeout 20 "$@" $arguments 2>&1) && status=0 || status=$?
        ms=$(((${EPOCHREALTIME//[!0-9]/} - started) / 1000))
        if [[ $status != "$want_status" || $output != "$want_output" ]] || ((ms < least || ms >= most)); then
            fail "$name: delay $arguments: status $status, output [$output], $ms ms;" \
                "expected status $want_status, output [$want_output], $least to $most ms"
        else
            echo "$name: delay $arguments: status $status, $ms ms"
        fi
    done <<'TABLE'
|1|usage: delay SECONDS|0|10000
0|0||0|10000
4294968|0||704|10000
1|0||1000|10000
TABLE
}
