# SPDX-License-Identifier: MIT
# Sourced by the Wine checks. Prints the Windows path of a file for Wine
# loader $wine, and stops the check where Wine gives none: an empty path
# would run cmd on nothing, and the check would fail far from its cause.
windows_path() {
    local path
    path=$("$wine" winepath -w "$1" </dev/null | tr -d '\r') && [[ -n $path ]] || {
        echo "FAIL: $wine winepath -w $1 gave no path" >&2
        exit 1
    }
    echo "$path"
}
