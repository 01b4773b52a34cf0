#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The RPM repository as dnf and zypper users have it: DIST published by
# tools/publish-repository.sh into a tree of the check's, served on
# 127.0.0.1; each client, into an empty root of its own, set up by the
# commands below as README gives them (sudo dropped, URL the served tree's,
# each client's root option added, /etc/yum.repos.d the root's), installs
# delay-seconds, which answers the short table there; then FIXTURE's next
# release is published into the same tree, upgraded to, run, and removed
# with the repository and its key. Every package in the tree is its
# release's file (SHA256SUMS). Refused, each in a fresh root set up as
# README says: a changed primary.xml.gz, repomd.xml signed by the other key
# alone, a package whose bytes changed. The same releases published at once
# into another tree give the same metadata, but for its signature. A
# rotation: the tree published again with the release's key and the new
# one, which gives the same metadata too: dnf verifies it trusting either
# key alone, zypper trusting the release's (it reads the last signature
# alone, which tools/repository/rpm.sh makes the first key's), neither
# trusting the other key; then with the new key first, which zypper
# trusting the new key verifies. The architectures that only another
# machine runs are installed through the index with each client's way of
# naming one: dnf's --forcearch and zypp.conf's arch (zypper has no option
# for it).
# No key is imported but by rpm --import and dnf's own question, which dnf
# asks for repo_gpgcheck (answered y, on its standard input, where it shows
# the release key's fingerprint); zypper runs non-interactive, so rejects
# any key that it is offered.
# Usage: check_rpm.sh FIXTURE DIST CHECKOUT
set -euo pipefail
fixture=$(realpath "$1") dist=$(realpath "$2") checkout=$(realpath "$3")
source "$(dirname "$0")/../../tools/lib/die.sh"
source "$(dirname "$0")/../../tools/lib/checks.sh"
source "$(dirname "$0")/../../tools/lib/launchers.sh"
source "$(dirname "$0")/../../tools/lib/served.sh"
((EUID == 0)) || skip "dnf and zypper install into roots of their own, which only root installs into; $as_root"
need "install dnf, zypper, rpm, createrepo-c, curl and gnupg" dnf zypper rpm rpmbuild createrepo_c curl gpg
for file in gnupg release.fpr new.fpr other.fpr next next.version; do
    [[ -e $fixture/$file ]] || die 1 "FAIL: the fixture $fixture has no $file (tests/repository/make_fixture.sh makes it)"
done
release_key=$(<"$fixture/release.fpr") new_key=$(<"$fixture/new.fpr") other_key=$(<"$fixture/other.fpr")
next=$fixture/next next_version=$(<"$fixture/next.version")
machine=$(uname -m)
version=$(rpm -qp --nosignature --qf '%{VERSION}' "$dist"/delay-seconds-*-1."$machine".rpm 2>/dev/null) ||
    die 1 "FAIL: $dist holds no .rpm of $machine"
work=$(mktemp -d)
# clean_up: stops the server, and the gpg agents that dnf starts for the
# keyring of each root's repository.
clean_up() {
    local status=$? keyring
    stop_serving
    while read -r keyring; do
        [[ -z $keyring ]] || GNUPGHOME=$keyring gpgconf --kill all 2>/dev/null || true
    done <<<"$(find "$work" -type d -path '*/var/cache/dnf/*/pubring' 2>/dev/null)"
    rm -rf "$work"
    exit "$status"
}
trap clean_up EXIT
export GNUPGHOME=$fixture/gnupg
for who in release new other; do
    key=${who}_key
    gpg --batch --armor --export "${!key}" >"$work/$who.asc"
done
# zypper writes its log beside the roots, not in /var/log.
export ZYPP_LOGFILE=$work/zypper.log

# Debian's rpm keeps its database in ~/.rpmdb: a home of the check's,
# whose .rpmmacros puts it in the root's /var/lib/rpm, as on Fedora and
# openSUSE, for rpm, dnf and zypper alike.
mkdir "$work/home"
echo '%_dbpath /var/lib/rpm' >"$work/home/.rpmmacros"
export HOME=$work/home
tree=$work/tree
mkdir "$tree"
serve_folder "$tree" "$work/served.log"
url=$served_url
# publish KEYS RELEASE_DIR...: the RELEASE_DIRs into the tree, signed by
# KEYS.
publish() {
    local keys=$1
    shift
    DELAY_SIGNING_KEY=$keys bash "$checkout/tools/publish-repository.sh" --url "$url" "$@" "$tree" >"$work/published" 2>&1 ||
        die 1 "FAIL: publish-repository.sh --url $url ${*##*/}: $(tail -n 3 "$work/published")"
}

