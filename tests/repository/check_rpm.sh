#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The RPM repository as dnf and zypper users have it: DIST published by
# tools/publish-repository.sh into a tree of the check's, served on
# 127.0.0.1; each client, into an empty root of its own, set up by the
# commands below as README gives them (sudo dropped, URL the served tree's,
# each client's root option added, /etc/yum.repos.d the root's, under umask
# 077, as a careful user's): the key file and delay.repo downloaded, the key
# file holding exactly the release's key, delay.repo the tree's address and
# its signature checks, the root's /etc/yum.repos.d/delay.repo readable by
# all; installs delay-seconds, which answers the short table there; then
# FIXTURE's next release is published into the same tree, upgraded to, run,
# and removed with the repository and its key. Every package in the tree is
# its release's file (SHA256SUMS). Refused, each in a fresh root set up as
# README says, and each in the client's own words (a refusal for another
# reason fails): a changed primary.xml.gz, repomd.xml signed by the other
# key alone, a package whose bytes changed. The same releases published at
# once into another tree give the same metadata, but for its signature. A
# rotation: the tree published again with the release's key and the new
# one, which gives the same metadata too and a key file of exactly the two:
# dnf verifies it trusting either key alone, zypper trusting the release's
# (it reads the last signature alone, which tools/repository/rpm.sh makes
# the first key's), neither trusting the other key; then with the new key
# first, which zypper trusting the new key verifies. The architectures that
# only another machine runs are installed through the index with each
# client's way of naming one: dnf's --forcearch and zypp.conf's arch
# (zypper has no option for it).
# No key is imported but by rpm --import and dnf's own question, which dnf
# asks for repo_gpgcheck, to import gpgkey= into a keyring of its own for
# the repository: answered y on its standard input once the fingerprint it
# shows is the release key's, and no other's; zypper runs non-interactive,
# so rejects any key that it is offered.
# Usage: check_rpm.sh FIXTURE DIST CHECKOUT
set -euo pipefail
fixture=$(realpath "$1") dist=$(realpath "$2") checkout=$(realpath "$3")
source "$(dirname "$0")/../../tools/lib/die.sh"
source "$(dirname "$0")/../../tools/lib/checks.sh"
source "$(dirname "$0")/../../tools/lib/launchers.sh"
source "$(dirname "$0")/../../tools/lib/served.sh"
source "$(dirname "$0")/../../tools/lib/published.sh"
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
serve_tree "$tree"

