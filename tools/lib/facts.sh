# SPDX-License-Identifier: MIT
# The facts of the release's files as tools/build-release.sh hands them
# down: a table a kind, and one a file, tab-separated, with a header.
# shellcheck shell=bash

# facts TABLE COLUMN...: the named columns of each line of TABLE,
# space-separated, one line a line; status 2 where TABLE has no such column.
facts() {
    local table=$1
    shift
    awk -F '\t' -v wanted="$*" '
        NR == 1 { for (i = 1; i <= NF; i++) column[$i] = i; n = split(wanted, names, " ")
                  for (i = 1; i <= n; i++) if (!(names[i] in column)) { print "facts: no column " names[i] > "/dev/stderr"; exit 2 }
                  next }
        { line = ""; for (i = 1; i <= n; i++) line = line (i > 1 ? " " : "") $column[names[i]]; print line }' "$table"
}