# README's commands, URL standing for the repository's address and KEYID
# for the last 8 digits of the key's fingerprint, in lowercase (the name
# rpm gives the key); the removals, one command a line.
# shellcheck disable=SC2034 # read by name
{
    fetch_key='curl -fsSLO URL/delay-archive-keyring.asc'
    show_key='gpg --show-keys delay-archive-keyring.asc'
    import_key='sudo rpm --import delay-archive-keyring.asc'
    dnf_add='sudo curl -fsSL -o /etc/yum.repos.d/delay.repo URL/delay.repo'
    dnf_install='sudo dnf install delay-seconds'
    dnf_upgrade='sudo dnf upgrade --refresh'
    dnf_remove='sudo dnf remove delay-seconds
sudo rm /etc/yum.repos.d/delay.repo
sudo rpm -e gpg-pubkey-KEYID'
    zypper_add='sudo zypper addrepo --refresh URL/delay.repo'
    zypper_install='sudo zypper install delay-seconds'
    zypper_upgrade='sudo zypper refresh && sudo zypper update'
    zypper_remove='sudo zypper remove delay-seconds
sudo zypper removerepo delay
sudo rpm -e gpg-pubkey-KEYID'
}
keyid=${release_key: -8}
keyid=${keyid,,}

# as_run CLIENT ROOT COMMAND: README's COMMAND as the check runs it for
# CLIENT (dnf or zypper) into ROOT: each part without sudo, URL and KEYID
# filled in, /etc/yum.repos.d the root's, and dnf, zypper and rpm on the
# root (dnf with the options in dnf_extra too).
as_run() {
    local client=$1 root=$2 command=$3 part run=
    [[ $client == dnf || $client == zypper ]] || die 2 "as_run: no client $client"
    command=${command//URL/$url}
    command=${command//KEYID/$keyid}
    command=${command//\/etc\/yum.repos.d/$root/etc/yum.repos.d}
    while [[ -n $command ]]; do
        part=${command%% && *}
        if [[ $command == *" && "* ]]; then command=${command#* && }; else command=; fi
        part=${part#sudo }
        case $part in
        dnf\ *) part="dnf --installroot=$root --releasever=12 --setopt=reposdir=$root/etc/yum.repos.d --setopt=skip_if_unavailable=False ${dnf_extra:-}${part#dnf }" ;;
        zypper\ *) part="zypper --root $root --non-interactive ${part#zypper }" ;;
        rpm\ *) part="rpm --root $root ${part#rpm }" ;;
        esac
        run+="${run:+ && }$part"
    done
    echo "$run"
}
# in_folder FOLDER COMMAND: COMMAND, by bash in FOLDER, as a user runs it
# (no GNUPGHOME), answering y to each question on its
# standard input; its output in work/said.
in_folder() {
    (cd "$1" && env -u GNUPGHOME bash -c "$2") < <(yes y) >"$work/said" 2>&1
}
# ran NAME FOLDER COMMAND: in_folder, which fails where COMMAND does.
ran() {
    if in_folder "$2" "$3"; then
        echo "$1: ran"
    else
        fail "$1: [$3] failed: $(grep -v '^$' "$work/said" | tail -n 5)"
        return 1
    fi
}
# refused NAME FOLDER COMMAND: in_folder, which fails where COMMAND passes.
refused() {
    if in_folder "$2" "$3"; then
        fail "$1: [$3] passed: $(grep -v '^$' "$work/said" | tail -n 3)"
    else
        echo "$1: refused: $(client_said)"
    fi
}
# client_said: the client's words of why it stopped, in a line: its lines
# that name an error, else its last.
client_said() {
    local said
    said=$(grep -i 'error\|fail\|signature\|checksum\|digest\|unknown key\|match' "$work/said" | grep -v '^ *Note:' | head -n 3) ||
        said=$(grep -v '^$' "$work/said" | tail -n 2)
    tr -s ' \n' ' ' <<<"$said"
}
# set_up CLIENT NAME: a fresh root, work/NAME/root, set up as README says:
# the key fetched, its fingerprint compared, imported, the repository
# added; the folder of the download, work/NAME, in folder.
set_up() {
    local client=$1 command add=${1}_add
    folder=$work/$2 root=$work/$2/root
    mkdir -p "$root/etc/yum.repos.d"
    for command in "$fetch_key" "$show_key" "$import_key" "${!add}"; do
        ran "$2: ${command//URL/$url}" "$folder" "$(as_run "$client" "$root" "$command")" || return 1
        if [[ $command == "$show_key" ]] && ! grep -q "$release_key" "$work/said"; then
            fail "$2: $show_key does not show the release key's fingerprint $release_key: $(cat "$work/said")"
            return 1
        fi
    done
}
# installed ROOT: what rpm says is installed in ROOT, but its keys and the
# neighbour.
installed() {
    rpm --root "$1" -qa --qf '%{NAME}-%{VERSION}-%{RELEASE}.%{ARCH}\n' 2>/dev/null |
        grep -v '^gpg-pubkey-\|^delay-check-neighbour-' || true
}
# zypper's rpmdb2solv (libsolv 0.7.23) fails where the last package of a
# database goes ("Failed to cache rpm database"): the root that zypper
# removes from holds another package, as every system does, made here.
cat >"$work/neighbour.spec" <<'EOF'
Name: delay-check-neighbour
Version: 1
Release: 1
Summary: A package beside delay-seconds
License: MIT
BuildArch: noarch
%description
A package beside delay-seconds, in the root that zypper removes it from.
%files
EOF
rpmbuild --quiet --define "_topdir $work/rpmbuild" -bb "$work/neighbour.spec" >"$work/said" 2>&1 ||
    die 1 "FAIL: rpmbuild could not make the neighbour package: $(tail -n 3 "$work/said")"
neighbour=$(find "$work/rpmbuild/RPMS" -name 'delay-check-neighbour-*.rpm')
# runs NAME ROOT VERSION: that ROOT holds delay-seconds VERSION of this
# machine, whose program answers the short table there.
runs() {
    # shellcheck disable=SC2034 # a program of this machine's stands in the root as it is
    local launcher=() inside
    [[ $(installed "$2") == "delay-seconds-$3-1.$machine" ]] ||
        { fail "$1: installed is [$(installed "$2")], not delay-seconds-$3-1.$machine"; return; }
    root_launcher launcher inside "$2" "$(dpkg --print-architecture)" - - &&
        check_program "$1" "${launcher[@]}" /usr/bin/delay
}
# The fingerprint as dnf shows it, in groups of four.
spaced_key=$(sed 's/..../& /g; s/ $//' <<<"$release_key")

# The release, published; each package its release's file.
publish "$release_key" "$dist"
# same_as_released FOLDER...: each package in the tree is the file of that
# name that a release FOLDER's SHA256SUMS lists.
same_as_released() {
    local package name sum listed
    for package in "$tree"/rpm/*.rpm; do
        name=${package##*/} sum=$(sha256sum "$package") sum=${sum%% *}
        listed=$(cat "${@/%//SHA256SUMS}" | awk -v name="$name" '{ sub(/^\*/, "", $2) } $2 == name { print $1 }')
        [[ -n $listed ]] || { fail "the tree holds $name, which no release lists"; continue; }
        [[ $listed == "$sum" ]] || fail "the tree's $name is not its release's file: sha256 $sum, not $listed"
    done
    echo "the tree's $(find "$tree/rpm" -name '*.rpm' | wc -l) packages: their releases' files (SHA256SUMS)"
}
same_as_released "$dist"

# Each client: set up, install, run.
mkdir -p "$work/zypper/root"
rpm --root "$work/zypper/root" -i --nosignature "$neighbour" 2>/dev/null || die 1 "FAIL: rpm -i of the neighbour failed"
for client in dnf zypper; do
    install=${client}_install
    if set_up "$client" "$client" && ran "$client: ${!install}" "$folder" "$(as_run "$client" "$root" "${!install}")"; then
        runs "$client install" "$root" "$version"
        if [[ $client == dnf ]]; then
            # dnf asks, for repo_gpgcheck, to import gpgkey= into its own
            # keyring of the repository, whatever rpm holds: here, the
            # release key, answered y.
            grep -q "Fingerprint: $spaced_key" "$work/said" ||
                fail "dnf install: no question for the release key $spaced_key: $(grep -A3 'Importing GPG key' "$work/said")"
        fi
    fi
done
# dnf answered no at that question: the index is refused.
if set_up dnf dnf-no; then
    if (cd "$folder" && env -u GNUPGHOME bash -c "$(as_run dnf "$root" "$dnf_install")") </dev/null \
        >"$work/said" 2>&1; then
        fail "dnf, its question for the index's key answered no: installed all the same"
    else
        echo "dnf, its question for the index's key answered no: refused: $(grep 'Error' "$work/said" | head -n 1)"
    fi
fi

# The next release, published into the same tree; upgraded, run, removed.
publish "$release_key" "$next"
same_as_released "$dist" "$next"
for client in dnf zypper; do
    upgrade=${client}_upgrade remove=${client}_remove root=$work/$client/root
    [[ -d $root/usr ]] || continue
    if ran "$client: ${!upgrade}" "$work/$client" "$(as_run "$client" "$root" "${!upgrade}")"; then
        runs "$client upgrade" "$root" "$next_version"
        ! grep -q 'Importing GPG key\|New repository or package signing key' "$work/said" ||
            fail "$client: ${!upgrade} asked to import a key: $(cat "$work/said")"
    fi
    removed=true
    while IFS= read -r command; do
        ran "$client: $command" "$work/$client" "$(as_run "$client" "$root" "$command")" || removed=false
    done <<<"${!remove}"
    if $removed; then
        [[ -z $(installed "$root") && ! -e $root/usr/bin/delay ]] || fail "$client: its removal left [$(installed "$root")]"
        [[ -z $(rpm --root "$root" -qa 'gpg-pubkey*' 2>/dev/null) ]] || fail "$client: its removal left the key"
        [[ -z $(find "$root/etc/yum.repos.d" "$root/etc/zypp/repos.d" -type f 2>/dev/null) ]] ||
            fail "$client: its removal left a repository file"
    fi
done

# install_in CLIENT NAME: README's install into a fresh root set up as
# README says, as a refusal's client.
install_in() {
    local install=${1}_install
    set_up "$1" "$2" || return 1
    refused "$2" "$folder" "$(as_run "$1" "$root" "${!install}")"
}
# The refusals, each of a change to the tree, undone after.
repodata=$tree/rpm/repodata
primary=$(find "$repodata" -name '*-primary.xml.gz')
package=$tree/rpm/delay-seconds-$next_version-1.$machine.rpm
cp -a "$repodata" "$work/repodata"
for change in primary signature package; do
    case $change in
    primary) tampered "$primary" "$work/changed" && cp "$work/changed" "$primary" ;;
    signature)
        gpg --batch --yes --armor --local-user "$other_key!" --detach-sign --output "$repodata/repomd.xml.asc" \
            "$repodata/repomd.xml" 2>/dev/null
        ;;
    package) tampered "$package" "$work/changed" && cp "$package" "$work/package" && cp "$work/changed" "$package" ;;
    esac
    for client in dnf zypper; do
        install_in "$client" "$client-$change" || true
        [[ ! -e $work/$client-$change/root/usr/bin/delay ]] || fail "$client-$change: /usr/bin/delay installed all the same"
    done
    rm -rf "$repodata" && cp -a "$work/repodata" "$repodata"
    [[ ! -f $work/package ]] || mv "$work/package" "$package"
