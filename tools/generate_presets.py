#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes CMakePresets.json: the presets every tree shares, and for each
static Linux program and Windows program of tools/platforms.txt a preset of
its own (configure, build, test and workflow), which passes the row's name
to its toolchain file as DELAY_PLATFORM. With --check it writes nothing and
exits 1 where the committed file is not what the table gives.

Usage: tools/generate_presets.py [--check]
"""

import json
import pathlib
import sys

TOP = pathlib.Path(__file__).resolve().parent.parent
TABLE = TOP / "tools" / "platforms.txt"
PRESETS = TOP / "CMakePresets.json"

SHARED_CONFIGURE = [
    {
        "name": "base",
        "hidden": True,
        "generator": "Ninja",
        "binaryDir": "${sourceDir}/build/${presetName}",
        "cacheVariables": {"CMAKE_COMPILE_WARNING_AS_ERROR": "ON", "CMAKE_EXPORT_COMPILE_COMMANDS": "ON"},
    },
    {"name": "debug", "hidden": True, "inherits": "base", "cacheVariables": {"CMAKE_BUILD_TYPE": "Debug"}},
    {
        "name": "dev",
        "displayName": "Debug build with tests and static analysis",
        "inherits": "debug",
        "cacheVariables": {"DELAY_ANALYSIS": "ON"},
    },
    {
        "name": "clang",
        "displayName": "Debug build with Clang",
        "inherits": "debug",
        "cacheVariables": {"CMAKE_CXX_COMPILER": "clang++"},
    },
    {
        "name": "sanitize",
        "displayName": "AddressSanitizer and UndefinedBehaviorSanitizer",
        "inherits": "debug",
        "cacheVariables": {
            "CMAKE_CXX_FLAGS": "-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
        },
    },
    {
        "name": "nanosleep",
        "displayName": "The wait with nanosleep, as on systems without clock_nanosleep",
        "inherits": "debug",
        "cacheVariables": {"DELAY_FORCE_NANOSLEEP": "ON"},
    },
    {
        "name": "fuzz",
        "displayName": "libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer (Clang)",
        "inherits": "debug",
        "cacheVariables": {
            "CMAKE_CXX_COMPILER": "clang++",
            "DELAY_FUZZ": "ON",
            "CMAKE_CXX_FLAGS": "-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all"
            " -fno-omit-frame-pointer",
        },
    },
    {
        "name": "release-tree",
        "hidden": True,
        "inherits": "base",
        "cacheVariables": {"CMAKE_BUILD_TYPE": "Release", "DELAY_STATIC": "ON"},
    },
    {
        "name": "release",
        "displayName": "The static program for this machine, built as a release builds it",
        "inherits": "release-tree",
    },
    {"name": "windows", "hidden": True, "inherits": "base", "cacheVariables": {"CMAKE_BUILD_TYPE": "Release"}},
    {
        "name": "release-checks",
        "displayName": "Checks of a whole release: its files, reproducibility, verify-release, other machines' builds",
        "inherits": "base",
        "cacheVariables": {"CMAKE_BUILD_TYPE": "Release", "DELAY_RELEASE_CHECKS": "ON"},
    },
]
# Build presets that differ from building everything.
BUILD_TARGETS = {"fuzz": ["parse_seconds_fuzz"], "release-checks": ["delay"]}
# Test presets that differ from running every test of the tree.
TEST_SETTINGS = {
    "sanitize": {
        "environment": {
            "UBSAN_OPTIONS": "print_stacktrace=1:halt_on_error=1",
            "ASAN_OPTIONS": "detect_leaks=1:abort_on_error=0",
        }
    },
    "fuzz": {
        "filter": {"include": {"label": "fuzz"}},
        "output": {
            "outputOnFailure": True,
            "verbosity": "verbose",
            "outputJUnitFile": "${sourceDir}/build/junit/${presetName}.xml",
        },
    },
    "release-checks": {
        "filter": {"include": {"label": "^(artefact|reproducible|build)$"}, "exclude": {"label": "^checkout$"}}
    },
}
# Test presets of a tree that another preset configures: the release checks
# that need the checkout alone, which the test command runs while it
# installs what the others need.
EXTRA_TESTS = {
    "checkout-checks": {"configurePreset": "release-checks", "filter": {"include": {"label": "^checkout$"}}},
}
# What each kind of program's tree is, by the part of its name before the dash.
KINDS = {
    "linux": (
        "release-tree",
        "linux.cmake",
        "The static program for Linux on {machine}, {artefact}: tested under qemu-user where not built natively",
    ),
    "windows": (
        "windows",
        "mingw-w64.cmake",
        "The Windows program for {machine}, {artefact}: cross-built with MinGW-w64, tested under Wine",
    ),
}


def platforms():
    """The rows of the table, each a dict from column to field."""
    rows = [line.split() for line in TABLE.read_text().splitlines() if line.strip() and not line.startswith("#")]
    header, rows = rows[0], rows[1:]
    return [dict(zip(header, row)) for row in rows]


def presets():
    configure = list(SHARED_CONFIGURE)
    for row in platforms():
        kind = row["name"].split("-", 1)[0]
        if kind not in KINDS:
            continue
        inherits, toolchain, description = KINDS[kind]
        configure.append(
            {
                "name": row["name"],
                "displayName": description.format(**row),
                "inherits": inherits,
                "toolchainFile": "${sourceDir}/cmake/toolchains/" + toolchain,
                "cacheVariables": {"DELAY_PLATFORM": row["name"]},
            }
        )
    names = [preset["name"] for preset in configure if not preset.get("hidden")]
    build = []
    for name in names:
        preset = {"name": name, "configurePreset": name}
        if name in BUILD_TARGETS:
            preset["targets"] = BUILD_TARGETS[name]
        build.append(preset)
    test = [
        {
            "name": "base",
            "hidden": True,
            "output": {"outputOnFailure": True, "outputJUnitFile": "${sourceDir}/build/junit/${presetName}.xml"},
            "execution": {"noTestsAction": "error", "jobs": 2},
        }
    ]
    for name in names:
        test.append({"name": name, "inherits": "base", "configurePreset": name, **TEST_SETTINGS.get(name, {})})
    for name, settings in EXTRA_TESTS.items():
        test.append({"name": name, "inherits": "base", **settings})
    # Each workflow's configure (and build) preset and its test preset.
    trees = {name: (name, name) for name in names}
    trees.update({name: (settings["configurePreset"], name) for name, settings in EXTRA_TESTS.items()})
    workflow = [
        {
            "name": name,
            "steps": [
                {"type": "configure", "name": configure},
                {"type": "build", "name": configure},
                {"type": "test", "name": tested},
            ],
        }
        for name, (configure, tested) in trees.items()
    ]
    return {
        "version": 6,
        "cmakeMinimumRequired": {"major": 3, "minor": 25, "patch": 0},
        "configurePresets": configure,
        "buildPresets": build,
        "testPresets": test,
        "workflowPresets": workflow,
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


def main():
    text = render(presets()) + "\n"
    if sys.argv[1:] == ["--check"]:
        if PRESETS.read_text() != text:
            print(f"{PRESETS.name} is not what {TABLE.name} gives: run tools/generate_presets.py")
            return 1
        print(f"{PRESETS.name} has the presets that {TABLE.name} gives")
        return 0
    if sys.argv[1:]:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    PRESETS.write_text(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
