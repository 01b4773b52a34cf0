#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks every .rpm of FACTS in the release folder: named and made as
# rpm names and makes them, rpmlint finding no error but those its rpmlintrc
# filters, with sound digests, requiring nothing but rpm's own features;
# where the release is signed, its signature good, and, pasted onto a
# package rebuilt here (packaging/rpm/sign.sh), giving it byte for byte; and
# installed as a user installs it, into an empty root: the very program of
# the archive it was made from, which answers the short table there
# (natively, or through tools/launcher.sh, another architecture's installed
# with --ignorearch); a package of a lower version, made here, upgraded in place;
# and erased, leaving none of its files.
# Usage: packaging/rpm/check.sh FACTS DIST BUILD VERSION
set -euo pipefail
facts_table=$1 dist=$(realpath "$2") version=$4
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tools/lib/checks.sh"
source "$here/../../tools/lib/facts.sh"
source "$here/../../tools/lib/record.sh"
source "$here/../../tools/lib/certificates.sh"
source "$here/../../tools/lib/launchers.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[[ -f $facts_table ]] || skip "no $facts_table: the release holds no file of this kind"
need "install rpm and rpmlint" rpm rpmbuild rpmlint
SOURCE_DATE_EPOCH=$(release_time "$dist" "$version")
export SOURCE_DATE_EPOCH
lower_version=0.9.0
rows=$(facts "$facts_table" job program input machine debian qemu cpu)
packages=()
while read -r file _; do packages+=("$dist/$file"); done <<<"$rows"

# in_root ROOT OPTION...: rpm on the database of ROOT, without the words of
# Debian's rpm against installing with it, and its status.
in_root() {
    local status=0
    rpm --root "$1" --dbpath /var/lib/rpm "${@:2}" 2>"$work/rpm.err" || status=$?
    grep -v '^rpm: \(RPM should not be used\|However assuming\)' "$work/rpm.err" >&2 || true
    return "$status"
}
# An unsigned build is one that no key was handed to: rpmlint's
# no-signature is no error of its packages then (SHA256SUMS and rpm -K's
# digests vouch for the bytes), and is of a signed one.
cp "$here/delay-seconds.rpmlintrc" "$work/rpmlintrc"
# rpmlint's rpm reads the macros of its own home, and no one else's.
mkdir "$work/home"
keyring=$work/release.gpg
if signed_release_keys "$dist" "$version" "$keyring"; then
    # rpm -K on a database of its own, into which the release's certificate
    # is imported, as a user's rpm --import does; rpmlint checks the
    # signatures with it too.
    mkdir "$work/keys"
    rpm --dbpath "$work/keys" --import "$DELAY_RELEASE_CERTIFICATE" 2>/dev/null ||
        fail "rpm --import of the release's certificate failed"
    echo "%_dbpath $work/keys" >"$work/home/.rpmmacros"
    signature="digests signatures OK"
else
    echo 'addFilter("no-signature")' >>"$work/rpmlintrc"
    signature="digests OK"
fi
HOME=$work/home rpmlint -r "$work/rpmlintrc" "${packages[@]}" || fail "rpmlint finds errors in ${packages[*]##*/}"

