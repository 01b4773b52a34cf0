# SPDX-License-Identifier: MIT
# How a script of ours gives up: in one line, on standard error, with a
# status of its own.
# shellcheck shell=bash

# die STATUS MESSAGE...: ends the script with STATUS, saying MESSAGE.
die() {
    local status=$1
    shift
    echo "$*" >&2
    exit "$status"
}
