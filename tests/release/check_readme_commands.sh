#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the commands that README.md shows, read from README itself, each as
# written but where it would change this machine: every code span that
# looks like a command and every line of a fenced block (a block of another
# language than sh or bat as one) must be one of the table below, matched
# literally, which says what runs it: this check, another check (whose
# script must still hold the text named), or nothing, and why; a command
# README gains, or loses, fails the check until the table says so.
# Each command runs with sudo dropped, in a folder holding a copy of the
# files of one download (the file, SHA256SUMS, SHA256SUMS.asc and the
# release's public key as delay-release-key.asc where the release is
# signed), with HOME a folder of the check's; $(uname -m), $(dpkg
# --print-architecture) and $(pacman-conf Architecture) run as written,
# naming this machine's files (ARCH stands only in commands that other
# checks run, on every architecture's); and:
#   apt-get install   in a Debian 12 root made by mmdebstrap (apt variant,
#                     root mode) from this machine's apt sources, by chroot,
#                     in /root beside the .deb; the program then answers the
#                     short table there
#   dnf install, dnf remove, rpm -V
#                     dnf --installroot into an empty root, with no
#                     repository (an empty reposdir), a release version of
#                     its own and -y; rpm --root on that root; rpm -V also
#                     after a byte is added to the program, which must fail
#   rpm --import && zypper install
#                     rpm --root and zypper --root --non-interactive into an
#                     empty root (zypper's log in the check's folder);
#                     zypper without the import must refuse the signed
#                     package; an unsigned release's takes
#                     --allow-unsigned-rpm instead, as README says
#   pacman-key, pacman -U, pacman -Qkk
#                     pacman-key --gpgdir on a keyring of the check's
#                     (pacman-key --init first), FINGERPRINT the release
#                     key's; pacman with a root, database, cache, log,
#                     keyring and pacman.conf of the check's, Arch's
#                     signature levels with a local package's signature
#                     required (optional where unsigned), --noconfirm;
#                     -Qkk also after a byte is added, which must fail
#   tar -C /usr/local a prefix of the check's for /usr/local, its bin
#                     folder made first with a mode that the command keeps
#   ~/.local          into the check's HOME, whose .local/bin then holds the
#                     delay that Usage's commands run
#   Usage             each command of its table, the wait timed against
#                     the one the table says (a wait of days: still waiting
#                     after 2 s), all at once
#   Verify a download gpg, gpgv, sqv and sha256sum in the order shown, and
#                     again on a copy with SHA256SUMS changed (each command
#                     reading SHA256SUMS.asc must fail) and on one with the
#                     download changed (sha256sum must fail)
#   osslsigncode      -CAfile CA added (README: for a private authority),
#                     CA the release's authority, in the folder of each
#                     .zip's delay.exe, and on a changed copy, which must
#                     fail
# On an unsigned release (the test command's second) the commands that
# check a signature are not run: there is none; the signed release's run
# runs them. The apt part runs beside the rest, and the Usage waits beside
# each other.
# The package managers' parts run as root alone (they install into roots
# of their own, chroot into them, or, mmdebstrap, mount there).
# Usage: check_readme_commands.sh DIST BUILD VERSION CHECKOUT
set -euo pipefail
dist=$(realpath "$1") build=$(realpath "$2") version=$3 checkout=$(realpath "$4")
source "$(dirname "$0")/../../tools/lib/die.sh"
source "$(dirname "$0")/../../tools/lib/checks.sh"
source "$(dirname "$0")/../../tools/lib/facts.sh"
source "$(dirname "$0")/../../tools/lib/record.sh"
source "$(dirname "$0")/../../tools/lib/certificates.sh"
source "$(dirname "$0")/../../tools/lib/launchers.sh"
need "install dpkg" dpkg
# A folder of the check's, which goes at the end, after mmdebstrap: never
# across a mount into its root, should one be left.
work=$(mktemp -d)
making_root=
# clean_up: stops mmdebstrap and the gpg agent of pacman's keyring; what
# was left mounted there fails the check, named, and is unmounted first.
clean_up() {
    local status=$?
    [[ -z $making_root ]] || stop_background "$making_root"
    [[ ! -d $work/pacman-keys ]] || GNUPGHOME=$work/pacman-keys gpgconf --kill all 2>/dev/null || true
    unmount_left "$work" || status=1
    rm -rf --one-file-system "$work"
    exit "$status"
}
trap clean_up EXIT