done

# The same releases published at once into a tree of their own, their
# files copied now, give the same metadata but for its signature; so does
# the rotation: the tree published again, signed by both keys.
# same_metadata NAME FOLDER: fails where FOLDER's repodata is not the
# tree's, but for repomd.xml.asc.
same_metadata() {
    if diff -r --exclude=repomd.xml.asc "$2" "$repodata" >"$work/differs"; then
        echo "$1: the same metadata"
    else
        fail "$1: other metadata: $(head -n 5 "$work/differs")"
    fi
}
mkdir "$work/again"
DELAY_SIGNING_KEY=$release_key bash "$checkout/tools/publish-repository.sh" --url "$url" "$dist" "$next" "$work/again" \
    >"$work/said" 2>&1 || fail "publish-repository.sh into a tree of its own: $(tail -n 3 "$work/said")"
same_metadata "both releases published at once into another tree" "$work/again/rpm/repodata"
# trusting CLIENT WHO STEP: a fresh root whose client trusts WHO's key
# alone: rpm's keys and, for dnf, gpgkey=, that key's file; the command that
# reads the index in command.
trusting() {
    local client=$1 who=$2 name=$1-trusting-$2-$3
    root=$work/$name folder=$work/$name
    mkdir -p "$root/etc/yum.repos.d"
    rpm --root "$root" --import "$work/$who.asc" 2>/dev/null || fail "$name: rpm --import failed"
    if [[ $client == dnf ]]; then
        sed "s|^gpgkey=.*|gpgkey=file://$work/$who.asc|" "$tree/delay.repo" >"$root/etc/yum.repos.d/delay.repo"
        command="dnf makecache"
    else
        in_folder "$folder" "$(as_run zypper "$root" "$zypper_add")" || fail "$name: $zypper_add failed: $(cat "$work/said")"
        command="zypper refresh"
    fi
    command=$(as_run "$client" "$root" "$command")
}
# The rotation's steps (CONTRIBUTING): first "RELEASE NEW", then "NEW
# RELEASE"; what each client, trusting one key alone, does with the index:
# verifies it, refuses it, or, not promised, a note (zypper reads the last
# signature alone, the first key's: a zypper user imports the new key in
# the first step).
rotation=$(
    cat <<'TABLE'
1 dnf release verifies
1 dnf new verifies
1 dnf other refuses
1 zypper release verifies
1 zypper new note
1 zypper other refuses
2 zypper new verifies
2 zypper release note
TABLE
)
for step in 1 2; do
    if ((step == 1)); then
        cp -a "$repodata" "$work/before"
        publish "$release_key $new_key" "$next"
        same_metadata "published again, signed by two keys" "$work/before"
        first=$release_key second=$new_key
    else
        publish "$new_key $release_key" "$next"
        first=$new_key second=$release_key
    fi
    signers=$(gpg --batch --list-packets "$repodata/repomd.xml.asc" 2>/dev/null | sed -n 's/^:signature packet: .* keyid //p') ||
        true
    [[ $signers == "${second: -16}"$'\n'"${first: -16}" ]] ||
        fail "rotation, step $step: repomd.xml.asc is not signed by ${second: -16}, then the first key ${first: -16}: [${signers//$'\n'/ }]"
    while read -r -u 3 at client who does; do
        ((at == step)) || continue
        trusting "$client" "$who" "$step"
        name="rotation, step $step: $client trusting the $who key alone"
        case $does in
        verifies) ran "$name" "$folder" "$command" || true ;;
        refuses) refused "$name" "$folder" "$command" ;;
        note)
            if in_folder "$folder" "$command"; then
                echo "note: $name: verified"
            else
                echo "note: $name: refused, as zypper reads the last signature alone: $(grep -i -m 1 'unknown key' "$work/said")"
            fi
            ;;
        esac
    done 3<<<"$rotation"
