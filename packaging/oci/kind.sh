#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A multi-platform OCI image of every static program, each FROM scratch:
# made by umoci from the archives, its index written by index.py
# (build.sh). tools/lib/kind.sh says what a kind's commands do.
# Usage: packaging/oci/kind.sh packages FACTS | packers | signers | build FACTS OUT | stop FACTS | verify FACTS DIR KEYRING CA CERTIFICATE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tools/lib/die.sh"
source "$here/../../tools/lib/facts.sh"
source "$here/../../tools/lib/kind.sh"

case ${1:-} in
# umoci, which makes the images; skopeo and Debian's registry, with which
# its check reads the image and sends it through a registry, and jq, with
# which it reads the image's JSON; Debian's
# Docker Engine and podman, into which its check loads the image as their
# users do, and runs and builds from it (Debian's install starts docker's
# service unless policy-rc.d forbids it, as ours does; the check starts a
# dockerd of its own either way); qemu-user comes with the archives'
# programs.
packages)
    echo umoci skopeo docker-registry python3 tar jq
    echo docker.io podman
    ;;
packers) paths_of umoci tar && echo /usr/bin/python3 ;;
build)
    read -r file _ <<<"$(facts "$2" job)"
    bash "$here/build.sh" "$2" "$DELAY_BUILT" "$DELAY_VERSION" "$DELAY_COMMIT" "$3/$file"
    ;;
signers) ;;
stop) ;;
# Nothing inside its files is signed: SHA256SUMS.asc vouches for them.
verify) ;;
*) die 2 "usage: $0 packages FACTS | packers | signers | build FACTS OUT | stop FACTS | verify FACTS DIR KEYRING CA CERTIFICATE" ;;
esac
