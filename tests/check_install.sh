#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs a build into a temporary prefix and runs the installed program.
# Usage: check_install.sh CMAKE BUILD_DIR
set -euo pipefail
cmake=$1 build=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

[[ -x $prefix/bin/delay ]] || fail "no bin/delay"
# Debian's build installs the page compressed, and the license as its
# copyright file.
[[ -f $prefix/share/man/man1/delay.1 || -f $prefix/share/man/man1/delay.1.gz ]] ||
    fail "no share/man/man1/delay.1 or delay.1.gz"
grep -qs 'MIT\|Expat' "$prefix"/share/doc/*/LICENSE "$prefix"/share/doc/*/copyright ||
    fail "no license under share/doc"

output=$("$prefix/bin/delay" 0 2>&1) && status=0 || status=$?
[[ $status == 0 && -z $output ]] || fail "delay 0: status $status, output [$output]"
output=$("$prefix/bin/delay" 2>&1) && status=0 || status=$?
[[ $status == 1 && $output == "usage: delay SECONDS" ]] || fail "delay: status $status, output [$output]"

started=$(date +%s%N)
"$prefix/bin/delay" 1
elapsed_ms=$((($(date +%s%N) - started) / 1000000))
((elapsed_ms >= 1000)) || fail "delay 1 returned after $elapsed_ms ms"

((failures == 0)) && echo "installed and ran $prefix/bin/delay"
