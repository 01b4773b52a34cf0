#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# tools/new-version.sh, in a scratch clone of CHECKOUT (its uncommitted
# changes committed there): each refusal of the table below exits with
# status 2 and one line on standard error, changing nothing, and so does a
# step that fails halfway (a dch that fails, with status 1); then the next
# version (the last number of the current one, plus one), dated
# SOURCE_DATE_EPOCH, leaves uncommitted changes to exactly its files, on
# which every place agrees: tools/build-release.sh's version once they are
# committed (a stand-in for python3, which build-release reads its table
# with, records the version it hands it and stops it there),
# dpkg-parsechangelog's new entry (version, date, text; the distribution,
# urgency and maintainer of the entry before, which stays), rpmspec's
# (version and release, author, day, text, every % kept), and README and
# its check's table, which differ from the commit's in the version alone.
# Last, the committed version is refused as not newer.
# Usage: check_new_version.sh CHECKOUT
set -euo pipefail
checkout=$(git -C "$1" rev-parse --show-toplevel)
source "$(dirname "$0")/../../tools/lib/die.sh"
source "$(dirname "$0")/../../tools/lib/checks.sh"
need "install git, devscripts, dpkg-dev, rpm, faketime" git dch dpkg-parsechangelog rpmspec faketime
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1
export GIT_AUTHOR_NAME=check GIT_AUTHOR_EMAIL=check@delay.invalid GIT_COMMITTER_NAME=check GIT_COMMITTER_EMAIL=check@delay.invalid
unset SOURCE_DATE_EPOCH

clone=$work/clone
git clone -q --no-hardlinks "$checkout" "$clone"
git -C "$checkout" diff --binary HEAD | git -C "$clone" apply --index --allow-empty
git -C "$clone" commit -q --allow-empty -m "the checkout's changes"
cd "$clone"
recipe=packaging/rpm/delay-seconds.rpmbuild
readme_check=tests/release/check_readme_commands.sh
files=(CMakeLists.txt README.md debian/changelog "$recipe" "$readme_check")

