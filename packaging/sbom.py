#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the bill of materials of a release, CycloneDX 1.6 JSON, from the
table that packaging/sbom.sh gathers, on standard input: one record a line,
tab-separated, its kind first:

    file FILE SHA256            a file handed out, and its sum
    source FILE                 that FILE is the source archive
    holds FILE PROGRAM          FILE holds the program PROGRAM
    links PROGRAM PACKAGE       PROGRAM's link took code of PACKAGE
    package PACKAGE NAME VERSION ARCH   dpkg's name, version, architecture
    built-from PACKAGE SOURCE VERSION   a Debian source package it came from
    licence PACKAGE FIELD       a License field of its copyright file

The same table gives the same bytes: nothing of the time or place of the
run goes in.

Usage: sbom.py VERSION COMMIT TIME DISTRO OUTPUT
TIME is the commit's, in seconds since 1970; DISTRO the Debian release the
packages are of (debian-12), as a purl names it.
"""

import collections
import datetime
import json
import re
import sys
import urllib.parse
import uuid

# The serial number is the same for every build of one commit, and differs
# between commits: a name-based UUID of the commit in a namespace of delay's.
NAMESPACE = uuid.UUID("86471301-891f-4523-9e62-c6e06cc56e25")

# Debian's short licence names (DEP-5 compares them ignoring case) whose
# SPDX identifier differs, or that SPDX names too; the GNU ones follow a
# rule (gnu_licence).
SPDX_NAMES = {
    "apache-2.0": "Apache-2.0",
    "artistic-2.0": "Artistic-2.0",
    "bsd-2-clause": "BSD-2-Clause",
    # SPDX withdrew its own identifier for NetBSD's: the same text.
    "bsd-2-clause-netbsd": "BSD-2-Clause",
    "bsd-3-clause": "BSD-3-Clause",
    "bsd-4-clause": "BSD-4-Clause",
    "cc0-1.0": "CC0-1.0",
    "expat": "MIT",
    "isc": "ISC",
    "mit": "MIT",
    "mpl-2.0": "MPL-2.0",
    "zlib": "Zlib",
    "zpl-2.1": "ZPL-2.1",
}
# Debian's names of licence exceptions, as in "GPL-3+ with GCC-Runtime-3.1
# exception".
SPDX_EXCEPTIONS = {
    "gcc-runtime-3.1": "GCC-exception-3.1",
    "libtool": "Libtool-exception",
}
GNU = re.compile(r"(agpl|gpl|lgpl|gfdl)-(\d)(?:\.(\d))?(\+?)", re.IGNORECASE)
WITH = re.compile(r"(.+) with (\S+) exception", re.IGNORECASE)
OPERATOR = re.compile(r" (and|or) ", re.IGNORECASE)


def gnu_licence(name):
    """GPL-2+ is GPL-2.0-or-later, LGPL-2.1 LGPL-2.1-only; None for others."""
    match = GNU.fullmatch(name)
    if not match:
        return None
    family, major, minor, later = match.groups()
    return f"{family.upper()}-{major}.{minor or 0}-{'or-later' if later else 'only'}"


def spdx_licence(name):
    """The SPDX expression of one Debian licence, with its exception; None
    where SPDX has no identifier for it (public-domain, permissive...)."""
    match = WITH.fullmatch(name)
    if match:
        licence = spdx_licence(match[1])
        exception = SPDX_EXCEPTIONS.get(match[2].lower())
        return f"{licence} WITH {exception}" if licence and exception else None
    return SPDX_NAMES.get(name.lower()) or gnu_licence(name)


def units(field):
    """What one License field says, as (kind, text, words) triples: an SPDX
    "id", an SPDX "expression", or a "name" SPDX has no identifier for, and
    Debian's words for it. Licences joined by "and" all apply: each is one;
    a choice ("or") is one expression, or one name where a part has no
    identifier. A comma groups in Debian's syntax, not in SPDX's: such a
    field stays a name."""
    field = " ".join(field.split())
    parts = OPERATOR.split(field)
    names, operators = parts[::2], [operator.lower() for operator in parts[1::2]]
    if "," in field or "or" in operators:
        mapped = [spdx_licence(name) for name in names]
        if "," in field or None in mapped:
            return [("name", field, field)]
        # Debian's "and" binds before "or", as SPDX's AND before OR.
        text = mapped[0]
        for operator, licence in zip(operators, mapped[1:]):
            text += f" {operator.upper()} {licence}"
        return [("expression", text, field)]
    found = []
    for name in names:
        licence = spdx_licence(name)
        if licence is None:
            found.append(("name", name, name))
        else:
            found.append(("expression" if " " in licence else "id", licence, name))
    return found


def licences(fields):
    """CycloneDX's licences of a package, from its License fields: a list
    of licences, or, for a choice or an exception, one SPDX expression,
    which CycloneDX does not let stand beside others."""
    found = {unit for field in fields for unit in units(field)}
    if not found:
        return None
    kinds = {kind for kind, _, _ in found}
    if "expression" in kinds and "name" not in kinds:
        texts = sorted({f"({text})" if " OR " in text else text for _, text, _ in found})
        return [{"expression": " AND ".join(texts)}]
    # Beside a licence that SPDX cannot name, an expression is given in
    # Debian's words, as a name: never a wrong identifier.
    given = {("id", text) if kind == "id" else ("name", text if kind == "name" else words) for kind, text, words in found}
    return [{"license": {kind: text}} for kind, text in sorted(given)]


def purl(name, version, arch, distro):
    """The package URL of a Debian package: each part percent-encoded, but
    for the colon, which a purl never encodes (an epoch, 1:2.3)."""

    def encode(text):
        return urllib.parse.quote(text, safe=":")

    return f"pkg:deb/debian/{encode(name)}@{encode(version)}?arch={encode(arch)}&distro={encode(distro)}"


def main():
    if len(sys.argv) != 6:
        sys.exit(f"usage: {sys.argv[0]} VERSION COMMIT TIME DISTRO OUTPUT")
    version, commit, time, distro, output = sys.argv[1:]
    files, sources, holds, links = {}, set(), collections.defaultdict(set), collections.defaultdict(set)
    packages, built_from, fields = {}, collections.defaultdict(set), collections.defaultdict(set)
    for number, line in enumerate(sys.stdin, 1):
        record = line.rstrip("\n").split("\t")
        kind, values = record[0], record[1:]
        shapes = {"file": 2, "source": 1, "holds": 2, "links": 2, "package": 4, "built-from": 3, "licence": 2}
        if shapes.get(kind) != len(values):
            sys.exit(f"sbom.py: line {number} of the table is no record: {line!r}")
        if kind == "file":
            files[values[0]] = values[1]
        elif kind == "source":
            sources.add(values[0])
        elif kind == "holds":
            holds[values[0]].add(values[1])
        elif kind == "links":
            links[values[0]].add(values[1])
        elif kind == "package":
            packages[values[0]] = values[1:]
        elif kind == "built-from":
            built_from[values[0]].add(tuple(values[1:]))
        else:
            fields[values[0]].add(values[1])
    unknown = (sources | set(holds)) - set(files)
    unknown |= {package for linked in links.values() for package in linked} - set(packages)
    if unknown:
        sys.exit(f"sbom.py: the table names no file or package {' '.join(sorted(unknown))}")

    components, refs = [], {}
    for name, sha256 in sorted(files.items()):
        component = {"type": "file", "name": name, "bom-ref": name, "hashes": [{"alg": "SHA-256", "content": sha256}]}
        if name in sources:
            component["pedigree"] = {"commits": [{"uid": commit}]}
        components.append(component)
    libraries = []
    for package, (name, package_version, arch) in packages.items():
        refs[package] = purl(name, package_version, arch, distro)
        library = {"type": "library", "name": name, "version": package_version, "purl": refs[package], "bom-ref": refs[package]}
        found = licences(fields[package])
        if found:
            library["licenses"] = found
        ancestors = [
            {"type": "library", "name": source, "version": source_version, "purl": purl(source, source_version, "source", distro)}
            for source, source_version in sorted(built_from[package])
        ]
        if ancestors:
            library["pedigree"] = {"ancestors": ancestors}
        libraries.append(library)
    components += sorted(libraries, key=lambda library: library["bom-ref"])

    application = f"delay@{version}"
    dependencies = [{"ref": application, "dependsOn": sorted(files)}]
    for name in sorted(files):
        linked = {refs[package] for program in holds[name] for package in links[program]}
        dependencies.append({"ref": name, "dependsOn": sorted(linked)})
    dependencies.sort(key=lambda dependency: dependency["ref"])

    timestamp = datetime.datetime.fromtimestamp(int(time), tz=datetime.timezone.utc)
    document = {
        "$schema": "http://cyclonedx.org/schema/bom-1.6.schema.json",
        "bomFormat": "CycloneDX",
        "specVersion": "1.6",
        "version": 1,
        "serialNumber": f"urn:uuid:{uuid.uuid5(NAMESPACE, commit)}",
        "metadata": {
            "timestamp": timestamp.strftime("%Y-%m-%dT%H:%M:%SZ"),
            "component": {"type": "application", "name": "delay", "version": version, "bom-ref": application},
        },
        "components": components,
        "dependencies": dependencies,
    }
    with open(output, "w", encoding="utf-8", newline="\n") as out:
        out.write(json.dumps(document, indent=2, sort_keys=True, ensure_ascii=False) + "\n")


if __name__ == "__main__":
    main()
