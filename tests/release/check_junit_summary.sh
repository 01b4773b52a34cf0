#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# tests/junit_summary.py, the test command's closing lines, on JUnit files
# written as CTest writes them: a failure named and counted; each test
# skipped anywhere in one line, once, with the presets it was skipped in
# and its own reason (CTest's where it gave none); the files that the lists
# of --left-out name, those of one reason in one line; status 1 on a
# failure, and with --fail-on-skip on anything left out, 0 otherwise.
# Usage: check_junit_summary.sh CHECKOUT
set -euo pipefail
checkout=$(cd "$1" && pwd)
source "$(dirname "$0")/../../tools/lib/checks.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
command -v python3 >/dev/null || skip "python3 is missing (install python3)"

# junit FILE CASE...: a JUnit file of CASEs, NAME:passed, NAME:failed or
# NAME:skipped:OUTPUT (OUTPUT what the test printed).
junit() {
    local file=$1 entry name result output
    shift
    {
        echo '<?xml version="1.0" encoding="UTF-8"?>'
        echo "<testsuite name=\"${file##*/}\" tests=\"$#\">"
        for entry; do
            IFS=: read -r name result output <<<"$entry"
            echo "<testcase name=\"$name\" classname=\"$name\" time=\"0\" status=\"${result/skipped/notrun}\">"
            case $result in
            failed) echo '<failure message="Failed"/>' ;;
            skipped) echo '<skipped message="SKIP_RETURN_CODE=77"/>' ;;
            esac
            echo "<system-out>$output</system-out></testcase>"
        done
        echo '</testsuite>'
    } >"$work/$file.xml"
}
junit dev "one:passed" "two:skipped:a line&#10;skipped: no tool; install it" "three:skipped:"
junit clang "one:passed" "two:skipped:skipped: no tool; install it"
junit fuzz "four:failed"
junit ok "one:passed"
printf 'a.tar: no packer; install p\nb.msi: made from a.tar, which is left out\n' >"$work/signed"
printf 'a.tar: no packer; install p\nc.tar: no packer; install p\n' >"$work/unsigned"
skipped='run_all: 2 passed, 0 failed, 3 skipped
run_all: left out: two (dev, clang): no tool; install it
run_all: left out: three (dev): SKIP_RETURN_CODE=77'
lists='run_all: left out: a.tar, c.tar: no packer; install p
run_all: left out: b.msi: made from a.tar, which is left out'

# case | arguments | status | output
cases=(
    "skips outside CI|dev clang|0|$skipped"
    "skips in CI|--fail-on-skip dev clang|1|$skipped"
    "a failure|dev fuzz|1|failed: fuzz: four
run_all: 1 passed, 1 failed, 2 skipped
run_all: left out: two (dev): no tool; install it
run_all: left out: three (dev): SKIP_RETURN_CODE=77"
    "files left out outside CI|--left-out signed --left-out unsigned dev clang|0|$skipped
$lists"
    "files left out alone in CI|--fail-on-skip --left-out signed ok|1|run_all: 1 passed, 0 failed, 0 skipped
run_all: left out: a.tar: no packer; install p
run_all: left out: b.msi: made from a.tar, which is left out"
    "a skip alone in CI|--fail-on-skip clang|1|run_all: 1 passed, 0 failed, 1 skipped
run_all: left out: two (clang): no tool; install it"
    "nothing left out in CI|--fail-on-skip ok|0|run_all: 1 passed, 0 failed, 0 skipped"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r name arguments want_status want <<<"${entry%%$'\n'*}"
    [[ $entry != *$'\n'* ]] || want+=$'\n'${entry#*$'\n'}
    command=()
    for argument in $arguments; do
        case $argument in
        --*) command+=("$argument") ;;
        signed | unsigned) command+=("$work/$argument") ;;
        *) command+=("$work/$argument.xml") ;;
        esac
    done
    status=0
    output=$(cd "$work" && python3 "$checkout/tests/junit_summary.py" "${command[@]}") || status=$?
    if [[ $status != "$want_status" || $output != "$want" ]]; then
        fail "$name: status $status, output [$output]; expected status $want_status, output [$want]"
    else
        echo "$name: status $status, $(wc -l <<<"$output") lines"
    fi
done
end_check "the closing lines name each part left out once"
