#!/usr/bin/env bash
# Checks that a Windows executable is a small, self-contained 32-bit x86
# console program whose only DLLs are KERNEL32 and msvcrt, and which takes
# its wait from KERNEL32's Sleep, and which names its version.
# Usage: check_pe.sh OBJDUMP EXE MAX_BYTES VERSION
set -euo pipefail
objdump=$1 exe=$2 max_bytes=$3 version=$4
headers=$("$objdump" -p "$exe")
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

grep -q 'file format pei-i386' <<<"$headers" || fail "not a PE32 file for i386"
grep -q '^Magic[[:space:]]*010b' <<<"$headers" || fail "no PE32 optional header"
grep -q 'Subsystem[[:space:]]*00000003' <<<"$headers" || fail "not a console program"

dlls=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr '[:upper:]' '[:lower:]' | sort | tr '\n' ' ')
[[ $dlls == "kernel32.dll msvcrt.dll " ]] || fail "imports [$dlls], expected kernel32.dll and msvcrt.dll only"

kernel32_imports=$(awk '/DLL Name: KERNEL32.dll/ {on = 1; next} /DLL Name:/ {on = 0} on && NF == 3 {print $3}' <<<"$headers")
grep -qx 'Sleep' <<<"$kernel32_imports" || fail "Sleep is not imported from KERNEL32.dll"

# The version resource's strings are UTF-16.
strings -e l "$exe" | grep -qx "$version" || fail "no version resource naming $version"

bytes=$(stat -c %s "$exe")
((bytes < max_bytes)) || fail "$bytes bytes, expected under $max_bytes"

echo "$exe: $bytes bytes; DLLs: $dlls"
((failures == 0))
