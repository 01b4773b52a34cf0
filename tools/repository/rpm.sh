#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The RPM family of a repository tree (tools/publish-repository.sh runs it):
# copies each .rpm FILE, signed by its release, into TREE/rpm unchanged,
# keeps every package already there, and makes TREE/rpm/repodata anew from
# them all by createrepo_c, the one that dnf, yum and zypper read, with its
# repomd.xml signed, armoured and detached, by every key of
# DELAY_SIGNING_KEY (tools/lib/signing.sh), as repomd.xml.asc. TIME, Unix
# seconds, is the newest release's: every time that the metadata holds is
# TIME or a package's own, so that the same packages and TIME give the
# same bytes, but for the signature. A package of a name already in TREE
# with other bytes is refused: a published file never changes, and the
# clients' caches and the checksums in older metadata would disagree.
# Usage: tools/repository/rpm.sh TREE TIME FILE...
set -euo pipefail
source "$(dirname "$0")/../lib/die.sh"
source "$(dirname "$0")/../lib/signing.sh"
usage="usage: $0 TREE TIME FILE..."
(($# >= 2)) || die 2 "rpm.sh: $usage"
tree=$1 time=$2
shift 2
[[ -d $tree ]] || die 2 "rpm.sh: $tree: no such folder; $usage"
[[ $time =~ ^[0-9]+$ ]] || die 2 "rpm.sh: TIME: $time is no count of seconds; $usage"
command -v createrepo_c >/dev/null || die 1 "rpm.sh: createrepo_c is missing (install createrepo-c)"
command -v rpm >/dev/null || die 1 "rpm.sh: rpm is missing (install rpm), which reads each package's build time"
[[ $(signing_way openpgp) == sign ]] || die 1 "rpm.sh: DELAY_SIGNING_KEY is not set: dnf and zypper refuse an unsigned repomd.xml"
folder=$tree/rpm
# No package, given or published before: no repository of this family.
(($# > 0)) || [[ -d $folder ]] || exit 0
mkdir -p "$folder"
for file; do
    [[ $file == *.rpm && -f $file ]] || die 2 "rpm.sh: $file: no .rpm file; $usage"
    published=$folder/${file##*/}
    if [[ -e $published ]]; then
        cmp -s "$file" "$published" ||
            die 1 "rpm.sh: $published is there already, with other bytes than $file: a published package never changes"
    else
        cp "$file" "$published.new" && mv "$published.new" "$published"
    fi
done
# primary.xml records each package's file time, which a copy, an upload or
# a download changes: every package, new or kept, carries its own build
# time instead, which its bytes hold (rpmbuild's, SOURCE_DATE_EPOCH's).
shopt -s nullglob
for published in "$folder"/*.rpm; do
    built=$(rpm -qp --nosignature --qf '%{BUILDTIME}' "$published" 2>/dev/null) || built=
    [[ $built =~ ^[0-9]+$ ]] || die 1 "rpm.sh: $published: rpm cannot read its build time"
    touch -d "@$built" "$published"
done
# Made anew: nothing of an older repodata is reused (no --update), nor kept
# (--retain-old-md 0). gzip, which every dnf, yum and zypper reads, and
# whose headers createrepo_c writes without a time; no sqlite databases:
# dnf and zypper read the XML alone, and yum makes its own from it. The
# repository's revision and repomd.xml's times are TIME.
rm -f "$folder/repodata/repomd.xml.asc"
said=$(createrepo_c --quiet --revision "$time" --set-timestamp-to-revision --no-database --general-compress-type gz \
    --checksum sha256 --retain-old-md 0 "$folder" 2>&1) ||
    die 1 "rpm.sh: createrepo_c failed on $folder: $(tail -n 1 <<<"$said")"
# zypper (1.14) checks the last signature of repomd.xml.asc alone, dnf any:
# the keys sign in the reverse order of DELAY_SIGNING_KEY, so that during a
# rotation ("OLD NEW") the old key's, which every user already trusts, is
# the one that zypper reads.
read -ra keys <<<"$DELAY_SIGNING_KEY"
reversed=
for ((key = ${#keys[@]} - 1; key >= 0; key--)); do reversed+="${reversed:+ }${keys[key]}"; done
DELAY_SIGNING_KEY=$reversed openpgp_detached "$folder/repodata/repomd.xml" armor ||
    die 1 "rpm.sh: $folder/repodata/repomd.xml could not be signed"
