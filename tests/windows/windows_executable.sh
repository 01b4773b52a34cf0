#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks that a Windows executable is a small, self-contained 32-bit x86
# console program whose only DLLs are KERNEL32 and msvcrt, which imports
# exactly the functions listed in IMPORTS (Sleep among them), and which names
# its version.
# Usage: windows_executable.sh OBJDUMP EXE MAX_BYTES VERSION IMPORTS
set -euo pipefail
objdump=$1 exe=$2 max_bytes=$3 version=$4 pinned_imports=$5
source "$(dirname "$0")/../../tools/lib/checks.sh"
headers=$("$objdump" -p "$exe")

grep -q 'file format pei-i386' <<<"$headers" || fail "not a PE32 file for i386"
grep -q '^Magic[[:space:]]*010b' <<<"$headers" || fail "no PE32 optional header"
grep -q 'Subsystem[[:space:]]*00000003' <<<"$headers" || fail "not a console program"

dlls=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr '[:upper:]' '[:lower:]' | sort | tr '\n' ' ')
[[ $dlls == "kernel32.dll msvcrt.dll " ]] || fail "imports [$dlls], expected kernel32.dll and msvcrt.dll only"

# One "DLL function" line per import. A new toolchain that imports anything
# else fails here until someone has looked at it and updated the list.
imports=$(awk '/DLL Name:/ {dll = $3; next} /^$/ {dll = ""}
    dll != "" && NF == 3 && $1 ~ /^[0-9a-f]+$/ {print dll, $3}' <<<"$headers" | LC_ALL=C sort)
grep -qx 'KERNEL32.dll Sleep' <<<"$imports" || fail "Sleep is not imported from KERNEL32.dll"
diff -u "$pinned_imports" - <<<"$imports" || fail "imports differ from $pinned_imports (- listed, + imported)"

# The version resource's strings are UTF-16.
strings -e l "$exe" | grep -qx "$version" || fail "no version resource naming $version"

bytes=$(stat -c %s "$exe")
((bytes < max_bytes)) || fail "$bytes bytes, expected under $max_bytes"

echo "$exe: $bytes bytes; DLLs: $dlls"
((failures == 0))
