#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the OCI image of FACTS in the release folder as skopeo reads it: an
# index tagged with the version, with an image for each program's platform.
# For each platform, skopeo selects its image, whose config names that
# architecture and variant, user 65534, the program as its entrypoint and
# the image's labels, as its manifest's annotations do, the licences those
# of what its program's link took; its one layer holds the very program of
# the program's archive, with the archive's LICENSE and NOTICES, and the
# program answers the short table, run from the unpacked
# layer as its root (natively, or through tools/launcher.sh on the
# program's CPU): no container runtime runs on our machines, and no
# container is run here. Then the whole image goes through a real registry,
# Debian's docker-registry on 127.0.0.1 alone, in and out again with skopeo,
# and comes back with the same index digest and the same blobs.
# Usage: packaging/oci/check.sh FACTS DIST BUILD VERSION
set -euo pipefail
facts_table=$1 dist=$(realpath "$2") build=$3 version=$4
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tools/common.sh"
make_work
[[ -f $facts_table ]] || skip "no $facts_table: the release holds no file of this kind"
need "install skopeo, docker-registry and python3" skopeo docker-registry python3
read -r file _ <<<"$(facts "$facts_table" job)"
image=$dist/$file
reference=oci-archive:$image:$version
commit=$(sed -n 's/^Commit: //p' "$dist/delay-$version.buildinfo")
created=$(date -u -d "@$(release_time "$dist" "$version")" +%Y-%m-%dT%H:%M:%SZ)
# The licence of the code of each Debian package that a program's link may
# take, in the order the image's licences name them: the C library's, then
# GCC's runtime (libgcc and the start-up files); delay's own, MIT, comes
# first.
linked_licences="musl-dev* MIT
libc6-dev* LGPL-2.1-or-later
libgcc-[0-9]*-dev* GPL-3.0-or-later WITH GCC-exception-3.1"
# licences_of PROGRAM: sets licenses, the licence expression of what
# PROGRAM's link took, as its map in the release's build names it: read
# from the link itself, not from the facts that the image's build reads. A
# package that the table above does not name fails.
licences_of() {
    local map=$build/delay-$version/build/$1/delay.map packages package pattern licence known
    licenses=MIT
    [[ -f $map ]] || { fail "$1: no map of its link, $map"; return; }
    packages=$(linked_packages "$map")
    for package in $packages; do
        known=false
        while read -r pattern _; do
            # shellcheck disable=SC2053 # a pattern
            [[ $package != $pattern ]] || known=true
        done <<<"$linked_licences"
        $known || fail "$1: its link took $package, whose licence the oci check does not know"
    done
    while read -r pattern licence; do
        for package in $packages; do
            # shellcheck disable=SC2053 # a pattern
            if [[ $package == $pattern && " AND $licenses AND " != *" AND $licence AND "* ]]; then
                licenses+=" AND $licence"
            fi
        done
    done <<<"$linked_licences"
}
# json FILE EXPRESSION: EXPRESSION of the JSON value v that FILE holds,
# printed as JSON where it is not a string.
json() {
    python3 -c 'import json, sys
v = json.load(open(sys.argv[1]))
r = eval(sys.argv[2], {"v": v})
print(r if isinstance(r, str) else json.dumps(r, sort_keys=True))' "$1" "$2"
}

skopeo inspect --raw "$reference" >"$work/index.json" || { fail "skopeo cannot read $reference"; end_check ""; }
platforms=$(json "$work/index.json" '"\n".join(m["platform"]["os"] + "/" + m["platform"]["architecture"] + ("/" + m["platform"]["variant"] if "variant" in m["platform"] else "") for m in v["manifests"])')
[[ $platforms == "$(facts "$facts_table" platform)" ]] ||
    fail "$image: the index holds the platforms [${platforms//$'\n'/ }], not one for each program"
echo "$image: $reference is an index of ${platforms//$'\n'/ }"
echo "no container runtime runs here: each program runs from its unpacked layer instead"

