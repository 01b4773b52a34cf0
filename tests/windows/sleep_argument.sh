#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks, through Wine's relay trace, the milliseconds that a Windows build
# hands to KERNEL32's Sleep: for arguments handed over as they are, and for
# quoted command lines as Windows' own command-line splitting gives them.
# Usage: sleep_argument.sh WINE EXE [ARGUMENT...]
# Without arguments it checks every argument of the table below; given some,
# those. WINEPREFIX is set by the caller.
set -euo pipefail
source "$(dirname "$0")/../../tools/lib/checks.sh"
source "$(dirname "$0")/../../tools/lib/wine.sh"
wine=$1 exe=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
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
# Sleep call, then ends it: a count like -1 would wait for weeks. Wine runs
# cmd apart from the process started here (start.exe, which waits for it),
# so ending that leaves cmd and the program it started waiting out their
# time and writing their trace: every run traces to a file of its own.
# Where Wine lost its start-up (tools/lib/wine.sh) before any delay.exe was loaded,
# it runs the command again, saying so; never after a wrong wait.
first_sleep() {
    wine_retried "$work/last-trace" traced_sleep "$@"
    # A check that failed keeps its trace, and shows the program's lines,
    # every process's first lines and the end.
    if [[ -n $ended ]]; then
        local kept
        kept=relay-$(basename "$trace").log
        cp "$trace" "$kept"
        {
            echo "--- $* $ended; its trace, $(wc -l <"$trace") lines, is kept in $PWD/$kept:"
            grep -E 'loaddll.*\.exe"|__getmainargs|KERNEL32\.Sleep|(^|:)err:|^wine' "$trace" | head -n 40
            echo "--- its last lines:"
            tail -n 20 "$trace"
            echo "---"
        } >&2
    fi
    echo "$milliseconds"
}

# One try of first_sleep: sets milliseconds, or ended to how the run ended
# without a Sleep call, and trace to its trace, which work/last-trace names.
traced_sleep() {
    local pid started=$SECONDS running
    milliseconds='' ended=''
    trace=$(mktemp "$work/trace.XXXXXX")
    ln -sf "$trace" "$work/last-trace"
    WINEDEBUG=+relay,+loaddll "$@" 2>"$trace" >/dev/null &
    pid=$!
    for _ in $(seq $((patience_seconds * 5))); do
        # Asked before reading, so that a process found ended has written
        # all of its trace.
        running=true
        kill -0 "$pid" 2>/dev/null || running=false
        milliseconds=$(program_sleep "$trace")
        if [[ -n $milliseconds ]] || ! $running; then
            break
        fi
        sleep 0.2
    done
    if [[ -z $milliseconds ]]; then
        if $running; then
            ended="still running after $((SECONDS - started)) s"
        else
            wait "$pid" && ended="status 0" || ended="status $?"
            ended="ended with $ended after $((SECONDS - started)) s"
        fi
    fi
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

check() {
    local what=$1 expected=$2 got=$3
    if [[ $got == "$expected" ]]; then
        echo "ok: $what -> Sleep($got)"
    else
        fail "$what -> Sleep(${got:-no call}), expected Sleep($expected)"
    fi
}

# Arguments handed over as they are, each with its wait: the count's
# thousandfold, kept to its low 32 bits.
waits=(
    0 0
    1 1000
    5 5000
    abc 0
    "" 0
    -1 4294966296
    "  12x" 12000
    +7 7000
    1.5 1000
    007 7000
    0x1F 0
    4294967 4294967000
    4294968 704
    2147483647 4294966296
    -2147483648 0
    4294967296 0
    99999999999999999999 4135582744
    $'\xc2\xa042' 0 # a no-break space in UTF-8 is not white space
    $'7\xc3\xa9' 7000
)
expected_wait() {
    local i
    for ((i = 0; i < ${#waits[@]}; i += 2)); do
        [[ ${waits[i]} == "$1" ]] && { echo "${waits[i + 1]}"; return; }
    done
    echo "sleep_argument: no wait listed for [$1]" >&2
    exit 2
}
# Wine traces only the calls that the check reads: a trace of every call
# the start-up makes doubles what each run costs.
relay_only() {
    WINEDEBUG=-all,err+virtual "$wine" reg add 'HKCU\Software\Wine\Debug' /v RelayInclude /t REG_SZ \
        /d 'KERNEL32.Sleep;msvcrt.__getmainargs' /f </dev/null >/dev/null 2>"$work/reg.log"
}
wine_retried "$work/reg.log" relay_only || { cat "$work/reg.log"; fail "Wine's relay trace cannot be limited"; }

if (($# == 0)); then
    for ((i = 0; i < ${#waits[@]}; i += 2)); do
        set -- "$@" "${waits[i]}"
    done
fi
for argument in "$@"; do
    check "argument [$argument]" "$(expected_wait "$argument")" "$(first_sleep "$wine" "$exe" "$argument")"
done

# Raw command lines, split by the C runtime as on Windows: cmd runs a batch
# file and passes each line to the program exactly as written. Each line has
# a file of its own: a cmd left running reads on in its file once its
# program returns.
windows_exe=$(wine_windows_path "$wine" "$exe")
windows_work=$(wine_windows_path "$wine" "$work")
row=0
while IFS='|' read -r tail expected; do
    row=$((row + 1))
    printf '@"%s" %s\r\n' "$windows_exe" "$tail" >"$work/run$row.bat"
    check "command line [delay $tail]" "$expected" "$(first_sleep "$wine" cmd /c "$windows_work\\run$row.bat")"
done <<'TABLE'
"3"|3000
"1"2|12000
" 4" 5|4000
"" 5|0
"2 3"|2000
TABLE

((failures == 0))
