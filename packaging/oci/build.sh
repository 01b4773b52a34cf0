#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the multi-platform OCI image of the static programs whose facts
# FACTS holds, an image layout in a tar, OUTPUT: for each program an image
# FROM scratch of one layer, made by umoci, holding the program of its
# archive in BUILT at /usr/bin/delay and the archive's LICENSE and NOTICES
# under /usr/share/licenses/delay/, run as user 65534 with the program as
# its entrypoint, labelled and annotated with the OCI image format's keys; then
# the index of them all, named delay:VERSION, and beside it the manifest.json
# that Docker's classic image store loads (index.py); the blobs that
# nothing refers to any more dropped (umoci gc); last the layout packed as
# the release packs its archives. Every time the commit's,
# SOURCE_DATE_EPOCH.
# Usage: packaging/oci/build.sh FACTS BUILT VERSION COMMIT OUTPUT
set -euo pipefail
export LC_ALL=C
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tools/lib/die.sh"
source "$here/../../tools/lib/facts.sh"
(($# == 5)) || die 2 "usage: $0 FACTS BUILT VERSION COMMIT OUTPUT"
facts_table=$1 built=$2 version=$3 commit=$4 output=$5
[[ -n ${SOURCE_DATE_EPOCH:-} ]] || die 2 "build.sh: no SOURCE_DATE_EPOCH, the time every stamp takes"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
umask 022
# Debian's Python writes the index, which the record names: another first on
# the PATH would make the record depend on the builder's PATH.
created=$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y-%m-%dT%H:%M:%SZ)
# pack ROOT OUTPUT: the files of ROOT in a tar as a layer or archive wants
# them: in name order, owned by root, modes 0755 and 0644, stamped with the
# commit's time.
pack() {
    local names
    mapfile -t names < <(cd "$1" && ls -A)
    tar --create --format=ustar --sort=name --owner=0 --group=0 --numeric-owner --mode=u=rwX,go=rX \
        --mtime="@$SOURCE_DATE_EPOCH" -C "$1" -f "$2" "${names[@]}"
}
layout=$work/layout
umoci init --layout "$layout"
described=(org.opencontainers.image.title=delay
    "org.opencontainers.image.description=Waits a given number of seconds, then exits with status 0"
    "org.opencontainers.image.version=$version" "org.opencontainers.image.revision=$commit"
    "org.opencontainers.image.created=$created")
images=()
while read -r program input platform libc; do
    tar -xJf "$built/$input/$input" -C "$work"
    top=$work/${input%.tar.xz}
    root=$work/$program
    install -D -m 755 "$top/bin/delay" "$root/usr/bin/delay"
    install -D -m 644 -t "$root/usr/share/licenses/delay" "$top/share/doc/delay/LICENSE" "$top/share/doc/delay/NOTICES"
    pack "$root" "$work/$program.tar"
    # What the image holds: delay's code and its C library's, musl's under
    # MIT, glibc's under the LGPL; GCC's libgcc and start-up files.
    licenses="MIT AND GPL-3.0-or-later WITH GCC-exception-3.1"
    [[ $libc != glibc ]] || licenses="MIT AND LGPL-2.1-or-later AND GPL-3.0-or-later WITH GCC-exception-3.1"
    options=()
    for pair in "${described[@]}" "org.opencontainers.image.licenses=$licenses"; do
        options+=(--config.label "$pair" --manifest.annotation "$pair")
    done
    architecture=${platform#*/}
    umoci new --image "$layout:$program"
    umoci raw add-layer --image "$layout:$program" --history.created "$created" \
        --history.created_by "delay $version: /usr/bin/delay and its licences" "$work/$program.tar"
    umoci config --image "$layout:$program" --no-history --created "$created" --os "${platform%%/*}" \
        --architecture "${architecture%%/*}" --config.user 65534 --config.entrypoint /usr/bin/delay "${options[@]}"
    images+=("$program=$platform")
done < <(facts "$facts_table" program input platform libc)
annotations=$(/usr/bin/python3 -c 'import json, sys; print(json.dumps(dict(pair.split("=", 1) for pair in sys.argv[1:]), separators=(",", ":")))' \
    "${described[@]}")
/usr/bin/python3 "$here/index.py" "$layout" "delay:$version" "$annotations" "${images[@]}"
umoci gc --layout "$layout"
pack "$layout" "$output"
