#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes VERSION the version of this checkout, in every file that types it,
# so that no file of a release can name another: the project() of
# CMakeLists.txt, which the build and tools/build-release.sh read (and so
# every file name, the .rpm's Version: and the Arch package's pkgver); a new
# entry of debian/changelog, by dch, which the .debs take theirs from; a new
# entry on top of the %changelog of packaging/rpm/delay-seconds.rpmbuild;
# and the file names and image tags of README.md, with the table of
# tests/release/check_readme_commands.sh, which runs README's commands as
# written on the release's files. TEXT says what the version changes, in
# both changelogs; each new entry has the author (and the Debian one the
# distribution and urgency) of the entry before it, and the date now, or
# SOURCE_DATE_EPOCH's where set, in UTC as the entries before.
# It refuses, in one line and changing nothing, a VERSION that is not
# CMake's form of one (one to four numbers, without leading zeros, which
# dpkg and rpm would read as the same version as without), one that is not
# newer than the current one (dpkg --compare-versions), a checkout with
# uncommitted changes, and one whose files already disagree on the version.
# It commits nothing: the maintainer reads the change (git diff), then
# commits it, as the commit that tools/build-release.sh releases.
# Usage: tools/new-version.sh VERSION "TEXT"
set -euo pipefail
source "$(dirname "$0")/lib/die.sh"
usage="usage: $0 VERSION \"TEXT\""
(($# == 2)) || die 2 "new-version: $usage"
version=$1 text=$2
cd "$(dirname "$0")/.."
[[ $version =~ ^(0|[1-9][0-9]*)(\.(0|[1-9][0-9]*)){0,3}$ ]] ||
    die 2 "new-version: $version is no version of the form 1.2.3 (one to four numbers, without leading zeros); $usage"
[[ $text =~ [^[:space:]] ]] || die 2 "new-version: no TEXT, which says what $version changes; $usage"
for tool in git dch dpkg-parsechangelog perl; do
    command -v "$tool" >/dev/null || die 2 "new-version: $tool is missing (install git, devscripts, dpkg-dev, perl)"
done
[[ -z ${SOURCE_DATE_EPOCH:-} ]] || command -v faketime >/dev/null ||
    die 2 "new-version: faketime is missing, which dates dch's entry SOURCE_DATE_EPOCH (install faketime)"
[[ -z $(git status --porcelain --untracked-files=no) ]] ||
    die 2 "new-version: $PWD has uncommitted changes: commit them first, so that the new version's commit holds the version alone"

recipe=packaging/rpm/delay-seconds.rpmbuild
readme_check=tests/release/check_readme_commands.sh
# The current version, as tools/build-release.sh reads it.
current=$(sed -n 's/^ *VERSION \([0-9][0-9.]*\)$/\1/p' CMakeLists.txt | head -n 1)
[[ -n $current ]] || die 1 "new-version: no VERSION in the project() of CMakeLists.txt"
debian_version=$(dpkg-parsechangelog -l debian/changelog -S Version)
# The top entry of the recipe's changelog: * DAY MONTH DATE YEAR AUTHOR - VERSION-RELEASE.
top=$(sed -n '/^%changelog$/,${/^\* /{p;q}}' "$recipe")
rpm_release=$(sed -n 's/^Release: *\([^ ]*\)$/\1/p' "$recipe")
[[ $top =~ ^\*\ [A-Z][a-z]{2}\ [A-Z][a-z]{2}\ [0-9]{1,2}\ [0-9]{4}\ (.+)\ -\ ([^ ]+)$ && -n $rpm_release ]] ||
    die 1 "new-version: $recipe has no Release: or no %changelog entry of the form * DAY MONTH DATE YEAR AUTHOR - VERSION-RELEASE"
rpm_author=${BASH_REMATCH[1]} rpm_version=${BASH_REMATCH[2]}
[[ $debian_version == "$current" && $rpm_version == "$current-$rpm_release" ]] ||
    die 1 "new-version: the versions already disagree: CMakeLists.txt $current, debian/changelog $debian_version, $recipe $rpm_version"
dpkg --compare-versions "$version" gt "$current" ||
    die 2 "new-version: $version is not newer than the current version, $current"

# Where a step fails, every file is put back as committed: none had a change.
changed=(CMakeLists.txt debian/changelog "$recipe" README.md "$readme_check")
finished=false
put_back() {
    $finished || { rm -f CMakeLists.txt.new; git checkout -q -- "${changed[@]}"; }
}
trap put_back EXIT
when=${SOURCE_DATE_EPOCH:-$(date +%s)}

# The first VERSION line, the one build-release reads.
awk -v current="$current" -v version="$version" '
    !done && $0 ~ "^ *VERSION " && $2 == current { sub(/VERSION .*/, "VERSION " version); done = 1 } { print }' \
    CMakeLists.txt >CMakeLists.txt.new
mv CMakeLists.txt.new CMakeLists.txt

# dch's entry, as of SOURCE_DATE_EPOCH where set (dch reads only the
# clock), its words kept unless it fails: it warns of distributions it
# cannot name without libdistro-info-perl.
maintainer=$(dpkg-parsechangelog -l debian/changelog -S Maintainer)
name=${maintainer% <*} email=${maintainer##*<}
email=${email%>}
clock=()
[[ -z ${SOURCE_DATE_EPOCH:-} ]] || clock=(faketime -f "@$(date -u -d "@$when" '+%Y-%m-%d %H:%M:%S')")
said=$(TZ=UTC DEBFULLNAME=$name DEBEMAIL=$email \
    "${clock[@]}" dch --no-conf --changelog debian/changelog --newversion "$version" \
    --distribution "$(dpkg-parsechangelog -l debian/changelog -S Distribution)" --force-distribution \
    --urgency "$(dpkg-parsechangelog -l debian/changelog -S Urgency)" --no-auto-nmu -- "$text" 2>&1) ||
    die 1 "new-version: dch failed: ${said//$'\n'/ }"

# The recipe's entry, its text wrapped as dch wraps it, each % doubled:
# rpm expands macros in a changelog too.
entry=$(printf '* %s %s - %s-%s\n' "$(LC_ALL=C date -u -d "@$when" '+%a %b %d %Y')" "$rpm_author" "$version" "$rpm_release"
    fold -s -w 74 <<<"${text//%/%%}" | sed 's/ *$//; 1s/^/- /; 1!s/^/  /')
ENTRY=$entry perl -0pi -e 's/^%changelog\n/%changelog\n$ENV{ENTRY}\n\n/m or die "no %changelog\n"' "$recipe"

# README's files and images, named delay-VERSION..., delay-seconds_VERSION_,
# delay-seconds-VERSION-... and delay:VERSION, and the same text in the
# table of the check that runs its commands.
CURRENT=$current VERSION=$version perl -pi -e \
    's/(delay(?:-seconds)?[-_:])\Q$ENV{CURRENT}\E(?![0-9]|\.[0-9])/$1$ENV{VERSION}/g' README.md "$readme_check"

finished=true
echo "new-version: $current is now $version in ${changed[*]}; read git diff, then commit"
