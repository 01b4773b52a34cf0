#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes cmake/presets/platforms.json, which CMakePresets.json includes: for
each program of tools/platforms.toml that a kind builds as a tree (its
folder of packaging/ holds a preset.json, the template of its configure
preset), a configure, build, test and workflow preset named as the program,
which hands the tree every fact of the program as DELAY_PLATFORM_<FACT>
(- where it does not apply), its name as DELAY_PLATFORM_NAME, and its
kind's file as DELAY_ARTEFACT and DELAY_ARTEFACT_KIND. Every fact, one
rule, the ones that the build itself does not read too: the hidden presets
they inherit (shared.json) keep CMake from warning of those as unused. With --check it
writes nothing and exits 1 where the committed file is not what the table
gives.

Usage: tools/generate_presets.py [--check]
"""

import json
import sys

import platforms

PRESETS = platforms.TOP / "cmake" / "presets" / "platforms.json"


def presets(table):
    header, rows = table.facts()
    configure = []
    for row in rows:
        fields = dict(zip(header, row))
        template = platforms.TOP / "packaging" / fields["kind"] / "preset.json"
        if not template.exists() or fields["program"] in (preset["name"] for preset in configure):
            continue
        preset = json.loads(template.read_text())
        configure.append(
            {
                "name": fields["program"],
                **preset,
                "displayName": preset["displayName"].format(**fields),
                "cacheVariables": {
                    **preset.get("cacheVariables", {}),
                    "DELAY_PLATFORM_NAME": fields["program"],
                    **{f"DELAY_PLATFORM_{fact.upper()}": fields[fact] for fact in platforms.FACTS},
                    "DELAY_ARTEFACT": fields["job"],
                    "DELAY_ARTEFACT_KIND": fields["kind"],
                },
            }
        )
    names = [preset["name"] for preset in configure]
    return {
        "version": 6,
        # The hidden presets that these inherit, written by hand.
        "include": ["shared.json"],
        "configurePresets": configure,
        "buildPresets": [{"name": name, "configurePreset": name} for name in names],
        "testPresets": [{"name": name, "inherits": "base", "configurePreset": name} for name in names],
        "workflowPresets": [
            {"name": name, "steps": [{"type": step, "name": name} for step in ("configure", "build", "test")]}
            for name in names
        ],
    }


def render(value, indent=0):
    """JSON with each value on one line where it fits in 110 columns."""
    flat = json.dumps(value)
    if not isinstance(value, (dict, list)) or not value or indent + len(flat) <= 110:
        return flat
    inner = " " * (indent + 2)
    if isinstance(value, dict):
        items = [f"{inner}{json.dumps(key)}: {render(item, indent + 2)}" for key, item in value.items()]
        return "{\n" + ",\n".join(items) + "\n" + " " * indent + "}"
    items = [inner + render(item, indent + 2) for item in value]
    return "[\n" + ",\n".join(items) + "\n" + " " * indent + "]"


def main(arguments):
    try:
        text = render(presets(platforms.Table())) + "\n"
    except platforms.TableError as error:
        print(f"generate_presets: {error}", file=sys.stderr)
        return 2
    if arguments == ["--check"]:
        if not PRESETS.exists() or PRESETS.read_text() != text:
            print(f"{PRESETS.name} is not what {platforms.TABLE.name} gives: run tools/generate_presets.py")
            return 1
        print(f"{PRESETS.name} has the presets that {platforms.TABLE.name} gives")
        return 0
    if arguments:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    PRESETS.write_text(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
