#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs into FOLDER CycloneDX's own JavaScript library, with the JSON
# schema validator it takes as optional dependencies, at the versions that
# sbom/package-lock.json pins, for check_sbom.sh, which then runs offline.
# Nothing is installed for the whole machine. Left out: the rest of the
# library's optional dependencies, for XML, which npm would have to build.
# Usage: install_sbom_validator.sh FOLDER
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tools/lib/die.sh"
source "$here/../../tools/lib/checks.sh"
(($# == 1)) || die 2 "usage: $0 FOLDER"
folder=$1
need "install nodejs and npm" node npm
mkdir -p "$folder"
# Installed already from the same lock: nothing to fetch.
if cmp -s "$here/sbom/package-lock.json" "$folder/package-lock.json" && [[ -f $folder/node_modules/.package-lock.json ]]; then
    echo "the validator of $folder is installed from sbom/package-lock.json"
    exit 0
fi
cp "$here/sbom/package.json" "$here/sbom/package-lock.json" "$folder/"
npm ci --prefix "$folder" --omit=optional --ignore-scripts --no-audit --no-fund
