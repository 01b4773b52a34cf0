#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the bill of materials of the release in DIST, delay-VERSION.cdx.json,
# that packaging/sbom.sh wrote: valid CycloneDX 1.6 by CycloneDX's own
# schema and library (which install_sbom_validator.sh installs into
# CHECKOUT/build/npm); every other file of SHA256SUMS in it with its sum;
# each archive of a program depending on the C library that the program's
# link took, by its map; every library named by a well-formed Debian
# package URL; and its serial number, time and source archive those of the
# commit that the release's record names.
# Usage: check_sbom.sh DIST BUILD VERSION CHECKOUT
# BUILD is where the release was built, with the facts of its files
# (BUILD/facts/KIND.tsv) and the trees of its programs.
set -euo pipefail
shopt -s inherit_errexit
dist=$(realpath "$1") build=$(realpath "$2") version=$3 checkout=$4
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tools/lib/die.sh"
source "$here/../../tools/lib/checks.sh"
source "$here/../../tools/lib/facts.sh"
source "$here/../../tools/lib/record.sh"
source "$here/../../tools/lib/provenance.sh"
need "install jq" jq
need "install python3" python3
need "install dpkg" dpkg-query
document=$dist/delay-$version.cdx.json
record=$dist/delay-$version.buildinfo
source_archive=delay-$version.tar.xz
[[ -f $document ]] || die 1 "FAIL: no $document"
[[ -f $record ]] || die 1 "FAIL: no $record"

# By CycloneDX's own validator, or not at all.
validator=$checkout/build/npm
if ! command -v node >/dev/null; then
    not_run+=("node is missing (install nodejs), to validate $document by CycloneDX's schema")
elif [[ ! -d $validator/node_modules/@cyclonedx/cyclonedx-library ]]; then
    not_run+=("CycloneDX's library is not installed in $validator (tests/release/install_sbom_validator.sh $validator)")
else
    node "$here/sbom/validate.js" "$validator" "$document" || fail "CycloneDX's validator rejects $document"
fi

# Every file handed out, with its sum, and nothing else.
listed=$(awk -v self="${document##*/}" '$2 != self { print $2, $1 }' "$dist/SHA256SUMS" | LC_ALL=C sort)
components=$(jq -r '.components[] | select(.type == "file")
    | "\(.name) \([.hashes[]? | select(.alg == "SHA-256") | .content] | join(","))"' "$document" | LC_ALL=C sort)
if [[ $components != "$listed" ]]; then
    fail "the files of $document and their sums differ from SHA256SUMS's: $(diff <(echo "$listed") <(echo "$components") | grep '^[<>]' | tr '\n' ' ')"
else
    echo "$document lists the $(wc -l <<<"$listed") files of SHA256SUMS, each with its sum"
fi

# One component a reference, and a reference for each dependency.
duplicates=$(jq -r '[.components[]["bom-ref"]] | group_by(.) | map(select(length > 1)[0]) | join(" ")' "$document")
[[ -z $duplicates ]] || fail "$document names several components $duplicates"
dangling=$(jq -r '([.metadata.component["bom-ref"], .components[]["bom-ref"]]) as $refs
    | [.dependencies[] | .ref, .dependsOn[]? | select(IN($refs[]) | not)] | unique | join(" ")' "$document")
[[ -z $dangling ]] || fail "the dependencies of $document name no component $dangling"

# A library's purl is its name and version as the purl of a Debian package
# writes them: percent-encoded but for the colon; its reference is the purl.
bad=$(jq -r 'def encoded: @uri | gsub("%3A"; ":");
    .components[] | select(.type == "library")
    | select(. as $library | .purl != .["bom-ref"]
        or (.purl | test("^pkg:deb/debian/" + ($library.name | encoded) + "@" + ($library.version | encoded)
            + "\\?arch=[a-z0-9-]+&distro=[a-z0-9.-]+$") | not))
    | .purl' "$document" | tr '\n' ' ')
[[ -z $bad ]] || fail "$document has libraries whose purl is not theirs: $bad"

# The archive of each program depends on the C library its link took.
trees=$build/delay-$version/build
for kind in tar zip; do
    while read -r job program; do
        map=$trees/$program/delay.map
        if [[ ! -f $map ]]; then
            fail "$job: no map of the link of $program, $map"
            continue
        fi
        library=$(linked_files "$map" | grep -E '/lib(c|msvcrt|ucrt)\.a$' || true)
        # shellcheck disable=SC2086 # paths, one a line
        [[ -z $library ]] || library=$(packages_of $library)
        if [[ -z $library ]]; then
            fail "$job: the link of $program took no C library of a Debian package"
            continue
        fi
        read -r name package_version architecture <<<"$(dpkg-query -W -f='${Package} ${Version} ${Architecture}' "$library")"
        if jq -e --arg job "$job" --arg name "$name" --arg version "$package_version" --arg arch "$architecture" '
            [.dependencies[] | select(.ref == $job) | .dependsOn[]?] as $depends
            | any(.components[]; .type == "library" and .name == $name and .version == $version
                and (.purl | test("[?&]arch=" + $arch + "(&|$)")) and (.["bom-ref"] | IN($depends[])))' \
            "$document" >/dev/null; then
            echo "$job depends on $library $package_version, the C library of $program"
        else
            fail "$job does not depend on $library $package_version ($architecture), the C library that the link of $program took"
        fi
    done < <(facts "$build/facts/$kind.tsv" job program)
done

# Made of the commit that the record names, at its time.
commit=$(sed -n 's/^Commit: //p' "$record")
time=$(release_time "$dist" "$version")
serial=$(python3 - "$here/../../packaging" "$commit" <<'PYTHON'
import sys, uuid
sys.path.insert(0, sys.argv[1])
from sbom import NAMESPACE
print(f"urn:uuid:{uuid.uuid5(NAMESPACE, sys.argv[2])}")
PYTHON
)
want=$(jq -n --arg serial "$serial" --arg time "$(date -u -d "@$time" +%Y-%m-%dT%H:%M:%SZ)" \
    --arg commit "$commit" --arg version "$version" \
    '{$serial, $time, commits: [$commit], application: {name: "delay", $version}}')
got=$(jq --arg source "$source_archive" '{serial: .serialNumber, time: .metadata.timestamp,
    commits: [.components[] | select(.name == $source) | .pedigree.commits[]?.uid],
    application: (.metadata.component | {name, version})}' "$document")
if [[ $(jq -S . <<<"$got") != "$(jq -S . <<<"$want")" ]]; then
    fail "$document is not made of commit $commit at $time, version $version: $(jq -c . <<<"$got"), expected $(jq -c . <<<"$want")"
else
    echo "$document: serial number $serial, time and source archive of commit $commit"
fi

end_check "checked $document"