rows=$(facts "$facts_table" program input platform debian qemu cpu)
# The table on a descriptor of its own: nothing run below reads it.
while read -r -u 3 program archive platform debian qemu cpu; do
    IFS=/ read -r os architecture variant <<<"$platform"
    selected=(--override-os "$os" --override-arch "$architecture")
    [[ -z $variant ]] || selected+=(--override-variant "$variant")
    skopeo "${selected[@]}" copy -q "$reference" "oci:$work/$program:$program" ||
        { fail "$platform: skopeo cannot select its image"; continue; }
    layout=$work/$program
    blob() { echo "$layout/blobs/sha256/${1#sha256:}"; }
    manifest=$(blob "$(json "$layout/index.json" 'v["manifests"][0]["digest"]')")
    config=$(blob "$(json "$manifest" 'v["config"]["digest"]')")
    licences_of "$program"
    want_labels="{\"org.opencontainers.image.created\": \"$created\", \"org.opencontainers.image.description\": \"Waits a given number of seconds, then exits with status 0\", \"org.opencontainers.image.licenses\": \"$licenses\", \"org.opencontainers.image.revision\": \"$commit\", \"org.opencontainers.image.title\": \"delay\", \"org.opencontainers.image.version\": \"$version\"}"
    for field in "os=$os" "architecture=$architecture" "variant=$variant" "created=$created"; do
        [[ $(json "$config" "v.get('${field%%=*}', '')") == "${field#*=}" ]] ||
            fail "$platform: the config's ${field%%=*} is not ${field#*=}"
    done
    [[ $(json "$config" 'v["config"].get("User")') == 65534 ]] || fail "$platform: the user is not 65534"
    [[ $(json "$config" 'v["config"].get("Entrypoint")') == '["/usr/bin/delay"]' ]] ||
        fail "$platform: the entrypoint is not /usr/bin/delay"
    [[ $(json "$config" 'v["config"].get("Labels")') == "$want_labels" ]] || fail "$platform: the labels are not [$want_labels]"
    [[ $(json "$config" 'v["config"].get("Labels")') == "$(json "$manifest" 'v.get("annotations")')" ]] ||
        fail "$platform: the manifest's annotations are not the config's labels"
    layers=$(json "$manifest" 'len(v["layers"])')
    ((layers == 1)) || fail "$platform: $layers layers, not one"
    root=$work/$program.root
    mkdir "$root" "$work/$program.archive"
    tar -xzf "$(blob "$(json "$manifest" 'v["layers"][0]["digest"]')")" -C "$root"
    tar -xJf "$dist/$archive" -C "$work/$program.archive"
    top=$work/$program.archive/${archive%.tar.xz}
    files=$(cd "$root" && find . ! -type d | sort | tr '\n' ' ')
    [[ $files == "./usr/bin/delay ./usr/share/licenses/delay/LICENSE ./usr/share/licenses/delay/NOTICES " ]] ||
        fail "$platform: the layer holds [$files]"
    for pair in usr/bin/delay:bin/delay usr/share/licenses/delay/LICENSE:share/doc/delay/LICENSE \
        usr/share/licenses/delay/NOTICES:share/doc/delay/NOTICES; do
        cmp "$root/${pair%%:*}" "$top/${pair#*:}" || fail "$platform: /${pair%%:*} is not the archive's ${pair#*:}"
    done
    echo "$platform: $(json "$config" 'v["architecture"] + "/" + v.get("variant", "-")'), user 65534, entrypoint /usr/bin/delay," \
        "licences $licenses, program $(sha256sum <"$root/usr/bin/delay" | cut -c1-16)... as in ${archive}"
    if root_launcher "$root" "$debian" "$qemu" "$cpu"; then
        check_program "$platform, from its layer, ${launcher[*]##*/}" "${launcher[@]}" "$inside/usr/bin/delay"
    fi
done 3<<<"$rows"

# The registry, on a free port of 127.0.0.1, its storage in the work
# folder; stopped by its process id whatever happens.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf 'version: 0.1\nlog:\n  level: error\nstorage:\n  filesystem:\n    rootdirectory: %s\nhttp:\n  addr: 127.0.0.1:%s\n' \
    "$work/registry" "$port" >"$work/registry.yml"
docker-registry serve "$work/registry.yml" >"$work/registry.log" 2>&1 &
registry=$!
trap 'kill "$registry" 2>/dev/null; wait "$registry" 2>/dev/null || true; rm -rf "$work"' EXIT
remote=docker://127.0.0.1:$port/delay:$version
for ((tries = 0; tries < 50; tries++)); do
    (echo >"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.1
done
if skopeo copy -q --all --preserve-digests --dest-tls-verify=false "$reference" "$remote" &&
    skopeo copy -q --all --preserve-digests --src-tls-verify=false "$remote" "oci:$work/back:$version"; then
    sent=$(sha256sum <"$work/index.json" | cut -c1-64)
    stored=$(skopeo inspect --raw --tls-verify=false "$remote" | sha256sum | cut -c1-64)
    came_back=$(json "$work/back/index.json" 'v["manifests"][0]["digest"]')
    echo "through the registry at 127.0.0.1:$port: index sha256:$sent in, sha256:$stored stored, $came_back out"
    [[ $stored == "$sent" && $came_back == "sha256:$sent" ]] || fail "the registry's round trip changed the index"
    mkdir "$work/sent"
    tar -xf "$image" -C "$work/sent"
    [[ $(ls "$work/sent/blobs/sha256") == "$(ls "$work/back/blobs/sha256")" ]] ||
        fail "the registry's round trip brought back other blobs"
else
    cat "$work/registry.log"
    fail "skopeo could not copy $reference through the registry at 127.0.0.1:$port"
fi
end_check "checked the OCI image of $version: $(facts "$facts_table" platform | paste -sd ' ')"
