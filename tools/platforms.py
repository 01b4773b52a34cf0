#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Reads tools/platforms.toml, the programs a release builds and the kinds
of file that pack them, and prints its facts: a table, tab-separated with a header, of a line for
each program of each file of the release, in the table's order (job, the
file; kind; program; that program's facts; its kind's facts of it; and
input, the file of its kind's "from" that it packs), for the lines whose
FACTs match the GLOBs; - where a fact does not apply. File names have the
release's VERSION where --version gives it. Refuses a table that breaks
its rules with one line naming the table and the place, and status 2.

Usage: tools/platforms.py [--version VERSION] facts [FACT=GLOB...]
"""

import fnmatch
import pathlib
import re
import sys
import tomllib

TOP = pathlib.Path(__file__).resolve().parent.parent
TABLE = TOP / "tools" / "platforms.toml"
FACTS = ("machine", "debian", "bits", "triplet", "qemu", "cpu", "libc", "link", "bytes", "gtest")
PLACEHOLDER = re.compile(r"\{([a-z_]+)\}")


class TableError(Exception):
    """A table that breaks its rules: the message names it and the place."""


class Table:
    """The table's programs and kinds, checked."""

    def __init__(self, path=TABLE):
        self.path = pathlib.Path(path)
        self.lines = self.path.read_text().splitlines()
        try:
            table = tomllib.loads("\n".join(self.lines))
        except tomllib.TOMLDecodeError as error:
            raise TableError(f"{self.path}: {error}") from None
        self.programs = self.section(table, "programs")
        self.kinds = self.section(table, "kinds")
        unknown = set(table) - {"programs", "kinds"}
        if unknown:
            raise TableError(f"{self.where(sorted(unknown)[0])}: no such section (programs, kinds)")
        for name, facts in self.programs.items():
            self.check_program(name, facts)
        folders = {folder.name for folder in (self.path.parent.parent / "packaging").iterdir() if folder.is_dir()}
        self.files = {}
        for kind, section in self.kinds.items():
            if kind not in folders:
                raise TableError(f"{self.where('kinds', kind)}: the kind {kind} has no folder packaging/{kind}")
            self.check_kind(kind, section)

    def where(self, section, key=None):
        """The file and the line where [SECTION] opens, or, with KEY,
        [SECTION.KEY] or the line KEY = in [SECTION]."""
        opening = re.compile(r"\[\s*" + re.escape(section) + r"\s*\]")
        number = next((n for n, line in enumerate(self.lines, 1) if opening.fullmatch(line.strip())), None)
        if key is not None:
            opening = re.compile(r"\[\s*" + re.escape(section) + r"\s*\.\s*" + re.escape(key) + r"\s*\]")
            assignment = re.compile(r'\s*"?' + re.escape(key) + r'"?\s*=')
            number = next((n for n, line in enumerate(self.lines, 1) if opening.fullmatch(line.strip())
                           or (number and n > number and assignment.match(line))), None)
        return f"{self.path}:{number}" if number else f"{self.path}"

    def section(self, table, name):
        value = table.get(name)
        if not isinstance(value, dict) or not value:
            raise TableError(f"{self.path}: no [{name}] with an entry")
        return value

    def check_program(self, name, facts):
        if not isinstance(facts, dict):
            raise TableError(f"{self.where('programs', name)}: {name} is not a table of facts")
        for fact, value in facts.items():
            if fact not in FACTS:
                raise TableError(f"{self.where('programs', name)}: {name} has the fact {fact}, which is none of {' '.join(FACTS)}")
            if not isinstance(value, (str, int)) or isinstance(value, bool) or str(value) in ("", "-") or re.search(r"\s", str(value)):
                raise TableError(f"{self.where('programs', name)}: {name}'s {fact} is not one word")
        for fact in "machine", "debian", "triplet":
            if fact not in facts:
                raise TableError(f"{self.where('programs', name)}: {name} has no {fact}")

    def check_kind(self, kind, section):
        where = self.where("kinds", kind)
        programs, artefact, source = section.get("programs"), section.get("artefact"), section.get("from")
        if not isinstance(programs, list) or not programs or not all(isinstance(p, str) for p in programs):
            raise TableError(f"{where}: {kind} names no list of programs")
        if not isinstance(artefact, str) or not artefact or "/" in artefact or re.search(r"\s", artefact):
            raise TableError(f"{where}: {kind} has no artefact, a file name")
        for program in programs:
            if program not in self.programs:
                raise TableError(f"{where}: {kind} packs {program}, which [programs] has not")
        if len(set(programs)) != len(programs):
            raise TableError(f"{where}: {kind} names a program twice")
        extra = {}
        for key, value in section.items():
            if key in ("programs", "artefact", "from"):
                continue
            if key in FACTS or key in ("job", "kind", "program", "input"):
                raise TableError(f"{where}: {kind}'s {key} is the name of a column of every kind")
            if not isinstance(value, dict) or set(value) != set(programs):
                raise TableError(f"{where}: {kind}'s {key} does not give one value for each of its programs")
            if any(not isinstance(v, (str, int)) or not str(v) or re.search(r"\s", str(v)) for v in value.values()):
                raise TableError(f"{where}: {kind}'s {key} has a value that is not one word")
            extra[key] = {program: str(value[program]) for program in programs}
        if source is not None and (source not in self.kinds or list(self.kinds).index(source) >= list(self.kinds).index(kind)):
            raise TableError(f"{where}: {kind} is made from {source}, which is no kind above it")
        names = PLACEHOLDER.findall(artefact)
        files = {}
        for program in programs:
            facts = {**self.programs[program], **{key: values[program] for key, values in extra.items()}}
            for name in names:
                if name not in facts:
                    raise TableError(f"{where}: {kind}'s artefact names {{{name}}}, which {program} has not")
            file = PLACEHOLDER.sub(lambda match: str(facts[match.group(1)]), artefact)
            files.setdefault(file, []).append(program)
        for file, members in files.items():
            if file in self.files:
                raise TableError(f"{where}: {kind} makes {file}, as {self.files[file]['kind']} does")
            inputs = []
            if source is not None:
                for program in members:
                    made = [name for name, other in self.files.items() if other["kind"] == source and program in other["programs"]]
                    if not made:
                        raise TableError(f"{where}: {kind} packs {program} from {source}, which does not pack it")
                    inputs.append(made[0])
            self.files[file] = {"kind": kind, "programs": members, "inputs": inputs, "extra": extra}

    def facts(self):
        """The header and a row a program of a file, each a list of fields."""
        extra = list(dict.fromkeys(key for job in self.files.values() for key in job["extra"]))
        header = ["job", "kind", "program", *FACTS, *extra, "input"]
        rows = []
        for file, job in self.files.items():
            for number, program in enumerate(job["programs"]):
                facts = self.programs[program]
                rows.append([
                    file, job["kind"], program,
                    *(str(facts.get(fact, "-")) for fact in FACTS),
                    *(job["extra"].get(key, {}).get(program, "-") for key in extra),
                    job["inputs"][number] if job["inputs"] else "-",
                ])
        return header, rows


def main(arguments):
    version = None
    if arguments[:1] == ["--version"] and len(arguments) > 1:
        version, arguments = arguments[1], arguments[2:]
    if arguments[:1] != ["facts"] or any("=" not in argument for argument in arguments[1:]):
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    try:
        header, rows = Table().facts()
    except TableError as error:
        print(f"platforms: {error}", file=sys.stderr)
        return 2
    conditions = [argument.split("=", 1) for argument in arguments[1:]]
    for column, _ in conditions:
        if column not in header:
            print(f"platforms: no fact {column}", file=sys.stderr)
            return 2
    lines = ["\t".join(header)] + [
        "\t".join(row) for row in rows
        if all(fnmatch.fnmatchcase(row[header.index(column)], pattern) for column, pattern in conditions)
    ]
    for line in lines:
        print(line if version is None else line.replace("VERSION", version))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
