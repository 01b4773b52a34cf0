#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Cuts a table of platforms (tools/platforms.toml) down to the KINDs and
the kinds they are made from ("from"), each with only its programs whose
debian fact is DEBIAN, and those programs: the table of a release of this
machine's packages alone, which tools/build-release.sh builds in a part of
the time. A kind left with no program goes, and so does one made from it.
The table is written anew, without its comments; tools/platforms.py checks
it as it checks any.

Usage: tests/repository/cut_table.py TABLE DEBIAN KIND...
"""

import json
import re
import sys
import tomllib


def key(name):
    """NAME as a key: bare where TOML lets it be."""
    return name if re.fullmatch(r"[A-Za-z0-9_-]+", name) else json.dumps(name)


def value(item):
    """ITEM as TOML writes it: a string, a number, a list or an inline table."""
    if isinstance(item, bool) or not isinstance(item, (str, int, list, dict)):
        raise SystemExit(f"cut_table: {item!r} is none of the table's values")
    if isinstance(item, str):
        return json.dumps(item)
    if isinstance(item, int):
        return str(item)
    if isinstance(item, list):
        return "[" + ", ".join(value(member) for member in item) + "]"
    return "{ " + ", ".join(f"{key(name)} = {value(member)}" for name, member in item.items()) + " }"


def main(arguments):
    if len(arguments) < 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    path, debian, wanted = arguments[0], arguments[1], set(arguments[2:])
    with open(path, "rb") as file:
        table = tomllib.load(file)
    programs, kinds = table["programs"], table["kinds"]
    unknown = wanted - set(kinds)
    if unknown:
        print(f"cut_table: {path} has no kind {' '.join(sorted(unknown))}", file=sys.stderr)
        return 2
    # The kinds wanted, and those they are made from, in the table's order.
    kept = set()
    for kind in wanted:
        while kind is not None and kind not in kept:
            kept.add(kind)
            kind = kinds[kind].get("from")
    cut = {}
    for kind, section in kinds.items():
        members = [p for p in section["programs"] if programs[p].get("debian") == debian]
        if kind not in kept or not members or (section.get("from") is not None and section["from"] not in cut):
            continue
        cut[kind] = {name: (members if name == "programs" else
                            {p: v for p, v in member.items() if p in members} if isinstance(member, dict) else member)
                     for name, member in section.items()}
    missing = wanted - set(cut)
    if missing:
        print(f"cut_table: {path} has no program of {debian} for {' '.join(sorted(missing))}", file=sys.stderr)
        return 1
    used = {p for section in cut.values() for p in section["programs"]}
    lines = ["[programs]"]
    lines += [f"{key(name)} = {value(facts)}" for name, facts in programs.items() if name in used]
    for kind, section in cut.items():
        lines += ["", f"[kinds.{key(kind)}]"]
        lines += [f"{key(name)} = {value(member)}" for name, member in section.items()]
    with open(path, "w") as file:
        file.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
