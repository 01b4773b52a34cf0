#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Signs what the Windows Installer package FILE is made of, and then FILE,
# as the release's build says (tools/lib/signing.sh), each by its
# Authenticode signature, in OUT, where the package's build makes them:
#   sign.sh program FILE INPUT OUT  the program of the .zip INPUT, unpacked
#                                   in OUT/zip: where the rebuild has FILE
#                                   published without INPUT, whose rebuild
#                                   left the program unsigned, it takes the
#                                   signature of the published package's
#                                   program; otherwise it is the .zip's, as
#                                   it stands
#   sign.sh package FILE OUT        the package, OUT/FILE
# Usage: packaging/msi/sign.sh program FILE INPUT OUT | package FILE OUT
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tools/lib/die.sh"
source "$here/../../tools/lib/signing.sh"
usage="usage: $0 program FILE INPUT OUT | package FILE OUT"
case ${1:-} in
program)
    (($# == 4)) || die 2 "$usage"
    file=$2 input=$3 out=$4
    published=$(published "$file")
    if [[ $published != - && $(published "$input") == - ]]; then
        msiextract -C "$out/published" "$published" >/dev/null
        authenticode_sign "$out/zip/${input%.zip}/delay.exe" "$(find "$out/published" -name delay.exe)"
    fi
    ;;
package)
    (($# == 3)) || die 2 "$usage"
    authenticode_sign "$3/$2" "$(published "$2")"
    ;;
*) die 2 "$usage" ;;
esac