done

# The architectures that only another machine runs, through the index:
# the newest package of each in the tree, into a root.
newest=$(for package in "$tree"/rpm/delay-seconds-*.rpm; do
    rpm -qp --nosignature --qf '%{ARCH} %{VERSION}-%{RELEASE}\n' "$package" 2>/dev/null
done | sort -k1,1 -k2,2V | awk -v machine="$machine" '$1 != machine { newest[$1] = $2 } END { for (a in newest) print a, newest[a] }' | sort)
[[ -n $newest ]] || fail "the tree holds no package of another architecture than $machine"
while read -r -u 3 architecture release; do
    for client in dnf zypper; do
        name=$client-$architecture
        set_up "$client" "$name" || continue
        install=${client}_install
        if [[ $client == dnf ]]; then
            command=$(dnf_extra="--forcearch=$architecture " as_run dnf "$root" "${!install}")
        else
            printf '[main]\narch = %s\n' "$architecture" >"$work/$name/zypp.conf"
            command="ZYPP_CONF=$work/$name/zypp.conf $(as_run zypper "$root" "${!install}")"
        fi
        ran "$name: ${!install}" "$folder" "$command" || continue
        if [[ $(installed "$root") == "delay-seconds-$release.$architecture" ]]; then
            echo "$name: delay-seconds-$release.$architecture installed"
        else
            fail "$name: installed [$(installed "$root")], not delay-seconds-$release.$architecture"
        fi
        rpm --root "$root" -V delay-seconds >"$work/said" 2>&1 || fail "$name: rpm -V: $(cat "$work/said")"
    done
done 3<<<"$newest"
end_check "dnf and zypper installed, upgraded and removed delay-seconds from the repository at $url"
