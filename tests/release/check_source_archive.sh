#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Unpacks the source archive of a release, without git, and checks that it
# holds exactly the committed tree, in name order, owned by root, with git's
# modes and the commit's time. Made again in a clone littered with files
# that git does not track, it must come out the same. (The release's every
# other file is built from it, and each file's tests ran there.) Built from
# uncommitted changes, which no clone holds, it is not made again, and the
# check reports itself skipped.
# Usage: check_source_archive.sh ARCHIVE CHECKOUT
set -euo pipefail
archive=$(realpath "$1") checkout=$(realpath "$2")
source "$(dirname "$0")/../../tools/lib/checks.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

tar xJf "$archive" -C "$work"
tree=$(find "$work" -mindepth 1 -maxdepth 1 -type d)
[[ ! -e $tree/.git ]] || fail "$archive holds git's data"

expected=$( (git -C "$checkout" ls-files && echo SOURCE_DATE_EPOCH) | sort)
held=$(cd "$tree" && find . -type f | sed 's|^\./||' | sort)
[[ $held == "$expected" ]] || {
    fail "$archive does not hold exactly the committed files"
    diff <(echo "$expected") <(echo "$held") || true
}
sde=$(git -C "$checkout" log -1 --format=%ct)
[[ $(cat "$tree/SOURCE_DATE_EPOCH") == "$sde" ]] ||
    fail "$archive: SOURCE_DATE_EPOCH is not the time of the last commit"

# Entries: in name order within each folder, root's, 0755 for folders and
# for what git holds as executable, 0644 for the rest, all of one time.
listing=$(TZ=UTC0 tar -tv --numeric-owner --full-time -f "$archive")
names=$(awk '{print $6}' <<<"$listing")
awk '{ path = $0; sub("/$", "", path); parent = path; sub("/[^/]*$", "", parent)
       if (parent in last && last[parent] >= path) { print "out of order: " $0; bad = 1 }
       last[parent] = path } END { exit bad }' <<<"$names" || fail "$archive: entries out of name order"
time=$(TZ=UTC0 date -d "@$sde" '+%F %T')
executables=$(git -C "$checkout" ls-files -s | awk '$1 == "100755" {print $4}' | sort)
while read -r mode owner _ day clock name; do
    path=${name#*/}
    if [[ $name == */ ]]; then expected=drwxr-xr-x
    elif grep -qx -- "$path" <<<"$executables"; then expected=-rwxr-xr-x
    else expected=-rw-r--r--; fi
    [[ $mode == "$expected" && $owner == 0/0 && "$day $clock" == "$time" ]] ||
        fail "$archive: $name is $mode $owner $day $clock, not $expected 0/0 $time"
done <<<"$listing"

# A clone with files that git does not track gives the same archive.
if [[ -e $(dirname "$archive")/NOT-A-RELEASE ]]; then
    not_run+=("$archive is not a release's, and was not made again in a clone: $(cat "$(dirname "$archive")/NOT-A-RELEASE")")
else
    git clone -q --no-hardlinks "$checkout" "$work/clone"
    mkdir "$work/clone/.cache"
    echo '{"version": 6}' >"$work/clone/CMakeUserPresets.json"
    touch "$work/clone/notes.txt~" "$work/clone/.cache/index"
    cmake -DOUTPUT="$work/again/$(basename "$archive")" -DSOURCE_DATE_EPOCH="$sde" -DSOURCE_DIR="$work/clone" \
        -DREVISION=HEAD -DTOP="$(basename "$tree")" -P "$checkout/packaging/source.cmake"
    cmp "$archive" "$work/again/$(basename "$archive")" ||
        fail "the source archive made in a clone with untracked files differs from $archive"
fi
end_check "checked $archive"