# rpm_checked RPM: rpm -K of RPM on the database of the release's
# certificate, which fails where it does not say all is well.
rpm_checked() {
    local said
    said=$(rpm --dbpath "$work/keys" -K "$1" 2>&1) || true
    echo "$said"
    [[ $said == "$1: $signature" ]]
}
# pasted_onto_rebuild: that the package, rebuilt here unsigned, with its
# published signature pasted by sign.sh, as a rebuild of the release pastes
# it, is the published package byte for byte: the splice of its signature
# header fits the packages of this machine's rpm. Where it does not, but
# rpm reads the same header and payload in both, that rpm is named.
pasted_onto_rebuild() {
    local rebuilt=$work/$name.rebuilt/$file digests
    bash "$here/build.sh" "$archive" "$machine" "$version" "${rebuilt%/*}" >/dev/null
    digests="%{SHA256HEADER} %{PAYLOADDIGEST}"
    if [[ $(rpm -qp --qf "$digests" "$rebuilt") != "$(rpm -qp --qf "$digests" "$package")" ]]; then
        fail "$name: rebuilt here, ${package##*/} has another header or payload than the published one"
        return
    fi
    DELAY_SIGNED=$dist bash "$here/sign.sh" "$rebuilt"
    if cmp -s "$rebuilt" "$package"; then
        echo "$name: its published signature pasted onto a rebuild gives ${package##*/}, byte for byte"
    else
        fail "$name: its published signature pasted onto a rebuild is not ${package##*/}:" \
            "packaging/rpm/sign.sh's splice does not fit the packages of $(rpm --version)"
    fi
}
# left_behind WHEN: fails where anything of the package, a file or the
# folder it owns, is still in the root, or any file but rpm's database.
left_behind() {
    local path left
    for path in $files; do
        [[ ! -e $root$path ]] || fail "$name: $1, $path is still there"
    done
    left=$(cd "$root" && find . ! -type d ! -path './var/lib/rpm/*')
    [[ -z $left ]] || fail "$name: $1, [${left//$'\n'/ }] is left"
}
# The table on a descriptor of its own: nothing run below reads it.
while read -r -u 3 file name archive machine debian qemu cpu; do
    package=$dist/$file
    archive=$dist/$archive
    echo "$name: $(rpm -qp --qf '%{NAME} %{VERSION}-%{RELEASE} %{ARCH}' "$package"), made of ${archive##*/}"
    [[ $(rpm -qp --qf '%{NAME} %{VERSION} %{RELEASE} %{ARCH}' "$package") == "delay-seconds $version 1 $machine" ]] ||
        fail "$package is not delay-seconds $version-1 for $machine"
    rpm -qp --qf '%{DESCRIPTION}' "$package" | grep -q '^delay SECONDS waits that many seconds' ||
        fail "$package does not say what delay does"
    # The changelog, written by hand in delay-seconds.rpmbuild, names the version it builds.
    rpm -qp --changelog "$package" | head -n 1 | grep -q " - $version-1\$" ||
        fail "$package: its changelog's last entry is not of $version-1: $(rpm -qp --changelog "$package" | head -n 1)"
    requires=$(rpm -qpR "$package")
    ! grep -v '^rpmlib(' <<<"$requires" || fail "$package requires more than rpm's own features"
    if [[ $signature == "digests OK" ]]; then
        rpm -K "$package" | grep -qx "$package: digests OK" || fail "$package: rpm -K finds its digests unsound"
    else
        signature_holds "$name: rpm -K" "$package" rpm_checked
        pasted_onto_rebuild
    fi
    files=$(rpm -qpl "$package")
    [[ $files == $'/usr/bin/delay\n/usr/share/licenses/delay-seconds\n/usr/share/licenses/delay-seconds/LICENSE\n/usr/share/licenses/delay-seconds/NOTICES\n/usr/share/man/man1/delay.1.gz' ]] ||
        fail "$package holds [${files//$'\n'/ }]"
    rpm -qp --qf '[%{FILEFLAGS:fflags} %{FILENAMES}\n]' "$package" | grep -qx 'l /usr/share/licenses/delay-seconds/NOTICES' ||
        fail "$package: NOTICES is no %license"

    root=$work/$name
    mkdir -p "$work/$name.archive" "$root"
    tar -xJf "$archive" -C "$work/$name.archive"
    options=()
    [[ $debian == "$(dpkg --print-architecture)" ]] || options=(--ignorearch)
    bash "$here/build.sh" "$archive" "$machine" "$lower_version" "$work/lower" >/dev/null

    echo "$name: rpm -i ${options[*]} ${package##*/} into an empty root"
    in_root "$root" -i "${options[@]}" "$package" || fail "$name: rpm -i failed"
    [[ $(in_root "$root" -qa) == "delay-seconds-$version-1.$machine" ]] || fail "$name: not installed"
    cmp "$root/usr/bin/delay" "$work/$name.archive"/*/bin/delay || fail "$name: /usr/bin/delay is not the archive's program"
    launcher=() inside=
    if root_launcher launcher inside "$root" "$debian" "$qemu" "$cpu"; then
        check_program "$name, installed, ${launcher[*]##*/}" "${launcher[@]}" "$inside/usr/bin/delay"
    fi
    echo "$name: rpm -e delay-seconds"
    in_root "$root" -e delay-seconds || fail "$name: rpm -e failed"
    left_behind "after rpm -e"

    echo "$name: rpm -i of $lower_version, then rpm -U ${package##*/}"
    in_root "$root" -i "${options[@]}" "$work/lower/delay-seconds-$lower_version-1.$machine.rpm" ||
        fail "$name: rpm -i of $lower_version failed"
    in_root "$root" -U "${options[@]}" "$package" || fail "$name: rpm -U failed"
    installed=$(in_root "$root" -qa)
    echo "  installed: $installed"
    [[ $installed == "delay-seconds-$version-1.$machine" ]] || fail "$name: the upgrade left [$installed]"
    cmp "$root/usr/bin/delay" "$work/$name.archive"/*/bin/delay || fail "$name: the upgrade's /usr/bin/delay is not the archive's"
    in_root "$root" -e delay-seconds || fail "$name: rpm -e after the upgrade failed"
    left_behind "after rpm -e of the upgrade"
done 3<<<"$rows"
end_check "checked the .rpms of $version: $(facts "$facts_table" machine | paste -sd ' ')"
