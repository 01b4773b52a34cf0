#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks, through Wine's relay trace, the milliseconds that a Windows build
# hands to KERNEL32's Sleep: the same as the native build computes for the
# same argument, and what Windows' own command-line splitting gives for
# quoted command lines.
# Usage: relay_waits.sh WINE EXE PRINT_WAIT [ARGUMENT...]
# Without arguments it checks a full table of them. WINEPREFIX is set by the
# caller.
set -euo pipefail
wine=$1 exe=$2 print_wait=$3
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
# Under qemu a 32-bit Wine takes seconds to start, and cmd starts two programs.
patience_seconds=90

# Where the program's own code lies once loaded: its image base and size,
# read from the PE header.
pe_field() { od -An -t "u$2" -j "$1" -N "$2" "$exe" | tr -d ' '; }
pe=$(pe_field 60 4)
if (($(pe_field $((pe + 24)) 2) == 0x20b)); then
    image_base=$(pe_field $((pe + 48)) 8) # PE32+
else
    image_base=$(pe_field $((pe + 52)) 4)
fi
image_end=$((image_base + $(pe_field $((pe + 80)) 4)))
in_image() { ((16#$1 >= image_base && 16#$1 < image_end)); }

# Prints the decimal argument of the program's first own Sleep call in a
# trace, or nothing. Wine's own processes call Sleep too, some from images at
# the same base, so only calls from the program's thread count: the thread
# that loaded delay.exe, or whose __getmainargs call came from its image.
# Either line identifies it, so one line torn by another writer does not.
program_sleep() {
    local line thread
    local -A program_threads=()
    while IFS= read -r line; do
        if [[ $line =~ ^([0-9a-f]+):trace:loaddll:.*\\delay\.exe\"\ at\  ]]; then
            program_threads[${BASH_REMATCH[1]}]=1
        elif [[ $line =~ ^([0-9a-f]+):Call\ msvcrt\.__getmainargs\(.*\ ret=([0-9a-f]+)$ ]]; then
            thread=${BASH_REMATCH[1]}
            in_image "${BASH_REMATCH[2]}" && program_threads[$thread]=1
        elif [[ $line =~ ^([0-9a-f]+):Call\ KERNEL32\.Sleep\(([0-9a-f]+)\)\ ret=([0-9a-f]+)$ ]]; then
            local milliseconds=${BASH_REMATCH[2]} return_address=${BASH_REMATCH[3]}
            if [[ -n ${program_threads[${BASH_REMATCH[1]}]:-} ]] && in_image "$return_address"; then
                echo $((16#$milliseconds))
                return
            fi
        fi
    done <"$1"
}

# Runs the given command under the relay trace until the program's first
# Sleep call, then ends it: a count like -1 would wait for weeks. A program
# started by cmd outlives the end of cmd and goes on writing its trace, so
# every run traces to a file of its own.
first_sleep() {
    local trace pid milliseconds=
    trace=$(mktemp "$work/trace.XXXXXX")
    WINEDEBUG=+relay,+loaddll "$@" 2>"$trace" >/dev/null &
    pid=$!
    for _ in $(seq $((patience_seconds * 5))); do
        # Asked before reading, so that a process found ended has written
        # all of its trace.
        local running=true
        kill -0 "$pid" 2>/dev/null || running=false
        milliseconds=$(program_sleep "$trace")
        if [[ -n $milliseconds ]] || ! $running; then
            break
        fi
        sleep 0.2
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    # A check that failed shows the program's lines and any Sleep call.
    [[ -n $milliseconds ]] || grep -E 'loaddll.*delay\.exe|__getmainargs|KERNEL32\.Sleep|^wine' "$trace" | head -n 20 >&2
    echo "$milliseconds"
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
if (($# == 0)); then
    set -- 0 1 5 abc "" -1 "  12x" +7 1.5 007 0x1F 4294967 4294968 \
        2147483647 -2147483648 4294967296 99999999999999999999 $'\xc2\xa042' $'7\xc3\xa9'
fi
for argument in "$@"; do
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
