# SPDX-License-Identifier: MIT
# What the release's record, delay-VERSION.buildinfo, and dpkg's records
# say: read as text, clearsigned or not.
# shellcheck shell=bash

# record_text RECORD: what a buildinfo file says, without the armour of its
# clearsignature where it is clearsigned (OpenPGP's dash-escaping undone).
record_text() {
    awk 'NR == 1 && $0 == "-----BEGIN PGP SIGNED MESSAGE-----" { armoured = 1; next }
         armoured && !body { if ($0 == "") body = 1; next }
         armoured && $0 == "-----BEGIN PGP SIGNATURE-----" { exit }
         { sub(/^- /, ""); print }' "$1"
}

# record_field RECORD FIELD: the value of a one-line FIELD of a buildinfo
# file, nothing where it has none.
record_field() {
    record_text "$1" | sed -n "s/^$2: //p" | head -n 1
}

# record_without FIELD...: a buildinfo file's text on standard input,
# without the FIELDs (and the lines that continue them).
record_without() {
    awk -v fields="$*" 'BEGIN { n = split(fields, names, " "); for (i = 1; i <= n; i++) drop[names[i] ":"] = 1 }
        /^[^ ]/ { skipping = ($1 in drop) } !skipping'
}

# buildinfo_toolchain RECORD: the toolchain that a buildinfo file records:
# "package (= version)", one a line.
buildinfo_toolchain() {
    record_text "$1" | sed -n '/^Installed-Build-Depends:/,/^[^ ]/{/^ /{s/^ //;s/,$//;p}}'
}

# release_time DIST VERSION: the time that every file of the release in
# DIST carries, as its record says.
release_time() {
    record_text "$1/delay-$2.buildinfo" | sed -n 's/^ SOURCE_DATE_EPOCH="\([0-9]*\)"$/\1/p'
}

# release_signing_key DIST VERSION: the fingerprint of the OpenPGP key that
# signed the release in DIST, as its record names it; nothing where it is
# unsigned.
release_signing_key() {
    record_field "$1/delay-$2.buildinfo" Signing-Key
}
