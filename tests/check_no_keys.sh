#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# No key of a signed release reaches a tree's tests, nor the packing that
# their fixture runs (its pack.cmake): the release's build runs them
# without_keys (tools/lib/signing.sh), and the step that signs alone with the
# keys. Run by CTest beside them, it fails where a signing variable is set
# in their environment (its name alone is said). GNUPGHOME, which a
# developer's shell may hold for keys of their own, is left out: where the
# release's keyring leaks, DELAY_SIGNING_KEY leaks with it.
# Usage: check_no_keys.sh
set -euo pipefail
source "$(dirname "$0")/../tools/lib/checks.sh"
source "$(dirname "$0")/../tools/lib/signing.sh"
checked=()
for variable in "${signing_variables[@]}"; do
    [[ $variable != GNUPGHOME ]] || continue
    checked+=("$variable")
    [[ -z ${!variable+set} ]] || fail "$variable is set: the tests see a key of the release"
done
((failures == 0)) || exit 1
echo "none of ${checked[*]} is set"
