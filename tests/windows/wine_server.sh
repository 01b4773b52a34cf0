#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Starts or stops the one Wine server of the prefix in WINEPREFIX, which the
# tests of a tree share: starting a prefix's services is slow. Each holds
# when run again, as CTest does with fixtures when it repeats tests.
# Usage: wine_server.sh start|stop WINESERVER WINE
set -euo pipefail
source "$(dirname "$0")/../../tools/lib/wine.sh"
action=$1 wineserver=$2 wine=$3

# Ends the prefix's server, if one runs, and with it every process of the
# prefix, and returns once it has gone: a server that is still shutting down
# takes no new process.
stop() {
    "$wineserver" --kill 2>/dev/null || true
    "$wineserver" --wait
}

# The server and the prefix's services outlive this script, so they must not
# hold CTest's output pipe open: their output goes to a log, shown on
# failure, where Wine reports only its memory set-up's errors. wineboot
# creates or updates the prefix. Where Wine lost the start-up of one of the
# prefix's programs (tools/lib/wine.sh), all of it starts again.
start() { wine_retried wine_start.log start_once || { cat wine_start.log; exit 1; }; }
start_once() {
    # A server left over: from an interrupted run, from this fixture's
    # previous run or from the last try.
    stop
    mkdir -p "$WINEPREFIX"
    { "$wineserver" --persistent && WINEDEBUG=-all,err+virtual "$wine" wineboot --init; } </dev/null >wine_start.log 2>&1
}

case $action in
start) start ;;
stop) stop ;;
*) echo "usage: wine_server.sh start|stop WINESERVER WINE" >&2; exit 2 ;;
esac
