#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Reads tools/platforms.txt, the table of every file a release hands out,
and prints the named COLUMNs of each row whose COLUMNs match the glob
PATTERNs, one row a line, in the table's order. Refuses a table that breaks
its rules (a row without every column, a kind that packaging/ has no folder
for, two rows of one name or file, a row that uses no row above it)
with one line naming the table and the row, and status 2.

Usage: tools/platforms.py [--table FILE] [COLUMN=PATTERN...] COLUMN...
"""

import fnmatch
import pathlib
import sys

TOP = pathlib.Path(__file__).resolve().parent.parent
TABLE = TOP / "tools" / "platforms.txt"


class TableError(Exception):
    """A table that breaks its rules: the message names it and the row."""


def read(table=TABLE):
    """The rows of the table, each a dict from column to field."""
    table = pathlib.Path(table)
    kinds = {folder.name for folder in (table.parent.parent / "packaging").iterdir() if folder.is_dir()}
    header, rows = None, []
    for number, line in enumerate(table.read_text().splitlines(), 1):
        fields = line.split()
        if not fields or fields[0].startswith("#"):
            continue
        where = f"{table}:{number}"
        if header is None:
            header = fields
            missing = {"name", "kind", "uses", "artefact"} - set(header)
            if missing:
                raise TableError(f"{where}: the header names no column {' '.join(sorted(missing))}")
            continue
        if len(fields) != len(header):
            raise TableError(f"{where}: {fields[0]} has {len(fields)} fields, not one for each of {len(header)} columns")
        row = dict(zip(header, fields), line=where)
        if row["kind"] not in kinds:
            raise TableError(f"{where}: {row['name']} is of kind {row['kind']}, which packaging/ has no folder for")
        for column in "name", "artefact":
            twin = next((other for other in rows if other[column] == row[column]), None)
            if twin:
                raise TableError(f"{where}: {row['name']} has the {column} {row[column]} of the row at {twin['line']}")
        if row["uses"] != "-" and row["uses"] not in (other["name"] for other in rows):
            raise TableError(f"{where}: {row['name']} uses {row['uses']}, which is no row above it")
        rows.append(row)
    if header is None:
        raise TableError(f"{table}: no table")
    return rows


def select(rows, arguments, table=TABLE):
    """The lines that arguments ask for: the wanted columns of the rows that
    the conditions match."""
    conditions = [argument.split("=", 1) for argument in arguments if "=" in argument]
    wanted = [argument for argument in arguments if "=" not in argument]
    columns = set(rows[0]) - {"line"} if rows else set()
    for column in wanted + [column for column, _ in conditions]:
        if column not in columns:
            raise TableError(f"{table}: no column {column}")
    return [
        " ".join(row[column] for column in wanted)
        for row in rows
        if all(fnmatch.fnmatchcase(row[column], pattern) for column, pattern in conditions)
    ]


def main(arguments):
    table = TABLE
    if arguments[:1] == ["--table"] and len(arguments) > 1:
        table, arguments = arguments[1], arguments[2:]
    if not arguments or any(argument.startswith("-") for argument in arguments):
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    try:
        lines = select(read(table), arguments, table)
    except TableError as error:
        print(f"platforms: {error}", file=sys.stderr)
        return 2
    for line in lines:
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