# What runs each command README shows: HOW|COMMAND, HOW one of
#   run NAME            this check's part NAME
#   by FILE: TEXT       FILE of the checkout, which holds TEXT, as it runs it
#   not REASON          nothing: it cannot run on Debian 12
#   text REASON         it is no command
known=$(
    cat <<'TABLE'
text the synopsis: SECONDS stands for a count|delay SECONDS
run verify|sha256sum -c --ignore-missing SHA256SUMS
run apt|sudo apt-get install ./delay-seconds_1.0.0_$(dpkg --print-architecture).deb
run dnf|sudo dnf install ./delay-seconds-1.0.0-1.$(uname -m).rpm
run zypper|sudo rpm --import delay-release-key.asc && sudo zypper install ./delay-seconds-1.0.0-1.$(uname -m).rpm
run pacman|sudo pacman -U ./delay-seconds-1.0.0-1-$(pacman-conf Architecture).pkg.tar.zst
run usr-local|sudo tar -xJf delay-1.0.0-linux-$(uname -m).tar.xz -C /usr/local --strip-components=1 --no-same-owner --no-overwrite-dir
by packaging/oci/check.sh: loaded=$("${run[@]}" load -i "$image_file"|podman load -i delay-1.0.0-oci.tar
by packaging/oci/check.sh: run "${options[@]}" --name delay-waits "$image" 2|podman run --rm delay:1.0.0 5
by packaging/oci/check.sh: loaded=$("${run[@]}" load -i "$image_file"|docker load -i delay-1.0.0-oci.tar
by packaging/oci/check.sh: run "${options[@]}" --name delay-waits "$image" 2|docker run --rm delay:1.0.0-amd64 5
by packaging/msi/install.sh: run msiexec /i "$windows_msi" /qn|msiexec /i delay-1.0.0-win32.msi /qn
text a part of the commands that hold it, which run it|uname -m
run dnf-remove|sudo dnf remove delay-seconds
run rpm-verify|rpm -V delay-seconds
by packaging/arch/check.sh: in_root "$root" "$carch" -R delay-seconds|sudo pacman -R delay-seconds
run pacman-verify|pacman -Qkk delay-seconds
run pacman-key|sudo pacman-key --add delay-release-key.asc && sudo pacman-key --lsign-key FINGERPRINT
run home|mkdir -p ~/.local && tar -xJf "delay-1.0.0-linux-$(uname -m).tar.xz" -C ~/.local --strip-components=1 --no-overwrite-dir
not Alpine's apk|apk add tar coreutils
by packaging/oci/check.sh: want="Loaded image: localhost/$name"|podman load -i delay-1.0.0-oci.tar && podman run --rm delay:1.0.0 5
by packaging/oci/check.sh: image=$(platform_name "$native_platform")|docker load -i delay-1.0.0-oci.tar && docker run --rm delay:1.0.0-amd64 5
by packaging/oci/check.sh: skopeo copy -q --all|skopeo copy --all oci-archive:delay-1.0.0-oci.tar:delay:1.0.0 docker://REGISTRY/delay:1.0.0
by packaging/oci/check.sh: "$reference" "docker-daemon:$name"|skopeo copy oci-archive:delay-1.0.0-oci.tar:delay:1.0.0 docker-daemon:delay:1.0.0
by packaging/oci/check.sh: COPY --from=%s /usr/bin/delay /usr/local/bin/delay|dockerfile: COPY --from=REGISTRY/delay:1.0.0 /usr/bin/delay /usr/local/bin/delay
not Kubernetes' manifest|yaml: initContainers: - name: wait image: REGISTRY/delay:1.0.0 args: ["5"]
by packaging/msi/install.sh: msiexec /i "$windows_msi" /qn INSTALLDIR="$chosen_folder"|msiexec /i delay-1.0.0-win32.msi /qn INSTALLDIR="D:\Tools\delay"
by packaging/msi/install.sh: run msiexec /x "$windows_msi" /qn|msiexec /x delay-1.0.0-win32.msi /qn
run five|delay 5 && echo "five seconds later"
run usage|delay 3
run usage|delay 3 more words
run usage|delay abc
run usage|delay ""
run usage|delay 1.5
run usage|delay 0x1F
run usage|delay " 7"
run usage|delay +7
run usage|delay -1
run usage|delay 4294967
run usage|delay 4294968
run usage|delay 4294967296
run fullwidth|delay ５
run verify|gpg --dearmor <delay-release-key.asc >delay-release-key.gpg
run verify|gpgv --keyring ./delay-release-key.gpg SHA256SUMS.asc SHA256SUMS
run verify|sqv --keyring delay-release-key.asc SHA256SUMS.asc SHA256SUMS
by packaging/rpm/check.sh: rpm --dbpath "$work/keys" --import "$DELAY_RELEASE_CERTIFICATE"|sudo rpm --import delay-release-key.asc
by packaging/rpm/check.sh: rpm --dbpath "$work/keys" -K "$1"|rpm -K delay-seconds-1.0.0-1.ARCH.rpm
by packaging/rpm/check.sh: signature="digests signatures OK"|digests signatures OK
by packaging/arch/check.sh: gpgv --keyring "$keyring" "$package.sig"|gpgv --keyring ./delay-release-key.gpg delay-seconds-1.0.0-1-ARCH.pkg.tar.zst.sig delay-seconds-1.0.0-1-ARCH.pkg.tar.zst
text the pacman -U above, which this check runs once pacman trusts the key|pacman -U
by packaging/deb/check.sh: "${deb%.deb}.buildinfo" gpgv --keyring "$keyring"|gpgv --keyring ./delay-release-key.gpg delay-seconds_1.0.0_ARCH.buildinfo
not PowerShell's, on Windows alone|Get-AuthenticodeSignature .\delay.exe
run osslsigncode|osslsigncode verify -in delay.exe
by tests/release/check_verify_release.sh: keys=(--keyring "$DELAY_RELEASE_CERTIFICATE" --ca "$DELAY_RELEASE_CA")|tools/verify-release.sh --keyring delay-release-key.asc --ca CA DIR
not grype is not in Debian 12|grype sbom:delay-1.0.0.cdx.json
by tests/release/check_build_from_source.sh: section == "## Build from source"|cmake --preset static-glibc && cmake --build --preset static-glibc && build/static-glibc/src/delay 3
by .ci/run: exec bash tests/run_all.sh|bash tests/run_all.sh
by tests/run_all.sh: cmake ninja-build g++ libgtest-dev|apt-get install cmake ninja-build g++ libgtest-dev
by tests/release/check_build_from_source.sh: grep -x 'sudo cmake --install .*'|sudo cmake --install build/static-glibc --prefix /usr/local --strip
by tests/release/check_build_from_source.sh: grep -A1 -x 'sudo apt-get install musl-dev'|sudo apt-get install musl-dev
by tests/release/check_build_from_source.sh: musl_build=${musl_build//linux-x86_64/linux-$(uname -m)}|cmake --preset linux-x86_64 && cmake --build --preset linux-x86_64 && build/linux-x86_64/src/delay 3
by tests/repository/check_apt.sh: curl -fsSLO URL/delay-archive-keyring.gpg -O URL/delay.sources|curl -fsSLO URL/delay-archive-keyring.gpg -O URL/delay.sources
by tests/repository/check_apt.sh: gpg --show-keys delay-archive-keyring.gpg && cat delay.sources|gpg --show-keys delay-archive-keyring.gpg && cat delay.sources
by tests/repository/check_apt.sh: sudo install -m 0644 delay-archive-keyring.gpg /etc/apt/keyrings/ && sudo install -m 0644 delay.sources /etc/apt/sources.list.d/|sudo install -m 0644 delay-archive-keyring.gpg /etc/apt/keyrings/ && sudo install -m 0644 delay.sources /etc/apt/sources.list.d/
by tests/repository/check_apt.sh: sudo apt-get update && sudo apt-get install delay-seconds|sudo apt-get update && sudo apt-get install delay-seconds
by tests/repository/check_apt.sh: sudo apt-get remove delay-seconds|sudo apt-get remove delay-seconds
by tests/repository/check_apt.sh: sudo rm /etc/apt/sources.list.d/delay.sources /etc/apt/keyrings/delay-archive-keyring.gpg|sudo rm /etc/apt/sources.list.d/delay.sources /etc/apt/keyrings/delay-archive-keyring.gpg
by tests/repository/check_apt.sh: sudo apt-get update|sudo apt-get update
by tests/repository/check_rpm.sh: curl -fsSLO URL/delay-archive-keyring.asc -O URL/delay.repo|curl -fsSLO URL/delay-archive-keyring.asc -O URL/delay.repo
by tests/repository/check_rpm.sh: gpg --show-keys delay-archive-keyring.asc && cat delay.repo|gpg --show-keys delay-archive-keyring.asc && cat delay.repo
by tests/repository/check_rpm.sh: sudo rpm --import delay-archive-keyring.asc && sudo install -m 0644 delay.repo /etc/yum.repos.d/|sudo rpm --import delay-archive-keyring.asc && sudo install -m 0644 delay.repo /etc/yum.repos.d/
by tests/repository/check_rpm.sh: sudo dnf install delay-seconds|sudo dnf install delay-seconds
by tests/repository/check_rpm.sh: sudo dnf upgrade --refresh|sudo dnf upgrade --refresh
by tests/repository/check_rpm.sh: sudo rm /etc/yum.repos.d/delay.repo|sudo rm /etc/yum.repos.d/delay.repo
by tests/repository/check_rpm.sh: sudo rpm -e gpg-pubkey-KEYID|sudo rpm -e gpg-pubkey-KEYID
by tests/repository/check_rpm.sh: sudo rpm --import delay-archive-keyring.asc && sudo zypper addrepo --refresh delay.repo|sudo rpm --import delay-archive-keyring.asc && sudo zypper addrepo --refresh delay.repo
by tests/repository/check_rpm.sh: sudo zypper install delay-seconds|sudo zypper install delay-seconds
by tests/repository/check_rpm.sh: sudo zypper refresh && sudo zypper update|sudo zypper refresh && sudo zypper update
by tests/repository/check_rpm.sh: sudo zypper remove delay-seconds|sudo zypper remove delay-seconds
by tests/repository/check_rpm.sh: sudo zypper removerepo delay|sudo zypper removerepo delay
by tests/repository/check_pacman.sh: curl -fsSLO URL/delay-archive-keyring.asc -O URL/pacman.conf|curl -fsSLO URL/delay-archive-keyring.asc -O URL/pacman.conf
by tests/repository/check_pacman.sh: gpg --show-keys delay-archive-keyring.asc && cat pacman.conf|gpg --show-keys delay-archive-keyring.asc && cat pacman.conf
by tests/repository/check_pacman.sh: sudo pacman-key --add delay-archive-keyring.asc && sudo pacman-key --lsign-key FINGERPRINT|sudo pacman-key --add delay-archive-keyring.asc && sudo pacman-key --lsign-key FINGERPRINT
by tests/repository/check_pacman.sh: sudo tee -a /etc/pacman.conf <pacman.conf|sudo tee -a /etc/pacman.conf <pacman.conf
by tests/repository/check_pacman.sh: sudo pacman -Syu delay-seconds|sudo pacman -Syu delay-seconds
by tests/repository/check_pacman.sh: sudo pacman -Syu|sudo pacman -Syu
by tests/repository/check_pacman.sh: sudo sed -i '/^\[delay\]$/,/^Server = /d' /etc/pacman.conf|sudo sed -i '/^\[delay\]$/,/^Server = /d' /etc/pacman.conf
by tests/repository/check_pacman.sh: sudo pacman-key --delete FINGERPRINT|sudo pacman-key --delete FINGERPRINT
text the gpg --show-keys of the commands below|gpg --show-keys
text the apt-get update of the commands above|apt-get update
text the rpm --import of the commands above|rpm --import
text the pacman-key --add of the commands above|pacman-key --add
TABLE
)

# README's commands, one a line, in the order it shows them, each once: the
# code spans of its text (a span may go on over a line end) whose first
# word, after sudo, is a lowercase name or a path followed by more, or a
# PowerShell Verb-Noun; each line of a fenced sh or bat block (a line that ends in &&,
# | or \ going on in the next); and a fenced block of another language, as
# LANGUAGE: its lines joined.
shown=$(awk '
    function spans(text,    span) {
        while (match(text, /`[^`]+`/)) {
            span = substr(text, RSTART + 1, RLENGTH - 2)
            text = substr(text, RSTART + RLENGTH)
            gsub(/ +/, " ", span)
            if (span ~ /^(sudo )?[a-z.\/~][A-Za-z0-9._\/+~-]* / || span ~ /^[A-Z][a-z]+-[A-Z][A-Za-z]* /) print span
        }
    }
    /^ *```/ {
        if (!fenced) { spans(text); text = ""; fenced = 1; language = $0; sub(/^ *```/, "", language); block = ""; next }
        fenced = 0
        if (language != "sh" && language != "bat") print language ": " block
        next
    }
    fenced { line = $0; sub(/^ +/, "", line); sub(/ +$/, "", line) }
    fenced && (language == "sh" || language == "bat") {
        if (line == "") next
        pending = pending (pending == "" ? "" : " ") line
        if (pending ~ /(&&|\|)$/) next
        if (pending ~ /\\$/) { sub(/ *\\$/, "", pending); next }
        print pending; pending = ""; next
    }
    fenced { block = block (block == "" ? "" : " ") line; next }
    /^ *$/ { spans(text); text = ""; next }
    { text = text " " $0 }
    END { spans(text) }' "$checkout/README.md" | awk '!seen[$0]++')
[[ -n $shown ]] || die 1 "FAIL: no command in $checkout/README.md"

# Each command README shows is in the table, each of the table in README;
# what another check runs is still in its script.
declare -A how_of
while IFS= read -r line; do
    how_of[${line#*|}]=${line%%|*}
done <<<"$known"
while IFS= read -r command; do
    how=${how_of[$command]:-}
    case $how in
    '') fail "README shows [$command], which this check neither runs nor names what runs it: add it to its table" ;;
    by\ *)
        file=${how#by } file=${file%%: *}
        grep -qF -- "${how#*: }" "$checkout/$file" ||
            fail "[$command]: $file no longer holds [${how#*: }], as the table says it runs it"
        ;;
    esac
done <<<"$shown"
while IFS= read -r line; do
    grep -qxF -- "${line#*|}" <<<"$shown" || fail "the table names [${line#*|}], which README no longer shows"
done <<<"$known"
# commands_of NAME: README's commands that this check's part NAME runs, in
# README's order, one a line.
commands_of() {
    local command
    while IFS= read -r command; do
        [[ ${how_of[$command]:-} != "run $1" ]] || echo "$command"
    done <<<"$shown"
}
# command_of NAME: the one command of the part NAME (one, as checked
# below).
command_of() {
    commands_of "$1"
}
# Each part runs what it knows how to: one command, or, verify and usage,
# any number.
parts=" verify usage apt dnf dnf-remove rpm-verify zypper pacman pacman-key pacman-verify usr-local home five fullwidth osslsigncode "
for how in "${how_of[@]}"; do
    [[ $how != run\ * || $parts == *" ${how#run } "* ]] || fail "the table names the part ${how#run }, which this check has not"
done
for part in $parts; do
    commands=$(commands_of "$part")
    [[ $part == verify || $part == usage || ($commands != "" && $commands != *$'\n'*) ]] ||
        fail "the part $part runs [${commands//$'\n'/] [}], not one command"
done
# Nothing runs where README and the table disagree.
((failures == 0)) || exit 1
# without_sudo COMMAND: COMMAND with the sudo before each of its parts
# dropped.
without_sudo() {
    local command=${1#sudo } from='&& sudo ' to='&& '
    echo "${command//"$from"/"$to"}"
}

signed=false
keyring=$work/release.gpg
! signed_release_keys "$dist" "$version" "$keyring" || signed=true
fingerprint=$(release_signing_key "$dist" "$version")
machine=$(uname -m)
mkdir "$work/home"
# download FOLDER FILE...: FOLDER, holding the FILEs of the release as one
# downloads them, with SHA256SUMS, its signature and the key.
download() {
    local folder=$1 file
    shift
    mkdir -p "$folder"
    for file in "$@" SHA256SUMS; do cp "$dist/$file" "$folder/"; done
    if $signed; then
        cp "$dist/SHA256SUMS.asc" "$folder/"
        armoured_certificate "$DELAY_RELEASE_CERTIFICATE" >"$folder/delay-release-key.asc"
    fi
}
# in_folder FOLDER COMMAND: COMMAND, by bash in FOLDER, with the check's
# HOME and no input; its output in work/said.
in_folder() {
    (cd "$1" && HOME=$work/home bash -c "$2") </dev/null >"$work/said" 2>&1
}
# ran NAME FOLDER COMMAND: in_folder, which fails where COMMAND does.
ran() {
    if in_folder "$2" "$3"; then
        echo "$1: $3"
    else
        fail "$1: $3 failed: $(tail -n 5 "$work/said")"
        return 1
    fi
}
# refused NAME FOLDER COMMAND: in_folder, which fails where COMMAND passes.
refused() {
    if in_folder "$2" "$3"; then
        fail "$1: $3 passed"
    else
        echo "$1: $3 refused it: $(grep -v "^$" "$work/said" | tail -n 3 | tr -s " \n" " ")"
    fi
}
# launched ROOT: sets launcher to run a program of ROOT in it.
launched() {
    # shellcheck disable=SC2034 # a program of this machine's stands in the root as it is
    local inside
    launcher=()
    root_launcher launcher inside "$1" "$(dpkg --print-architecture)" - -
}

# The Debian root, made beside the rest: the longest part.
apt=$(command_of apt)
if ((EUID != 0)); then
    not_run+=("[$apt] in a Debian root of mmdebstrap's, which only root makes; $as_root")
elif ! command -v mmdebstrap >/dev/null; then
    not_run+=("mmdebstrap is missing (install mmdebstrap), to run [$apt] in a Debian root")
else
    # This machine's apt sources, in either format.
    sources=()
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
        [[ ! -s $file ]] || sources+=("$file")
    done
    if ((${#sources[@]} == 0)); then
        not_run+=("no apt sources in /etc/apt, to make a Debian root from for [$apt]")
    else
        in_background "$work/mmdebstrap.status" mmdebstrap --quiet --variant=apt --mode=root bookworm \
            "$work/debian" "${sources[@]}" </dev/null >"$work/mmdebstrap.log" 2>&1
        making_root=$background
    fi
fi

# Verify a download, on the archive of this machine.
archive=delay-$version-linux-$machine.tar.xz
download "$work/verify" "$archive"
verify=$(commands_of verify)
while IFS= read -r command; do
    if ! $signed && [[ $command == *delay-release-key* ]]; then
        echo "verify: [$command]: not run, as an unsigned release has no signature to check (the signed release's run runs it)"
        continue
    fi
    ran verify "$work/verify" "$command" || true
done <<<"$verify"
if $signed; then
    download "$work/changed-list" "$archive"
    tampered "$dist/SHA256SUMS" "$work/changed-list/SHA256SUMS"
    download "$work/changed-file" "$archive"
    tampered "$dist/$archive" "$work/changed-file/$archive"
    # Each command in turn, as above: those that read what was changed
    # must fail, the others may.
    while IFS= read -r command; do
        if [[ $command == *SHA256SUMS.asc* ]]; then
            refused "SHA256SUMS changed" "$work/changed-list" "$command"
        else
            in_folder "$work/changed-list" "$command" || true
        fi
        if [[ $command == sha256sum\ * ]]; then
            refused "$archive changed" "$work/changed-file" "$command"
        else
            in_folder "$work/changed-file" "$command" || true
        fi
    done <<<"$verify"
fi

# The archive into a prefix for /usr/local, and into HOME.
prefix=$work/usr/local
mkdir -p "$prefix/bin"
chmod 0775 "$prefix/bin"
download "$work/archive" "$archive"
command=$(without_sudo "$(command_of usr-local)")
if ran "/usr/local" "$work/archive" "${command//\/usr\/local/"$prefix"}"; then
    [[ $(stat -c %a "$prefix/bin") == 775 ]] || fail "/usr/local: $command changed bin's mode to $(stat -c %a "$prefix/bin")"
    [[ -z $(find "$prefix" ! -user "$EUID") ]] || fail "/usr/local: $command left files of another owner"
    [[ -f $prefix/share/man/man1/delay.1 ]] || fail "/usr/local: no share/man/man1/delay.1"
    check_program "/usr/local" "$prefix/bin/delay"
fi
ran "HOME's .local" "$work/archive" "$(command_of home)" && check_program "HOME's .local" "$work/home/.local/bin/delay"

# Usage, with delay on PATH from ~/.local: each command of its table, the
# table's wait beside it, all at once; and the others.
mkdir "$work/usage"
# wait_for TEXT: the least and most milliseconds that README's wait TEXT
# allows, or "long" for one that lasts days.
wait_for() {
    case $1 in
    'no wait'* | 'no time'*) echo 0 1000 ;;
    [0-9]*' s'*)
        local seconds=${1%% s*}
        [[ $seconds =~ ^[0-9]+(\.[0-9]+)?$ ]] || { echo long; return; }
        local ms
        ms=$(awk -v s="$seconds" 'BEGIN { printf "%d", s * 1000 }')
        echo "$ms" $((ms + 10000))
        ;;
    *) echo long ;;
    esac
}
# The table's rows: WAIT|COMMAND, a line for each command of the row.
rows=$(awk '/^## / { section = $0 } section == "## Usage" && /^\| `/ {
        n = split($0, cells, " \\| "); waits = cells[2]; sub(/ \|$/, "", waits); cell = cells[1]
        while (match(cell, /`[^`]+`/)) { print waits "|" substr(cell, RSTART + 1, RLENGTH - 2); cell = substr(cell, RSTART + RLENGTH) }
    }' "$checkout/README.md")
usage_runs=()
# timed NAME COMMAND LIMIT: COMMAND in the background, stopped after LIMIT
# seconds; its status and milliseconds in usage/NAME, its output beside.
timed() {
    (
        started=${EPOCHREALTIME//[!0-9]/}
        status=0
        PATH=$work/home/.local/bin:$PATH HOME=$work/home timeout "$3" bash -c "$2" </dev/null >"$work/usage/$1.out" 2>&1 ||
            status=$?
        echo "$status $(((${EPOCHREALTIME//[!0-9]/} - started) / 1000))" >"$work/usage/$1"
    ) &
    usage_runs+=($!)
}
run_number=0
declare -A expected
while IFS='|' read -r waits command; do
    grep -qxF -- "$command" <<<"$(commands_of usage)" || { fail "Usage's table shows [$command], no command of this check's"; continue; }
    run_number=$((run_number + 1))
    expected[$run_number]="$(wait_for "$waits")|$command|$waits|"
    if [[ ${expected[$run_number]} == long\|* ]]; then
        timed "$run_number" "$command" 2
    else
        timed "$run_number" "$command" 40
    fi
done <<<"$rows"
[[ $(commands_of usage | wc -l) == "$run_number" ]] || fail "Usage's table holds $run_number commands, not those of this check's: $(commands_of usage | tr '\n' ' ')"
# What README's text says of the others.
expected[five]="5000 15000|$(command_of five)|5 s|five seconds later"
expected[fullwidth]="0 1000|$(command_of fullwidth)|no time on Linux|"
timed five "$(command_of five)" 40
timed fullwidth "$(command_of fullwidth)" 40

# The Windows programs' signatures, by the release's authority.
if $signed; then
    command=$(command_of osslsigncode)
    for zip in $(facts "$build/facts/zip.tsv" job); do
        mkdir "$work/$zip"
        (cd "$work/$zip" && cmake -E tar xf "$dist/$zip")
        folder=$(dirname "$(find "$work/$zip" -name delay.exe)")
        ran "$zip" "$folder" "$command -CAfile $(printf %q "$DELAY_RELEASE_CA")" || continue
        tampered "$folder/delay.exe" "$work/delay.exe"
        mv "$work/delay.exe" "$folder/delay.exe"
        refused "$zip, delay.exe changed" "$folder" "$command -CAfile $(printf %q "$DELAY_RELEASE_CA")"
    done
else
    echo "osslsigncode: [$(command_of osslsigncode)]: not run, as an unsigned release has no signature to check"
fi

# dnf, rpm and zypper, each into an empty root.
rpm_file=delay-seconds-$version-1.$machine.rpm
if ((EUID != 0)); then
    not_run+=("dnf, rpm and zypper into roots of their own, which only root installs into; $as_root")
elif ! command -v dnf >/dev/null || ! command -v zypper >/dev/null; then
    not_run+=("dnf or zypper is missing (install dnf and zypper)")
else
    download "$work/rpm" "$rpm_file"
    root=$work/dnf
    mkdir "$root" "$work/repositories"
    dnf_options="--installroot=$root --releasever=12 --setopt=reposdir=$work/repositories -y"
    command=$(without_sudo "$(command_of dnf)")
    if ran dnf "$work/rpm" "${command/#dnf /"dnf $dnf_options "}" && launched "$root"; then
        check_program "dnf install" "${launcher[@]}" /usr/bin/delay
        command=$(command_of rpm-verify)
        command=${command/#rpm /"rpm --root $root "}
        ran "rpm -V" "$work/rpm" "$command" || true
        cp "$root/usr/bin/delay" "$work/delay" && echo >>"$root/usr/bin/delay"
        refused "rpm -V, a byte added" "$work/rpm" "$command"
        cp "$work/delay" "$root/usr/bin/delay"
        command=$(without_sudo "$(command_of dnf-remove)")
        ran "dnf remove" "$work/rpm" "${command/#dnf /"dnf $dnf_options "}" || true
        [[ ! -e $root/usr/bin/delay ]] || fail "dnf remove left /usr/bin/delay"
    fi

    command=$(without_sudo "$(command_of zypper)")
    import=${command%% && *} install=${command#* && }
    [[ $import == "rpm --import "* && $install == "zypper install "* ]] ||
        fail "zypper: [$command] is not rpm --import, then zypper install"
    export ZYPP_LOGFILE=$work/zypper.log
    root=$work/zypper
    mkdir "$root" "$work/unimported"
    install=${install/#zypper /"zypper --root $root --non-interactive "}
    if $signed; then
        refused "zypper without the key" "$work/rpm" "${install//"$root"/"$work/unimported"}"
        ran zypper "$work/rpm" "${import/#rpm /"rpm --root $root "} && $install" || true
    else
        ran "zypper, unsigned" "$work/rpm" "${install/ install / install --allow-unsigned-rpm }" || true
    fi
    [[ ! -d $root/usr ]] || { launched "$root" && check_program "zypper install" "${launcher[@]}" /usr/bin/delay; }
fi

# pacman-key, then pacman -U of the package and its signature, and -Qkk.
package=delay-seconds-$version-1-$(pacman-conf Architecture 2>/dev/null || echo "$machine").pkg.tar.zst
if ((EUID != 0)); then
    not_run+=("pacman into a root of its own, which only root installs into; $as_root")
elif ! command -v pacman-key >/dev/null; then
    not_run+=("pacman is missing (install pacman-package-manager)")
else
    root=$work/pacman
    keyring=$work/pacman-keys
    mkdir -p "$root/var/lib/pacman" "$keyring" "$work/pacman-cache"
    files=("$package")
    level=Optional
    if $signed; then
        files+=("$package.sig")
        level=Required
    fi
    download "$work/arch" "${files[@]}"
    printf '[options]\nSigLevel = Required DatabaseOptional\nLocalFileSigLevel = %s\n' "$level" >"$work/pacman.conf"
    pacman_options="--root $root --dbpath $root/var/lib/pacman --cachedir $work/pacman-cache --logfile $work/pacman.log"
    pacman_options+=" --gpgdir $keyring --config $work/pacman.conf --noconfirm"
    if $signed; then
        pacman-key --gpgdir "$keyring" --init >"$work/pacman-key.log" 2>&1 || fail "pacman-key --init: $(cat "$work/pacman-key.log")"
        command=$(without_sudo "$(command_of pacman-key)")
        command=${command//pacman-key /"pacman-key --gpgdir $keyring "}
        ran pacman-key "$work/arch" "${command//FINGERPRINT/"$fingerprint"}" || true
    else
        echo "pacman-key: [$(command_of pacman-key)]: not run, as an unsigned release has no signature to check"
    fi
    command=$(without_sudo "$(command_of pacman)")
    if ran "pacman -U" "$work/arch" "${command/#pacman /"pacman $pacman_options "}" && launched "$root"; then
        check_program "pacman -U" "${launcher[@]}" /usr/bin/delay
        command=$(command_of pacman-verify)
        command=${command/#pacman /"pacman $pacman_options "}
        ran "pacman -Qkk" "$work/arch" "$command" || true
        echo >>"$root/usr/bin/delay"
        refused "pacman -Qkk, a byte added" "$work/arch" "$command"
    fi
    GNUPGHOME=$keyring gpgconf --kill all 2>/dev/null || true
fi

# The Usage runs' verdicts, each in its file: wait's own may be lost
# (in_background, checks.sh, says why).
for run in "${usage_runs[@]}"; do wait "$run" 2>/dev/null || true; done
for run in $(printf '%s\n' "${!expected[@]}" | sort -n); do
    IFS='|' read -r bounds command waits output <<<"${expected[$run]}"
    read -r status ms <"$work/usage/$run"
    said=$(cat "$work/usage/$run.out")
    if [[ $bounds == long ]]; then
        if [[ $status != 124 || -n $said ]]; then
            fail "Usage: $command: status $status, output [$said], $ms ms; expected still waiting after 2 s ($waits)"
        else
            echo "Usage: $command: still waiting after $ms ms ($waits)"
        fi
        continue
    fi
    read -r least most <<<"$bounds"
    if [[ $status != 0 || $said != "$output" ]] || ((ms < least || ms >= most)); then
        fail "Usage: $command: status $status, output [$said], $ms ms; expected $waits, output [$output]"
    else
        echo "Usage: $command: $ms ms ($waits)"
    fi
done

# apt-get install in the Debian root.
if [[ -n $making_root ]]; then
    status_of "$making_root" "$work/mmdebstrap.status"
    making_root=
    if ((job_status != 0)); then
        fail "mmdebstrap could not make a Debian root: $(tail -n 5 "$work/mmdebstrap.log")"
    else
        mounted=$(findmnt -rn -o TARGET | grep -F "$work/" || true)
        [[ -z $mounted ]] || fail "mmdebstrap left mounted [$mounted]"
        deb=delay-seconds_${version}_$(dpkg --print-architecture).deb
        cp "$dist/$deb" "$work/debian/root/"
        command=$(without_sudo "$apt")
        if ran apt-get "$work" "chroot debian /usr/bin/env HOME=/root bash -c $(printf %q "cd /root && $command")" &&
            launched "$work/debian"; then
            check_program "apt-get install" "${launcher[@]}" delay
        fi
    fi
fi
end_check "ran README's commands: $(grep -c '^run ' <<<"$known") here, $(grep -c '^by ' <<<"$known") by other checks, $(grep -c '^not ' <<<"$known") not on Debian 12"
