#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs a build into a temporary prefix as the README says, stripped, and
# runs the installed program, through LAUNCHER (an emulator and its options)
# where one is given.
# Usage: check_install.sh CMAKE BUILD_DIR [LAUNCHER...]
set -euo pipefail
source "$(dirname "$0")/../tools/lib/checks.sh"
cmake=$1 build=$2
launcher=("${@:3}")
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" --strip >/dev/null
skipped=()

[[ -x $prefix/bin/delay ]] || fail "no bin/delay"
# A stripped ELF file has no symbol table section left.
if ! command -v readelf >/dev/null; then
    skipped+=("no readelf to check that bin/delay is stripped")
elif ! sections=$(readelf -S --wide "$prefix/bin/delay"); then
    fail "readelf cannot read bin/delay"
elif grep -q '\.symtab' <<<"$sections"; then
    fail "bin/delay is not stripped: it has a .symtab section"
fi
# Debian's build installs the page compressed, and the license as its
# copyright file.
[[ -f $prefix/share/man/man1/delay.1 || -f $prefix/share/man/man1/delay.1.gz ]] ||
    fail "no share/man/man1/delay.1 or delay.1.gz"
grep -qs 'MIT\|Expat' "$prefix"/share/doc/*/LICENSE "$prefix"/share/doc/*/copyright ||
    fail "no license under share/doc"

output=$("${launcher[@]}" "$prefix/bin/delay" 0 2>&1) && status=0 || status=$?
[[ $status == 0 && -z $output ]] || fail "delay 0: status $status, output [$output]"
output=$("${launcher[@]}" "$prefix/bin/delay" 2>&1) && status=0 || status=$?
[[ $status == 1 && $output == "usage: delay SECONDS" ]] || fail "delay: status $status, output [$output]"

# bash's clock in microseconds (bash 5.0 and later): date +%N is GNU's own.
# The decimal point follows the locale.
if [[ -z ${EPOCHREALTIME:-} ]]; then
    skipped+=("bash $BASH_VERSION has no EPOCHREALTIME to time delay 1")
else
    started=${EPOCHREALTIME//[!0-9]/}
    "${launcher[@]}" "$prefix/bin/delay" 1
    elapsed_us=$((${EPOCHREALTIME//[!0-9]/} - started))
    ((elapsed_us >= 1000000)) || fail "delay 1 returned after $((elapsed_us / 1000)) ms"
fi

((failures == 0)) || exit 1
if ((${#skipped[@]})); then
    echo "skipped: ${skipped[*]}"
    exit 77
fi
echo "installed and ran $prefix/bin/delay, stripped"
