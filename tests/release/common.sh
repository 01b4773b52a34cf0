# SPDX-License-Identifier: MIT
# Sourced by the checks: a work folder that goes when the check ends, and
# fail, which says what failed and counts it for the check's last word.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
