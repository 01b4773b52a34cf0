#!/usr/bin/env bash
# Checks, through Wine's relay trace, the milliseconds that the Windows build
# hands to KERNEL32's Sleep: the same as the native build computes for the
# same argument, and what Windows' own command-line splitting gives for
# quoted command lines.
# Usage: relay_waits.sh WINE EXE PRINT_WAIT   (WINEPREFIX set by the caller)
set -euo pipefail
wine=$1 exe=$2 print_wait=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# Runs the given command under the relay trace until the first Sleep call,
# then ends it: a count like -1 would wait for weeks. Prints the decimal
# argument of that call, or nothing.
first_sleep() {
    local trace=$work/trace pid milliseconds=
    WINEDEBUG=+relay "$@" 2>"$trace" >/dev/null &
    pid=$!
    for _ in $(seq 300); do
        # Asked before reading, so that a process found ended has written
        # all of its trace.
        local running=true
        kill -0 "$pid" 2>/dev/null || running=false
        milliseconds=$(sed -n 's/.*Call KERNEL32\.Sleep(\([0-9a-f]*\)).*/\1/p' "$trace" | head -n 1)
        if [[ -n $milliseconds ]] || ! $running; then
            break
        fi
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    [[ -n $milliseconds ]] && echo $((16#$milliseconds))
}

check() {
    local what=$1 expected=$2 got=$3
    if [[ $got == "$expected" ]]; then
        echo "ok: $what -> Sleep($got)"
    else
        echo "FAIL: $what -> Sleep(${got:-no call}), expected Sleep($expected)"
        failures=$((failures + 1))
    fi
}

# Arguments handed over as they are: both builds must agree to the millisecond.
for argument in 0 1 5 abc "" -1 "  12x" +7 1.5 007 0x1F 4294967 4294968 \
    2147483647 -2147483648 4294967296 99999999999999999999; do
    check "argument [$argument]" "$("$print_wait" "$argument")" "$(first_sleep "$wine" "$exe" "$argument")"
done

# Raw command lines, split by the C runtime as on Windows: cmd runs a batch
# file and passes each line to the program exactly as written.
windows_path() { "$wine" winepath -w "$1" 2>/dev/null | tr -d '\r'; }
windows_exe=$(windows_path "$exe")
while IFS='|' read -r tail expected; do
    printf '@"%s" %s\r\n' "$windows_exe" "$tail" >"$work/run.bat"
    check "command line [delay $tail]" "$expected" "$(first_sleep "$wine" cmd /c "$(windows_path "$work/run.bat")")"
done <<'TABLE'
"3"|3000
"1"2|12000
" 4" 5|4000
"" 5|0
"2 3"|2000
TABLE

((failures == 0))