# A stand-in for python3 on build-release's PATH.
mkdir "$work/bin"
# shellcheck disable=SC2016 # the stand-in's own arguments
printf '#!/bin/sh\n[ "$1 $2" != "tools/platforms.py --version" ] || echo "$3" >"%s"\nexit 2\n' "$work/read" >"$work/bin/python3"
chmod +x "$work/bin/python3"
# released: the version that tools/build-release.sh reads in the clone.
released() {
    rm -f "$work/read"
    PATH=$work/bin:$PATH bash tools/build-release.sh >/dev/null 2>&1 || true
    cat "$work/read" 2>/dev/null || echo "none"
}
current=$(released)
[[ $current =~ ^[0-9]+(\.[0-9]+)*$ ]] || die 1 "FAIL: build-release read no version ($current)"
next=${current%.*}.$((${current##*.} + 1))
[[ $current == *.* ]] || next=$((current + 1))
echo "the current version: $current; the next: $next"

# run NAME VERSION TEXT: tools/new-version.sh VERSION TEXT, its status in
# status, its output in work/NAME.out and work/NAME.err.
run() {
    status=0
    bash tools/new-version.sh "$2" "$3" >"$work/$1.out" 2>"$work/$1.err" || status=$?
}
# The refusals: NAME|VERSION|TEXT|what the line says.
refusals=$(
    cat <<TABLE
the same version|$current|again|is not newer than the current version, $current
an older version|${current%%.*}|older|is not newer
one number fewer, older to dpkg|${current%.*}|older|is not newer
a v before it|v$next|text|is no version of the form
a Debian revision|$next-1|text|is no version of the form
a tilde|$next~rc1|text|is no version of the form
a leading zero|0$next|text|is no version of the form
five numbers or more|$next.0.0.0.0|text|is no version of the form
an empty part|${next/./..}|text|is no version of the form
a space before it| $next|text|is no version of the form
no version||text|is no version of the form
no text|$next||no TEXT
blank text|$next|  |no TEXT
TABLE
)
head=$(git rev-parse HEAD)
while IFS='|' read -r name version text words; do
    run refused "$version" "$text"
    said=$(cat "$work/refused.err")
    if ((status != 2)) || [[ $(wc -l <"$work/refused.err") != 1 || $said != *"$words"* || -s $work/refused.out ]]; then
        fail "$name: [$version] [$text]: status $status, said [$said] [$(cat "$work/refused.out")]; expected status 2 and one line with [$words]"
    elif [[ -n $(git status --porcelain) || $(git rev-parse HEAD) != "$head" ]]; then
        fail "$name: [$version] changed the clone: $(git status --porcelain | tr '\n' ' ')"
    else
        echo "$name: [$version] refused: $said"
    fi
    # The next case on the commit, whatever this one did.
    git checkout -q -- .
done <<<"$refusals"
echo "# a change" >>README.md
before=$(git diff HEAD)
run uncommitted "$next" text
if ((status != 2)) || [[ $(cat "$work/uncommitted.err") != *"has uncommitted changes"* ]]; then
    fail "uncommitted changes: status $status, said [$(cat "$work/uncommitted.err")]; expected status 2, has uncommitted changes"
elif [[ $(git status --porcelain) != " M README.md" || $(git diff HEAD) != "$before" ]]; then
    fail "uncommitted changes: the clone changed: $(git diff HEAD --stat | tr '\n' ' ')"
else
    echo "uncommitted changes: refused: $(cat "$work/uncommitted.err")"
fi
git checkout -q -- README.md
# A step that fails halfway (dch, a stand-in that fails, after CMakeLists.txt
# has changed) leaves every file as committed.
mkdir "$work/failing"
printf '#!/bin/sh\necho "a stand-in that fails" >&2\nexit 1\n' >"$work/failing/dch"
chmod +x "$work/failing/dch"
PATH=$work/failing:$PATH run failing "$next" text
if ((status == 0)) || [[ $(wc -l <"$work/failing.err") != 1 || $(cat "$work/failing.err") != *"dch failed"* ]]; then
    fail "dch failing: status $status, said [$(cat "$work/failing.err")]; expected a failure, one line naming dch"
elif [[ -n $(git status --porcelain) ]]; then
    fail "dch failing: left [$(git status --porcelain | tr '\n' ' ')]"
    git checkout -q -- .
else
    echo "dch failing: every file as committed: $(cat "$work/failing.err")"
fi

# The next version, dated three days from now (no clock's time); its text
# wraps, and holds what a shell, perl or rpm would read as more than text.
when=$(($(date +%s) + 3 * 86400))
# shellcheck disable=SC2016 # as it is
text='The next version: 100% of what %{name} did, and "$HOME", \1 and @ARGV as they are, in a text that goes on over a line.'
SOURCE_DATE_EPOCH=$when run next "$next" "$text"
if ((status != 0)); then
    fail "new-version.sh $next: status $status: $(cat "$work/next.err")"
else
    [[ $(wc -l <"$work/next.out") == 1 && ! -s $work/next.err ]] ||
        fail "new-version.sh $next said more than a line: $(cat "$work/next.out" "$work/next.err")"
    [[ $(git rev-parse HEAD) == "$head" ]] || fail "new-version.sh committed"
    changed=$(git status --porcelain --untracked-files=all | sort)
    [[ $changed == "$(printf ' M %s\n' "${files[@]}" | sort)" ]] || fail "new-version.sh changed [${changed//$'\n'/ }], not [${files[*]}]"
    # words FILE: FILE's words, one a line, however wrapped.
    words() { tr -s '[:space:]' '\n' <"$1" | sed '/^$/d'; }
    printf '%s\n' "$text" >"$work/text"

    # debian/changelog, against the commit's.
    git show HEAD:debian/changelog >"$work/changelog"
    field() { dpkg-parsechangelog -l "$1" -S "$2" "${@:3}"; }
    for name in Distribution Urgency Maintainer; do
        [[ $(field debian/changelog "$name") == "$(field "$work/changelog" "$name")" ]] ||
            fail "debian/changelog: $name [$(field debian/changelog "$name")], not the entry before's, [$(field "$work/changelog" "$name")]"
    done
    [[ $(field debian/changelog Version) == "$next" ]] || fail "debian/changelog: version $(field debian/changelog Version), not $next"
    [[ $(field debian/changelog Date) == "$(date -u -R -d "@$when")" ]] ||
        fail "debian/changelog: dated $(field debian/changelog Date), not SOURCE_DATE_EPOCH's"
    field debian/changelog Changes | sed -n 's/^  \*\? *//p' >"$work/changes"
    diff <(words "$work/text") <(words "$work/changes") >/dev/null || fail "debian/changelog: the text is [$(cat "$work/changes")]"
    [[ $(field debian/changelog Version --offset 1 --count 1) == "$current" ]] ||
        fail "debian/changelog: the entry before is no longer $current's"
    echo "debian/changelog: $(field debian/changelog Version) $(field debian/changelog Distribution), $(field debian/changelog Date), $(field debian/changelog Maintainer)"

    # The recipe, as rpmbuild reads it with the version that the build
    # hands it, against the commit's.
    git show "HEAD:$recipe" >"$work/recipe"
    query() {
        rpmspec -q --define "delay_version $next" --define "archive delay.tar.xz" --define "top delay" --qf "$2" "$1" 2>&1
    }
    author=$(query "$work/recipe" '%{changelogname}\n')
    [[ $(query "$recipe" '%{changelogname}\n') == "${author% - *} - $(query "$recipe" '%{version}-%{release}\n')" ]] ||
        fail "$recipe: the entry [$(query "$recipe" '%{changelogname}\n')], not [${author% - *}] of $next-$(query "$recipe" '%{release}')"
    [[ $(query "$recipe" '[%{changelogname}\n]' | sed -n 2p) == "$author" ]] || fail "$recipe: the entry before is no longer [$author]"
    day=$(query "$recipe" '%{changelogtime}\n')
    [[ $(date -u -d "@$day" +%F) == "$(date -u -d "@$when" +%F)" ]] ||
        fail "$recipe: the entry's day is $(date -u -d "@$day" +%F)"
    query "$recipe" '%{changelogtext}\n' | sed 's/^- //' >"$work/rpm-text"
    diff <(words "$work/text") <(words "$work/rpm-text") >/dev/null || fail "$recipe: the text is [$(cat "$work/rpm-text")]"
    echo "$recipe: $(query "$recipe" '%{changelogname}\n'), $(date -u -d "@$day" +%F)"

    # The rest: the commit's files but for the version, and none without
    # it (the version of README's files there once, at least).
    for file in CMakeLists.txt README.md "$readme_check"; do
        if [[ $(sed "s/${next//./\\.}/$current/g" "$file") != "$(git show "HEAD:$file")" ]]; then
            fail "$file differs from the commit's by more than the version: $(git diff --stat HEAD -- "$file")"
        elif [[ $file != CMakeLists.txt ]] && grep -q "delay[-_:]\(seconds[-_]\)\?${current//./\\.}\([^.0-9]\|$\)" "$file"; then
            fail "$file names $current still: $(grep -m 1 "delay[-_:]\(seconds[-_]\)\?${current//./\\.}\([^.0-9]\|$\)" "$file")"
        else
            echo "$file: $(git diff HEAD -- "$file" | grep -c '^+[^+]') lines of $current now $next"
        fi
    done
    git diff --quiet HEAD -- README.md && fail "README.md names no version"

    git commit -q -a -m "$next"
    [[ $(released) == "$next" ]] || fail "build-release reads the version $(released), not $next"
    echo "build-release: $(released)"
    run again "$next" again
    [[ $status == 2 && $(cat "$work/again.err") == *"is not newer than the current version, $next" ]] ||
        fail "$next again: status $status, said [$(cat "$work/again.err")]; expected: not newer than $next"
fi
end_check "tools/new-version.sh: $(wc -l <<<"$refusals") refusals, uncommitted changes, and $current to $next"
