#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the OCI image of FACTS in the release folder as skopeo reads it: an
# index named delay:VERSION, with an image for each program's platform.
# For each platform, skopeo selects its image, whose config names that
# architecture and variant, user 65534, the program as its entrypoint and
# the image's labels, as its manifest's annotations do, the licences those
# of what its program's link took; its one layer holds the very program of
# the program's archive, with the archive's LICENSE and NOTICES, and the
# program answers the short table, run from the unpacked
# layer as its root (natively, or through tools/launcher.sh on the
# program's CPU). Then the whole image goes through a real registry,
# Debian's docker-registry on 127.0.0.1 alone, in and out again with skopeo,
# and comes back with the same index digest and the same blobs.
# Meanwhile, as root, two container engines load the very file, each with a
# folder of its own and no network (engine_check): Debian's Docker Engine,
# which reads its manifest.json, and podman, which reads its index; each
# runs this machine's program, and one of another machine's through
# qemu-user, and builds an image that copies the program out of it. An
# ordinary user cannot start them: the check says so, and leaves them out.
# Usage: packaging/oci/check.sh FACTS DIST BUILD VERSION
set -euo pipefail
facts_table=$1 dist=$(realpath "$2") build=$3 version=$4
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tools/lib/checks.sh"
source "$here/../../tools/lib/facts.sh"
source "$here/../../tools/lib/record.sh"
source "$here/../../tools/lib/provenance.sh"
source "$here/../../tools/lib/launchers.sh"
source "$here/../../tools/lib/kind.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[[ -f $facts_table ]] || skip "no $facts_table: the release holds no file of this kind"
need "install skopeo, docker-registry, python3 and jq" skopeo docker-registry python3 jq
read -r file _ <<<"$(facts "$facts_table" job)"
image=$dist/$file
name=delay:$version
reference=oci-archive:$image:$name
# skopeo's own folders, in the work folder: an ordinary user without
# XDG_RUNTIME_DIR would be refused /run/containers/UID.
export XDG_RUNTIME_DIR=$work/run REGISTRY_AUTH_FILE=$work/auth.json
mkdir -m 700 "$XDG_RUNTIME_DIR"
echo '{}' >"$REGISTRY_AUTH_FILE"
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
# What the check starts, stopped by its process id whatever happens, with
# the folders they write in: the registry, and dockerd, which stops the
# containerd it started; podman's containers are removed, unmounting what
# they mounted, before its folder goes.
registry='' dockerd='' engines=''
engine_checks=() run_folders=()
stop_all() {
    local started
    # An engine's check first, with the clients it runs (timeout hands them
    # the signal), then the daemons.
    for started in "${engine_checks[@]#*=}"; do
        pkill -TERM -P "$started" 2>/dev/null || true
    done
    for started in "${engine_checks[@]#*=}" $registry $dockerd; do
        kill "$started" 2>/dev/null || true
        wait "$started" 2>/dev/null || true
    done
    if [[ -n $engines ]]; then
        "${podman[@]}" rm --force --all --time 0 >/dev/null 2>&1 || true
        # Never into what a container left mounted.
        rm -rf --one-file-system "$engines"
        # The folders of /run that they make whatever they are told, the
        # shims' sockets, runc's state, dockerd's plugins: those that were
        # not there before go again, once empty.
        for started in "${run_folders[@]}"; do
            rmdir "$started" 2>/dev/null || true
        done
    fi
    rm -rf "$work"
}
trap stop_all EXIT