# README's commands, URL standing for the repository's address and KEYID
# for the last 8 digits of the key's fingerprint, in lowercase (the name
# rpm gives the key); a removal, one command a line.
readme=$(
    cat <<'TABLE'
fetch|curl -fsSLO URL/delay-archive-keyring.asc -O URL/delay.repo
show|gpg --show-keys delay-archive-keyring.asc && cat delay.repo
dnf add|sudo rpm --import delay-archive-keyring.asc && sudo install -m 0644 delay.repo /etc/yum.repos.d/
dnf install|sudo dnf install delay-seconds
dnf upgrade|sudo dnf upgrade --refresh
dnf remove|sudo dnf remove delay-seconds
dnf remove|sudo rm /etc/yum.repos.d/delay.repo
dnf remove|sudo rpm -e gpg-pubkey-KEYID
zypper add|sudo rpm --import delay-archive-keyring.asc && sudo zypper addrepo --refresh delay.repo
zypper install|sudo zypper install delay-seconds
zypper upgrade|sudo zypper refresh && sudo zypper update
zypper remove|sudo zypper remove delay-seconds
zypper remove|sudo zypper removerepo delay
zypper remove|sudo rpm -e gpg-pubkey-KEYID
TABLE
)
# readme NAME: README's commands of NAME, one a line.
readme() {
    awk -F '|' -v name="$1" '$1 == name { sub(/^[^|]*\|/, ""); print }' <<<"$readme"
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
# spaced FINGERPRINT: the fingerprint as dnf shows it, in groups of four.
spaced() {
    sed 's/..../& /g; s/ $//' <<<"$1"
}
# in_folder FOLDER COMMAND: COMMAND, by bash in FOLDER, as a user runs it
# (no GNUPGHOME, under umask 077), its output in work/said. Each of dnf's
# questions on its standard input is answered once dnf has shown it: y
# while every key that it has offered to import is asked_key's (the
# release key's, unless set; none, at a question of another kind), n once
# another is. A question unanswered for a minute, being none that the
# check knows, ends dnf's input, which dnf takes for no.
in_folder() {
    local expected pid answers asked=0 questions offered answer size=0 quiet=$SECONDS status=0
    if [[ $2 != "dnf "* && $2 != *" && dnf "* ]]; then
        (cd "$1" && umask 077 && exec env -u GNUPGHOME bash -c "$2") </dev/null >"$work/said" 2>&1
        return
    fi
    expected=$(spaced "${asked_key-$release_key}")
    rm -f "$work/answers" && mkfifo "$work/answers"
    (cd "$1" && umask 077 && exec env -u GNUPGHOME bash -c "$2") <"$work/answers" >"$work/said" 2>&1 &
    pid=$!
    exec {answers}>"$work/answers"
    while kill -0 "$pid" 2>/dev/null; do
        questions=$(grep -o 'Is this ok \[y/N\]: ' "$work/said" | wc -l)
        if ((questions > asked)); then
            offered=$(sed -n 's/^ *Fingerprint: //p' "$work/said" | sort -u)
            answer=n
            [[ -z ${asked_key-$release_key} || ${offered:-$expected} != "$expected" ]] || answer=y
            # dnf may have ended since: the write, in a subshell of its own.
            (echo "$answer" >&"$answers") 2>/dev/null || true
            asked=$((asked + 1)) quiet=$SECONDS
        elif [[ $(stat -c %s "$work/said") != "$size" ]]; then
            size=$(stat -c %s "$work/said") quiet=$SECONDS
        elif [[ -n $answers ]] && ((SECONDS - quiet > 60)); then
            exec {answers}>&-
            answers=
        fi
        sleep 0.02
    done
    [[ -z $answers ]] || exec {answers}>&-
    wait "$pid" || status=$?
    return "$status"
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
# refused NAME FOLDER WORDS COMMAND: in_folder, which fails where COMMAND
# passes, or fails without saying WORDS (an extended regular expression):
# a refusal for another reason (a server gone, a typo) is none.
refused() {
    if in_folder "$2" "$4"; then
        fail "$1: [$4] passed: $(grep -v '^$' "$work/said" | tail -n 3)"
    elif ! grep -Eq -- "$3" "$work/said"; then
        fail "$1: [$4] failed without saying [$3]: $(client_said)"
    else
        echo "$1: refused: $(grep -E -m 1 -- "$3" "$work/said" | tr -s ' ')"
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
# keys_of FILE: the fingerprints of the keys that the key file FILE holds,
# sorted, as gpg --show-keys reads them.
keys_of() {
    gpg --batch --show-keys --with-colons "$1" 2>/dev/null |
        awk -F : '$1 == "pub" { primary = 1 } $1 == "fpr" && primary { print $10; primary = 0 }' | sort
}
# fetched NAME FOLDER KEY...: README's download and look into FOLDER: the
# key file holds exactly the KEYs, which gpg shows, and delay.repo, as cat
# shows it, the tree's address and its signature checks.
fetched() {
    local command key expected line
    expected=$(printf '%s\n' "${@:3}" | sort)
    mkdir -p "$2"
    for command in "$(readme fetch)" "$(readme show)"; do
        ran "$1: ${command//URL/$url}" "$2" "${command//URL/$url}" || return 1
    done
    [[ $(keys_of "$2/delay-archive-keyring.asc") == "$expected" ]] ||
        { fail "$1: delay-archive-keyring.asc holds [$(keys_of "$2/delay-archive-keyring.asc" | paste -sd ' ')], not exactly [${*:3}]"; return 1; }
    for key in "${@:3}"; do
        grep -qx " *$key" "$work/said" || { fail "$1: gpg --show-keys does not show $key: $(cat "$work/said")"; return 1; }
    done
    for line in "baseurl=$url/rpm" gpgcheck=1 repo_gpgcheck=1 "gpgkey=$url/delay-archive-keyring.asc"; do
        grep -qx -- "$line" "$work/said" || { fail "$1: cat delay.repo does not show $line: $(cat "$work/said")"; return 1; }
    done
}
# set_up CLIENT NAME: a fresh root, work/NAME/root, set up as README says:
# the key file and delay.repo fetched and looked into, the key imported,
# the repository added; the folder of the download, work/NAME, in folder.
set_up() {
    local client=$1 command
    folder=$work/$2 root=$work/$2/root
    mkdir -p "$root/etc/yum.repos.d"
    fetched "$2" "$folder" "$release_key" || return 1
    command=$(readme "$client add")
    ran "$2: $command" "$folder" "$(as_run "$client" "$root" "$command")" || return 1
    if [[ $client == dnf && $(stat -c %a "$root/etc/yum.repos.d/delay.repo") != 644 ]]; then
        fail "$2: $command left $(stat -c %A "$root/etc/yum.repos.d/delay.repo") /etc/yum.repos.d/delay.repo, not -rw-r--r--"
        return 1
    fi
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
cat >"$work/neighbour.rpmbuild" <<'EOF'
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
rpmbuild --quiet --define "_topdir $work/rpmbuild" -bb "$work/neighbour.rpmbuild" >"$work/said" 2>&1 ||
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
    install=$(readme "$client install")
    set_up "$client" "$client" || continue
    ! ran "$client: $install" "$folder" "$(as_run "$client" "$root" "$install")" || runs "$client install" "$root" "$version"
    if [[ $client == dnf ]]; then
        # dnf asks, for repo_gpgcheck, to import gpgkey= into its own
        # keyring of the repository, whatever rpm holds: the release key,
        # and no other, which in_folder answered y.
        offered=$(sed -n 's/^ *Fingerprint: //p' "$work/said" | sort -u)
        [[ $offered == "$(spaced "$release_key")" ]] ||
            fail "dnf install: asked to import [${offered//$'\n'/, }], not the release key $(spaced "$release_key") alone"
    fi
done
# zypper writes the repository's file itself, as README's umask makes it.
repo_file=$work/zypper/root/etc/zypp/repos.d/delay.repo
[[ ! -f $repo_file || $(stat -c %a "$repo_file") == 644 ]] ||
    echo "note: zypper addrepo, under umask 077, wrote $(stat -c %A "$repo_file") /etc/zypp/repos.d/delay.repo, which zypper reads as root"
# dnf answered no at that question: the index is refused.
if set_up dnf dnf-no; then
    asked_key='' refused "dnf, its question for the index's key answered no" "$folder" \
        "repomd\.xml GPG signature verification error: Bad GPG signature" "$(as_run dnf "$root" "$(readme "dnf install")")"
fi

# The next release, published into the same tree; upgraded, run, removed.
publish "$release_key" "$next"
same_as_released "$dist" "$next"
for client in dnf zypper; do
    upgrade=$(readme "$client upgrade") root=$work/$client/root
    [[ -d $root/usr ]] || continue
    if ran "$client: $upgrade" "$work/$client" "$(as_run "$client" "$root" "$upgrade")"; then
        runs "$client upgrade" "$root" "$next_version"
        ! grep -q 'Importing GPG key\|New repository or package signing key' "$work/said" ||
            fail "$client: $upgrade asked to import a key: $(cat "$work/said")"
    fi
    removed=true
    while IFS= read -r command; do
        ran "$client: $command" "$work/$client" "$(as_run "$client" "$root" "$command")" || removed=false
    done <<<"$(readme "$client remove")"
    if $removed; then
        [[ -z $(installed "$root") && ! -e $root/usr/bin/delay ]] || fail "$client: its removal left [$(installed "$root")]"
        [[ -z $(rpm --root "$root" -qa 'gpg-pubkey*' 2>/dev/null) ]] || fail "$client: its removal left the key"
        [[ -z $(find "$root/etc/yum.repos.d" "$root/etc/zypp/repos.d" -type f 2>/dev/null) ]] ||
            fail "$client: its removal left a repository file"
    fi
done

# The refusals, each of a change to the tree, undone after, and each
# client's words for it, OTHER standing for the other key's id.
refusals=$(
    cat <<'TABLE'
primary dnf checksum doesn't match
primary zypper Digest verification failed for file '[0-9a-f]+-primary\.xml\.gz'
signature dnf repomd\.xml GPG signature verification error: Bad GPG signature
signature zypper File 'repomd\.xml' from repository 'delay' is signed with an unknown key 'OTHER'
package dnf delay-seconds-[^ ]+\.rpm: Downloading successful, but checksum doesn't match
package zypper Digest verification failed for file 'delay-seconds-[^']+\.rpm'
TABLE
)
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
    while read -r -u 3 changed client words; do
        [[ $changed == "$change" ]] || continue
        if set_up "$client" "$client-$change"; then
            refused "$client-$change" "$folder" "${words//OTHER/${other_key: -16}}" \
                "$(as_run "$client" "$root" "$(readme "$client install")")"
        fi
        [[ ! -e $work/$client-$change/root/usr/bin/delay ]] || fail "$client-$change: /usr/bin/delay installed all the same"
    done 3<<<"$refusals"
    rm -rf "$repodata" && cp -a "$work/repodata" "$repodata"
    [[ ! -f $work/package ]] || mv "$work/package" "$package"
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
        install=$(readme "$client install")
        if [[ $client == dnf ]]; then
            command=$(dnf_extra="--forcearch=$architecture " as_run dnf "$root" "$install")
        else
            printf '[main]\narch = %s\n' "$architecture" >"$work/$name/zypp.conf"
            command="ZYPP_CONF=$work/$name/zypp.conf $(as_run zypper "$root" "$install")"
        fi
        ran "$name: $install" "$folder" "$command" || continue
        if [[ $(installed "$root") == "delay-seconds-$release.$architecture" ]]; then
            echo "$name: delay-seconds-$release.$architecture installed"
        else
            fail "$name: installed [$(installed "$root")], not delay-seconds-$release.$architecture"
        fi
        rpm --root "$root" -V delay-seconds >"$work/said" 2>&1 || fail "$name: rpm -V: $(cat "$work/said")"
    done
done 3<<<"$newest"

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
# alone, set up by README's command from a folder that holds that key's
# file and the tree's delay.repo (for dnf, gpgkey= that file); the command
# that reads the index in command.
trusting() {
    local client=$1 who=$2 name=$1-trusting-$2-$3 add
    root=$work/$name folder=$work/$name
    mkdir -p "$root/etc/yum.repos.d"
    cp "$work/$who.asc" "$folder/delay-archive-keyring.asc"
    if [[ $client == dnf ]]; then
        sed "s|^gpgkey=.*|gpgkey=file://$folder/delay-archive-keyring.asc|" "$tree/delay.repo" >"$folder/delay.repo"
        command="dnf makecache"
    else
        cp "$tree/delay.repo" "$folder/delay.repo"
        command="zypper refresh"
    fi
    add=$(readme "$client add")
    in_folder "$folder" "$(as_run "$client" "$root" "$add")" || fail "$name: $add failed: $(client_said)"
    command=$(as_run "$client" "$root" "$command")
}
# The rotation's steps (CONTRIBUTING): first "RELEASE NEW", then "NEW
# RELEASE"; what each client, trusting one key alone, does with the index:
# verifies it, refuses it in the client's words (FIRST standing for the
# first key's id), or, not promised, a note (zypper reads the last
# signature alone, the first key's: a zypper user imports the new key in
# the first step).
rotation=$(
    cat <<'TABLE'
1 dnf release verifies
1 dnf new verifies
1 dnf other refuses repomd\.xml GPG signature verification error: Bad GPG signature
1 zypper release verifies
1 zypper new note
1 zypper other refuses File 'repomd\.xml' from repository 'delay' is signed with an unknown key 'FIRST'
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
    # What a user downloads in the rotation: exactly both keys.
    fetched "rotation, step $step" "$work/rotation-$step" "$release_key" "$new_key" || true
    while read -r -u 3 at client who does words; do
        ((at == step)) || continue
        trusting "$client" "$who" "$step"
        name="rotation, step $step: $client trusting the $who key alone" key=${who}_key
        case $does in
        verifies) asked_key=${!key} ran "$name" "$folder" "$command" || true ;;
        refuses) asked_key=${!key} refused "$name" "$folder" "${words//FIRST/${first: -16}}" "$command" ;;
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

end_check "dnf and zypper installed, upgraded and removed delay-seconds from the repository at $url"
