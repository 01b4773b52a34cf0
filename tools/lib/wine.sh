# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# For the Wine checks: Wine's lost start-up told apart and tried again, a
# timed Wine run, and the Windows path of a file.

# Now and then 64-bit Wine ends with status 1
# before it loads the program, having printed
#   err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data: c0000018
# Wine as Debian builds it has no preloader, so it reserves the address of
# Windows' shared user data, 0x7ffe0000, only once the C library has set up
# its heap; the loader lies at 0x7d000000, and recent x86-64 Linux kernels
# start that heap anywhere in the 1 GiB above it, where older ones kept to
# the 32 MiB above. About one start in 8,000 finds its heap, 132 KiB by
# then, on the address. The program was never run, so a check may run it
# again: wine_start_tries times in all. 32-bit Wine under qemu has a heap
# that does not move.
wine_start_tries=3

# Whether the output of a Wine run, in file $1, shows that failure, and that
# no delay.exe was loaded before it (where the trace shows loading).
wine_lost_start() {
    grep -q 'err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data' "$1" &&
        ! grep -q 'trace:loaddll:.*\\delay\.exe"' "$1"
}

# wine_retried LOG COMMAND...: runs COMMAND, in this shell, which writes the
# messages of the Wine it starts to file LOG; runs it again where Wine lost
# its start-up, saying so on standard error, wine_start_tries times in all.
# Returns COMMAND's status.
wine_retried() {
    # Names of their own: COMMAND sets the caller's variables.
    local retried_log=$1 retried_try retried_status
    shift
    for ((retried_try = 1; ; retried_try++)); do
        retried_status=0
        "$@" || retried_status=$?
        if ((retried_try == wine_start_tries)) || ! wine_lost_start "$retried_log"; then
            return "$retried_status"
        fi
        echo "note: Wine lost its start-up before delay.exe was loaded," \
            "try $retried_try of $wine_start_tries; again: ${*:2}" >&2
    done
}

# wine_run STATUS ELAPSED FOLDER COMMAND...: runs a command that starts
# Wine, with its output in the files FOLDER/out and FOLDER/err (Wine's
# helpers may hold a pipe open), and sets the variables STATUS to its status
# and ELAPSED to its time, in milliseconds. Of Wine's own messages only
# those of its memory set-up are shown: where they tell that Wine lost its
# start-up, the command runs again.
wine_run() {
    # The names, for wine_run_once: the command that a retry names is the
    # folder and Wine's.
    local run_names=("$1" "$2")
    wine_retried "$3/err" wine_run_once "${@:3}"
}
# shellcheck disable=SC2034 # the caller's, by their names
wine_run_once() {
    local -n run_status=${run_names[0]} run_elapsed=${run_names[1]}
    local folder=$1 started
    shift
    started=$(date +%s%N)
    WINEDEBUG=-all,err+virtual "$@" </dev/null >"$folder/out" 2>"$folder/err" && run_status=0 || run_status=$?
    run_elapsed=$((($(date +%s%N) - started) / 1000000))
}

# wine_windows_path WINE FILE: prints the Windows path of FILE for Wine
# loader WINE, and stops the check where Wine gives none: an empty path
# would run cmd on nothing, and the check would fail far from its cause.
wine_windows_path() {
    local errors
    errors=$(mktemp)
    if ! wine_retried "$errors" windows_path "$1" "$2" "$errors"; then
        cat "$errors" >&2
        rm "$errors"
        echo "FAIL: $1 winepath -w $2 gave no path" >&2
        exit 1
    fi
    rm "$errors"
}
windows_path() {
    local path
    path=$(WINEDEBUG=-all,err+virtual "$1" winepath -w "$2" </dev/null 2>"$3" | tr -d '\r') && [[ -n $path ]] &&
        echo "$path"
}
