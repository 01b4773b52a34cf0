#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# After the repository checks: the secret keys of their fixture go, with
# the gpg agent that holds them, and none is left behind.
# Usage: keys_gone.sh FIXTURE
set -euo pipefail
fixture=$1
source "$(dirname "$0")/../../tools/lib/checks.sh"
[[ -d $fixture/gnupg ]] || skip "no keys in $fixture/gnupg: the repository fixture made none"
GNUPGHOME=$fixture/gnupg gpgconf --kill all 2>/dev/null || true
rm -rf "$fixture/gnupg"
[[ ! -e $fixture/gnupg ]] || fail "$fixture/gnupg is still there"
left=$(pgrep -a -f "gpg-agent.*--homedir $fixture/gnupg" || true)
[[ -z $left ]] || fail "a gpg agent of $fixture/gnupg still runs: $left"
end_check "the repository checks' keys are gone"
