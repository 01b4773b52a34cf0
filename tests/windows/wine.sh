# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by the Wine checks: the shared helpers (tools/common.sh), the
# Windows path of a file, and Wine's lost start-up told apart.
# shellcheck source=../../tools/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../tools/common.sh"

# Prints the Windows path of a file for Wine loader $wine, and stops the
# check where Wine gives none: an empty path would run cmd on nothing, and
# the check would fail far from its cause.
windows_path() {
    local path
    # shellcheck disable=SC2154 # wine is the sourcing check's Wine loader
    if ! path=$("$wine" winepath -w "$1" </dev/null | tr -d '\r') || [[ -z $path ]]; then
        echo "FAIL: $wine winepath -w $1 gave no path" >&2
        exit 1
    fi
    echo "$path"
}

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

# Whether the output of a Wine run, in file $1, shows that failure.
wine_lost_start() {
    grep -q 'err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data' "$1"
}

# windows_path (above) for file $1, with Wine's winepath run again
# where Wine lost its start-up.
wine_windows_path() {
    local try errors
    errors=$(mktemp)
    for ((try = 1; ; try++)); do
        if (WINEDEBUG=-all,err+virtual windows_path "$1") 2>"$errors"; then
            rm "$errors"
            return
        fi
        if ((try == wine_start_tries)) || ! wine_lost_start "$errors"; then
            cat "$errors" >&2
            rm "$errors"
            exit 1
        fi
        echo "note: Wine lost its start-up, try $try of $wine_start_tries; again: winepath -w $1" >&2
    done
}
