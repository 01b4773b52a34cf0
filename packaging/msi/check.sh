#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks every Windows Installer package of FACTS in the release folder: its
# signature where the release is signed, its tables, as below, and, under
# Wine, installed, upgraded and uninstalled as an administrator deploys it
# (install.sh).
# Usage: packaging/msi/check.sh FACTS DIST BUILD VERSION
set -euo pipefail
facts_table=$1 dist=$(realpath "$2") version=$4
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tools/lib/die.sh"
source "$here/../../tools/lib/checks.sh"
source "$here/../../tools/lib/facts.sh"
source "$here/../../tools/lib/record.sh"
source "$here/../../tools/lib/certificates.sh"
source "$here/../../tools/lib/signing.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[[ -f $facts_table ]] || skip "no $facts_table: the release holds no file of this kind"
need "install msitools, unzip and osslsigncode" msiinfo msiextract unzip osslsigncode
# As the Windows trees run Wine (tests/windows/CMakeLists.txt says why).
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=" QEMU_RESERVED_VA=0x7fff0000
time=$(release_time "$dist" "$version")
signed=false
keyring=$work/release.gpg
! signed_release_keys "$dist" "$version" "$keyring" || signed=true

# The Windows Installer packages: the very files of the .zip they are made
# from, the environment entry that puts the install folder on the
# system PATH, the refusal of a downgrade, and an upgrade code that never
# changes, or upgrades in place would stop finding the installed versions.
declare -A upgrade_code=([msi-i686]='{C4AD4D66-E602-5360-946F-752FDF79CBED}'
    [msi-x86_64]='{FC993745-6C78-5786-BB10-7BCAC80A0249}')
# A table of the package as text, without the CR that ends its lines.
msi_table() { msiinfo export "$1" "$2" | tr -d '\r'; }
rows=$(facts "$facts_table" job input product bits)
while read -r -u 3 package zip name bits; do
    msi=$dist/$package
    top=${zip%.zip}
    mkdir "$work/$name" "$work/$name.zip"
    (cd "$work/$name.zip" && cmake -E tar xf "$dist/$zip")
    msiextract -C "$work/$name" "$msi" >/dev/null
    if $signed; then
        # Signed with the certificate that the record names, of the
        # release's authority.
        signature_holds "$package" "$msi" authenticode_verify "$DELAY_RELEASE_CA"
        osslsigncode extract-signature -in "$msi" -out "$work/$name.p7s" >/dev/null
        signer=$(openssl pkcs7 -inform DER -print_certs -in "$work/$name.p7s" |
            openssl x509 -noout -fingerprint -sha256 | sed 's/^.*=//; s/://g')
        grep -qx "Code-Signing-Certificate: $signer" "$dist/delay-$version.buildinfo" ||
            fail "$msi: signed by the certificate $signer, which the record does not name"
    fi
    for file in delay.exe LICENSE.txt NOTICES.txt README.txt; do
        extracted=$(find "$work/$name" -name "$file")
        cmp "${extracted:-/nonexistent}" "$work/$name.zip/$top/$file" || fail "$msi: $file is not that of $zip"
    done
    [[ $(msi_table "$msi" Environment | tail -n 1) == $'PATH\t*=-PATH\t[~];[INSTALLDIR]\tProgram' ]] ||
        fail "$msi: the Environment table does not append the install folder to the system PATH"
    msi_table "$msi" InstallExecuteSequence | grep -q '^WriteEnvironmentStrings' ||
        fail "$msi: PATH is never written"
    msi_table "$msi" LaunchCondition | grep -q $'^NOT WIX_DOWNGRADE_DETECTED\tA later version of delay is already installed' ||
        fail "$msi: a downgrade is not refused with a message"
    properties=$(msi_table "$msi" Property)
    grep -qx $'ProductVersion\t'"$version" <<<"$properties" || fail "$msi: ProductVersion is not $version"
    grep -qx $'UpgradeCode\t'"${upgrade_code[$name]:-none pinned}" <<<"$properties" ||
        fail "$msi: the upgrade code is not ${upgrade_code[$name]:-pinned here}"

    # Installed under Wine of its word size, in a 64-bit prefix, where the
    # 32-bit program goes into Program Files (x86).
    if ((bits == 64)); then
        wine=/usr/lib/wine/wine64 program_files="Program Files"
    else
        wine=/usr/lib/wine/wine program_files="Program Files (x86)"
    fi
    if [[ ! -x $wine ]] || ! command -v wineserver >/dev/null; then
        not_run+=("$name: $wine or wineserver is missing (install wine, wine64 and wine32:i386)")
        continue
    fi
    bash "$here/install.sh" "$(command -v wineserver)" "$wine" "$work/$name.zip/$top/delay.exe" "$msi" "$version" \
        "$program_files" "$here/pack.cmake" cmake -DSOURCE_DATE_EPOCH="$time" -DFILES="$work/$name.zip/$top" \
        -DNAME="$name" -DBITS="$bits" || fail "$name: not installed, upgraded and uninstalled as it should be"
done 3<<<"$rows"
end_check "checked the Windows Installer packages of $version: $(facts "$facts_table" job | paste -sd ' ')"
