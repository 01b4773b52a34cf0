# SPDX-License-Identifier: MIT
# A folder served over HTTP on 127.0.0.1, as a static host serves a
# repository to its users: the checks of the repositories install from it.
# Python's own server, on a port that the system picks free; it stops with
# stop_serving, and on its own within a second of the script that started
# it ending, however it ended (a timeout's KILL among them). Sourcing it
# runs nothing. Uses die (die.sh).
# shellcheck shell=bash

served_pid=""

# serve_folder FOLDER LOG: serves FOLDER, its requests logged in LOG (its port in
# LOG.port); sets
# served_url, the folder's address, without a slash at its end.
serve_folder() {
    local port="" waited
    : >"$2.port"
    python3 -u -c '
import functools, http.server, os, sys, threading, time
folder, starter = sys.argv[1], int(sys.argv[2])
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=folder)
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
print(server.server_port)
def watch():
    while True:
        time.sleep(1)
        try:
            os.kill(starter, 0)
        except (ProcessLookupError, PermissionError):  # gone, or its id now another user
            server.shutdown()
            return
threading.Thread(target=watch, daemon=True).start()
server.serve_forever()
' "$1" "$$" >"$2.port" 2>"$2" </dev/null &
    served_pid=$!
    for ((waited = 0; waited < 100; waited++)); do
        read -r port <"$2.port" || true
        [[ -z $port ]] || break
        kill -0 "$served_pid" 2>/dev/null || die 1 "serve_folder: the server of $1 ended: $(tail -n 1 "$2")"
        sleep 0.1
    done
    [[ -n $port ]] || die 1 "serve_folder: the server of $1 named no port in 10 s"
    # shellcheck disable=SC2034 # the caller's
    served_url=http://127.0.0.1:$port
}

# stop_serving: stops the server, where one runs.
stop_serving() {
    [[ -n $served_pid ]] || return 0
    kill "$served_pid" 2>/dev/null || true
    wait "$served_pid" 2>/dev/null || true
    served_pid=""
}