# The image's name in an engine that takes one platform of it, delay:1.0.0
# with the platform's architecture and variant after a dash
# (delay:1.0.0-arm-v7), as its manifest.json names it.
platform_name() {
    local platform=${1#*/}
    echo "$name-${platform//\//-}"
}
platform_rows=$(facts "$facts_table" program platform debian qemu)
native=$(dpkg --print-architecture)
# This machine's platform, and the first of another machine's, which runs
# through qemu-user as binfmt_misc hands it over: a container holds no qemu.
read -r _ native_platform _ <<<"$(awk -v native="$native" '$3 == native' <<<"$platform_rows")"
read -r _ foreign_platform _ foreign_qemu <<<"$(awk -v native="$native" '$3 != native' <<<"$platform_rows" | head -n 1)"
engines_run=false
if ((EUID != 0)); then
    not_run+=("Docker's and podman's load of $file, its runs and a build from it: only root starts the engines here; $as_root")
elif ! paths_of dockerd podman >/dev/null 2>&1 || [[ ! -x /usr/bin/docker ]]; then
    not_run+=("dockerd, /usr/bin/docker or podman is missing (install docker.io and podman)")
elif [[ -S /run/containerd/containerd.sock ]]; then
    # dockerd would hold its containers in that containerd, outside the
    # check's folder.
    not_run+=("the container engines: this machine runs a containerd of its own (/run/containerd/containerd.sock), which Docker would keep its containers in")
elif [[ -z $native_platform ]]; then
    not_run+=("the container engines: no image of $file is for this machine's $native")
else
    engines_run=true
fi
if $engines_run && [[ -n $foreign_platform ]]; then
    # qemu-user's handler as Debian's qemu-user-static describes it, with
    # the F flag (qemu opened once, here, to serve every container), where
    # none is registered; left registered, as the machine's setup leaves
    # that of 32-bit Wine.
    binfmt=/proc/sys/fs/binfmt_misc
    handler=/usr/lib/binfmt.d/qemu-$foreign_qemu.conf
    [[ -e $binfmt/register ]] || mount -t binfmt_misc binfmt_misc "$binfmt" || true
    if [[ ! -e $binfmt/qemu-$foreign_qemu && -f $handler && -e $binfmt/register ]]; then
        grep -v '^#' "$handler" >"$binfmt/register" && echo "registered qemu-$foreign_qemu with binfmt_misc, as $handler says"
    fi
    if [[ ! -e $binfmt/qemu-$foreign_qemu ]]; then
        not_run+=("$foreign_platform in a container: no qemu-$foreign_qemu in binfmt_misc (install qemu-user-static; as root the check registers it)")
        foreign_platform=
    elif ! grep -qx 'flags: .*F.*' "$binfmt/qemu-$foreign_qemu"; then
        not_run+=("$foreign_platform in a container: qemu-$foreign_qemu is registered without the F flag, which a container needs")
        foreign_platform=
    fi
fi
if $engines_run; then
    run_folders=()
    for folder in /run/containerd/s /run/containerd /run/docker/plugins /run/docker /run/runc; do
        [[ -e $folder ]] || run_folders+=("$folder")
    done
    # A short folder: a unix socket's path takes at most 107 bytes.
    engines=$(mktemp -d /tmp/delay-oci.XXXXXX)
    # Each engine in a network namespace of its own, which leads nowhere: no
    # image is ever looked for on a registry, even where one is missing.
    # Debian's dockerd with a configuration (its key too, which it would
    # make in /etc/docker), image store, state and socket of its own, and
    # no network to set up; its own client, /usr/bin/docker, not another
    # that an image may put first on the PATH.
    printf '{"deprecated-key-path": "%s/docker/key.json"}\n' "$engines" >"$engines/daemon.json"
    unshare --net dockerd --config-file "$engines/daemon.json" --storage-driver=vfs --iptables=false --ip6tables=false \
        --bridge=none --data-root "$engines/docker/data" --exec-root "$engines/docker/exec" \
        --pidfile "$engines/docker/pid" -H "unix://$engines/docker.sock" >"$engines/dockerd.log" 2>&1 &
    dockerd=$!
    # The classic builder, which takes the local image as it is.
    docker=(env DOCKER_HOST="unix://$engines/docker.sock" DOCKER_CONFIG="$engines/docker/client" DOCKER_BUILDKIT=0
        /usr/bin/docker)
    # podman with a configuration, storage and registries of its own: no
    # default ulimits, which runc may not set where CAP_SYS_RESOURCE is
    # withheld, and no registry to look a short name up in.
    printf '[containers]\ndefault_ulimits = []\n[engine]\ncgroup_manager = "cgroupfs"\nevents_logger = "none"\ntmp_dir = "%s"\n[network]\nnetwork_config_dir = "%s"\n' \
        "$engines/podman/tmp" "$engines/podman/networks" >"$engines/containers.conf"
    printf '[storage]\ndriver = "vfs"\ngraphroot = "%s"\nrunroot = "%s"\n' \
        "$engines/podman/root" "$engines/podman/run" >"$engines/storage.conf"
    printf 'unqualified-search-registries = []\nshort-name-mode = "enforcing"\n' >"$engines/registries.conf"
    podman=(env CONTAINERS_CONF="$engines/containers.conf" CONTAINERS_STORAGE_CONF="$engines/storage.conf"
        CONTAINERS_REGISTRIES_CONF="$engines/registries.conf"
        unshare --net podman --root "$engines/podman/root" --runroot "$engines/podman/run" --storage-driver vfs)
fi

# contained NAME WANT_STATUS WANT_ERROR LEAST MOST RUN...: runs the
# container that the command RUN starts, and checks its status, its
# standard error, that it prints nothing else, and its time in ms: never
# shorter than LEAST, and less than MOST. For a container named
# delay-waits, also the user it runs as while it waits, read from its
# process, the program itself once it runs (engine's inspect).
contained() {
    local case=$1 want_status=$2 want_error=$3 least=$4 most=$5 started status ms pid user=
    shift 5
    started=${EPOCHREALTIME//[!0-9]/}
    timeout 60 "$@" >"$engines/$engine.out" 2>"$engines/$engine.err" &
    if [[ " $* " == *" --name delay-waits "* ]]; then
        while kill -0 $! 2>/dev/null && [[ -z $user ]]; do
            pid=$("${run[@]}" inspect -f '{{.State.Pid}}' delay-waits 2>/dev/null) || pid=0
            if ((pid > 0)) && grep -qx 'Name:.delay' "/proc/$pid/status" 2>/dev/null; then
                user=$(sed -n 's/^Uid:\t\([0-9]*\)\t.*/\1/p' "/proc/$pid/status")
            fi
            [[ -n $user ]] || sleep 0.05
        done
        [[ $user == 65534 ]] || fail "$engine: $case: its process ran as user [$user], not 65534"
        user=", user $user"
    fi
    wait $! && status=0 || status=$?
    ms=$(((${EPOCHREALTIME//[!0-9]/} - started) / 1000))
    if [[ $status != "$want_status" || $(<"$engines/$engine.err") != "$want_error" || -s $engines/$engine.out ]] ||
        ((ms < least || ms >= most)); then
        fail "$engine: $case: status $status, output [$(<"$engines/$engine.out")], error [$(<"$engines/$engine.err")]," \
            "$ms ms; expected status $want_status, error [$want_error], $least to $most ms"
    else
        echo "$engine: $case: status $status, $ms ms$user${want_error:+, \"$want_error\"}"
    fi
}

# engine_check ENGINE: in a subshell, with run set to the ENGINE's command,
# loads the image, runs this machine's program (a wait of 2 s, whose
# process is read for its user, and the usage line without an argument)
# and another machine's, builds the README's COPY --from into an image
# FROM scratch and runs the program it copied; ends as end_check does.
engine_check() {
    engine=$1 failures=0 not_run=()
    local loaded want image foreign tries copied options=(--rm --network none --pull never) building=(--network none)
    case $engine in
    docker)
        run=("${docker[@]}")
        for ((tries = 0; tries < 300; tries++)); do
            "${run[@]}" version >/dev/null 2>&1 && break
            kill -0 "$dockerd" 2>/dev/null || break
            sleep 0.1
        done
        "${run[@]}" version >/dev/null 2>&1 || { cat "$engines/dockerd.log"; fail "docker: dockerd did not start"; end_check ""; }
        # Each platform, named as manifest.json names it.
        want=$(while read -r _ platform _; do echo "Loaded image: $(platform_name "$platform")"; done <<<"$platform_rows")
        image=$(platform_name "$native_platform")
        foreign=$(platform_name "$foreign_platform")
        ;;
    podman)
        run=("${podman[@]}")
        building+=(--pull=never)
        # This machine's platform alone, named as the index is.
        want="Loaded image: localhost/$name"
        image=$name
        foreign=$(platform_name "$foreign_platform")
        ;;
    esac
    loaded=$("${run[@]}" load -i "$image_file" 2>"$engines/$engine.err") || cat "$engines/$engine.err"
    echo "$engine load -i $file: ${loaded//$'\n'/; }"
    [[ $loaded == "$want" ]] || { fail "$engine load -i $file: [${loaded//$'\n'/; }], not [${want//$'\n'/; }]"; end_check ""; }
    # This machine's own: with qemu-user registered, another's runs too.
    loaded=$("${run[@]}" image inspect -f '{{.Os}}/{{.Architecture}}' "$image") || loaded=
    [[ $loaded == "$(cut -d/ -f1,2 <<<"$native_platform")" ]] || fail "$engine: $image is for [$loaded], not $native_platform"
    contained "delay 2" 0 "" 2000 30000 "${run[@]}" run "${options[@]}" --name delay-waits "$image" 2
    contained "delay" 1 "usage: delay SECONDS" 0 30000 "${run[@]}" run "${options[@]}" "$image"
    if [[ -n $foreign_platform ]]; then
        # podman load takes this machine's platform alone: another's comes
        # from manifest.json by its name.
        [[ $engine != podman ]] || "${run[@]}" pull -q --platform "$foreign_platform" "docker-archive:$image_file:$foreign" >/dev/null ||
            fail "podman: cannot take $foreign from $file"
        contained "$foreign_platform, through qemu-user: delay 1" 0 "" 1000 30000 \
            "${run[@]}" run "${options[@]}" --platform "$foreign_platform" "$foreign" 1
    fi
    if [[ $engine == docker ]]; then
        # skopeo hands dockerd the image of this machine's platform alone,
        # the very one that docker load took from manifest.json.
        if skopeo copy -q --dest-daemon-host "unix://$engines/docker.sock" "$reference" "docker-daemon:$name"; then
            copied=$("${run[@]}" image inspect -f '{{.Id}} {{.Architecture}}' "$name" "$image" | paste -sd ' ')
            echo "skopeo copy $reference docker-daemon:$name: ${copied% * *}, as $image"
            [[ ${copied% * *} == "${copied#* * }" ]] || fail "skopeo copy to docker-daemon:$name: [$copied], not the image of $image"
        else
            fail "skopeo cannot copy $reference to docker-daemon:$name"
        fi
    fi
    mkdir "$engines/$engine.build"
    printf 'FROM scratch\nCOPY --from=%s /usr/bin/delay /usr/local/bin/delay\nENTRYPOINT ["/usr/local/bin/delay"]\n' \
        "$image" >"$engines/$engine.build/Dockerfile"
    if "${run[@]}" build "${building[@]}" -t delay-copied "$engines/$engine.build" >"$engines/$engine.build.log" 2>&1; then
        sed "s/^/$engine build: /" "$engines/$engine.build.log"
        contained "the program it copied: delay" 1 "usage: delay SECONDS" 0 30000 \
            "${run[@]}" run "${options[@]}" delay-copied
    else
        cat "$engines/$engine.build.log"
        fail "$engine build: COPY --from=$image failed"
    fi
    end_check "$engine: loaded $file, ran it and built from it"
}
image_file=$image
if $engines_run; then
    for engine in docker podman; do
        in_background "$engines/$engine.status" engine_check "$engine" >"$engines/$engine.log" 2>&1
        engine_checks+=("$engine=$background")
    done
fi

skopeo inspect --raw "$reference" >"$work/index.json" || { fail "skopeo cannot read $reference"; end_check ""; }
platforms=$(jq -r '.manifests[].platform | [.os, .architecture, .variant // empty] | join("/")' "$work/index.json")
[[ $platforms == "$(facts "$facts_table" platform)" ]] ||
    fail "$image: the index holds the platforms [${platforms//$'\n'/ }], not one for each program"
echo "$image: $reference is an index of ${platforms//$'\n'/ }"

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
    manifest=$(blob "$(jq -r '.manifests[0].digest' "$layout/index.json")")
    config=$(blob "$(jq -r '.config.digest' "$manifest")")
    licences_of "$program"
    want_labels="{\"org.opencontainers.image.created\": \"$created\", \"org.opencontainers.image.description\": \"Waits a given number of seconds, then exits with status 0\", \"org.opencontainers.image.licenses\": \"$licenses\", \"org.opencontainers.image.revision\": \"$commit\", \"org.opencontainers.image.title\": \"delay\", \"org.opencontainers.image.version\": \"$version\"}"
    for field in "os=$os" "architecture=$architecture" "variant=$variant" "created=$created"; do
        [[ $(jq -r --arg key "${field%%=*}" '.[$key] // ""' "$config") == "${field#*=}" ]] ||
            fail "$platform: the config's ${field%%=*} is not ${field#*=}"
    done
    [[ $(jq -r '.config.User' "$config") == 65534 ]] || fail "$platform: the user is not 65534"
    [[ $(jq -c '.config.Entrypoint' "$config") == '["/usr/bin/delay"]' ]] ||
        fail "$platform: the entrypoint is not /usr/bin/delay"
    jq -e --argjson want "$want_labels" '.config.Labels == $want' "$config" >/dev/null ||
        fail "$platform: the labels are not [$want_labels]"
    jq -e --slurpfile manifest "$manifest" '.config.Labels == $manifest[0].annotations' "$config" >/dev/null ||
        fail "$platform: the manifest's annotations are not the config's labels"
    layers=$(jq '.layers | length' "$manifest")
    ((layers == 1)) || fail "$platform: $layers layers, not one"
    root=$work/$program.root
    mkdir "$root" "$work/$program.archive"
    tar -xzf "$(blob "$(jq -r '.layers[0].digest' "$manifest")")" -C "$root"
    tar -xJf "$dist/$archive" -C "$work/$program.archive"
    top=$work/$program.archive/${archive%.tar.xz}
    files=$(cd "$root" && find . ! -type d | sort | tr '\n' ' ')
    [[ $files == "./usr/bin/delay ./usr/share/licenses/delay/LICENSE ./usr/share/licenses/delay/NOTICES " ]] ||
        fail "$platform: the layer holds [$files]"
    for pair in usr/bin/delay:bin/delay usr/share/licenses/delay/LICENSE:share/doc/delay/LICENSE \
        usr/share/licenses/delay/NOTICES:share/doc/delay/NOTICES; do
        cmp "$root/${pair%%:*}" "$top/${pair#*:}" || fail "$platform: /${pair%%:*} is not the archive's ${pair#*:}"
    done
    echo "$platform: $(jq -r '.architecture + "/" + (.variant // "-")' "$config"), user 65534, entrypoint /usr/bin/delay," \
        "licences $licenses, program $(sha256sum <"$root/usr/bin/delay" | cut -c1-16)... as in ${archive}"
    launcher=() inside=
    if root_launcher launcher inside "$root" "$debian" "$qemu" "$cpu"; then
        check_program "$platform, from its layer, ${launcher[*]##*/}" "${launcher[@]}" "$inside/usr/bin/delay"
    fi
done 3<<<"$rows"

# The registry, on a free port of 127.0.0.1, its storage in the work
# folder; stopped by its process id whatever happens. It takes every
# REGISTRY_* variable for a setting of its own: skopeo's is not one.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf 'version: 0.1\nlog:\n  level: error\nstorage:\n  filesystem:\n    rootdirectory: %s\nhttp:\n  addr: 127.0.0.1:%s\n' \
    "$work/registry" "$port" >"$work/registry.yml"
env -u REGISTRY_AUTH_FILE docker-registry serve "$work/registry.yml" >"$work/registry.log" 2>&1 &
registry=$!
remote=docker://127.0.0.1:$port/delay:$version
for ((tries = 0; tries < 50; tries++)); do
    (echo >"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.1
done
if skopeo copy -q --all --preserve-digests --dest-tls-verify=false "$reference" "$remote" &&
    skopeo copy -q --all --preserve-digests --src-tls-verify=false "$remote" "oci:$work/back:$version"; then
    sent=$(sha256sum <"$work/index.json" | cut -c1-64)
    stored=$(skopeo inspect --raw --tls-verify=false "$remote" | sha256sum | cut -c1-64)
    came_back=$(jq -r '.manifests[0].digest' "$work/back/index.json")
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
for pair in "${engine_checks[@]}"; do
    status_of "${pair#*=}" "$engines/${pair%%=*}.status"
    cat "$engines/${pair%%=*}.log"
    case $job_status in
    0) ;;
    77) not_run+=("$(sed -n 's/^skipped: //p' "$engines/${pair%%=*}.log")") ;;
    *) failures=$((failures + 1)) ;;
    esac
done
engine_checks=()
end_check "checked the OCI image of $version: $(facts "$facts_table" platform | paste -sd ' ')"
