# SPDX-License-Identifier: MIT
# For the repository checks: a tree of the check's own, served on
# 127.0.0.1 as a host serves a repository, and releases published into it
# by the checkout's tools/publish-repository.sh. Sourcing it runs nothing.
# Uses die (die.sh) and serve_folder (served.sh).
# shellcheck shell=bash

publisher=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/publish-repository.sh
published_tree=""

# serve_tree TREE: makes the folder TREE and serves it, its requests logged
# in TREE.log; sets url, its address.
serve_tree() {
    mkdir "$1"
    published_tree=$1
    serve_folder "$1" "$1.log"
    # shellcheck disable=SC2034,SC2154 # the caller's, from served.sh's
    url=$served_url
}

# publish KEYS RELEASE...: the RELEASEs published into that tree, signed by
# KEYS; a failure ends the check, in publish-repository's words (kept in
# TREE.said).
publish() {
    DELAY_SIGNING_KEY=$1 bash "$publisher" --url "$url" "${@:2}" "$published_tree" >"$published_tree.said" 2>&1 ||
        die 1 "FAIL: publish-repository ${*:2}: $(tail -n 3 "$published_tree.said")"
}
