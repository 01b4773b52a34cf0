#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a Windows build of the program under Wine as scripts use it: a real
# wait, the usage case, a batch file run by cmd, and a batch file run with
# nobody at the keyboard.
# Usage: wine_runs.sh WINE EXE BATCH EXPECTED_OUTPUT   (WINEPREFIX set by the caller)
set -euo pipefail
source "$(dirname "$0")/../../tools/lib/checks.sh"
source "$(dirname "$0")/../../tools/lib/wine.sh"
wine=$1 exe=$2 batch=$3 expected=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# What wine_run says of the last run.
status=0 elapsed=0
# What starting Wine may add to a wait: seconds when it runs under qemu.
start_allowance=60

# A run without a wait tells what starting and ending the program costs
# here, so that the real wait is held to the wait and not to the allowance.
wine_run status elapsed "$work" "$wine" "$exe" 0
start_ms=$elapsed
((status == 0 && start_ms < start_allowance * 1000)) || fail "delay 0: status $status after $start_ms ms"
wine_run status elapsed "$work" "$wine" "$exe" 2
[[ $status == 0 && ! -s $work/out && ! -s $work/err ]] ||
    fail "delay 2: status $status, output [$(cat "$work/out" "$work/err")]"
# Starting varies from run to run, the more so under qemu: 10 s of margin.
((elapsed >= 2000 && elapsed < start_ms + 2000 + 10000)) ||
    fail "delay 2 returned after $elapsed ms (delay 0 after $start_ms ms)"

# The C runtime's text mode ends the line with CR LF.
wine_run status elapsed "$work" "$wine" "$exe"
[[ $status == 1 && ! -s $work/out ]] || fail "delay: status $status, output [$(cat "$work/out")]"
cmp "$work/err" <(printf 'usage: delay SECONDS\r\n') || fail "delay: standard error [$(od -c "$work/err")]"

windows_batch=$(wine_windows_path "$wine" "$batch")
windows_exe=$(wine_windows_path "$wine" "$exe")
wine_run status elapsed "$work" "$wine" cmd /c "$windows_batch" "$windows_exe"
((status == 0 && elapsed >= 1000)) || fail "$batch: status $status after $elapsed ms"
if ! cmp -s "$work/out" <(sed 's/\r*$/\r/' "$expected"); then
    fail "$batch printed other lines than $expected:"
    diff <(tr -d '\r' <"$expected") <(tr -d '\r' <"$work/out") || true
fi

# Where nobody is at the keyboard (services, scheduled tasks, CI jobs, other
# programs), Windows' own timeout ends at once: "Input redirection is not
# supported". delay reads no input. unattended.bat calls delay 2 and prints
# the status it left: with the batch file's input from nul, from a pipe with
# a key waiting in it, and with delay started by start /b. Each row starts
# four Wine programs at most (start, cmd, delay and a second start), each
# allowed twice what delay 0 took: the other check may run beside this one.
typed() { { trap '' PIPE; printf 'y\r\n'; } 2>/dev/null | "$@"; }
unattended=$(wine_windows_path "$wine" "$(dirname "$0")/unattended.bat")
waits=''
while IFS='|' read -r how input tail; do
    wine_run status elapsed "$work" ${input:+"$input"} "$wine" cmd /c "$unattended $windows_exe$tail"
    waits+="${waits:+, }$elapsed ms $how"
    [[ $status == 0 && $(cat "$work/out") == $'waited: 0\r' && ! -s $work/err ]] ||
        fail "unattended.bat, $how: status $status, output [$(cat "$work/out" "$work/err")]"
    ((elapsed >= 2000 && elapsed < 8 * start_ms + 2000 + 10000)) ||
        fail "unattended.bat, $how: returned after $elapsed ms (delay 0 after $start_ms ms)"
done <<'TABLE'
input from nul|| < nul
input from a pipe|typed|
started by start /b|| start
TABLE

((failures == 0)) && echo "ran $exe under $wine: a wait, the usage case, $batch and unattended.bat" \
    "(delay 0 after $start_ms ms; unattended.bat after $waits)"
