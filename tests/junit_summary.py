#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Adds up the JUnit files that the test presets write: names every test that
failed, prints one closing line, and then one line for each part of the
run that was left out, once: each test skipped anywhere, with the presets
and trees it was skipped in and its own reason, and the files that the
files given with --left-out name (what tools/build-release.sh left out of
a release, "FILE: WHY" a line), those of one reason together. Exits 1
where a test failed, or where something was left out and skips are not
allowed.

Usage: junit_summary.py [--fail-on-skip] [--left-out LIST]... FILE..."""
import argparse
import sys
import xml.etree.ElementTree as ElementTree


def reason(case):
    """The test's own words on why it skipped, else CTest's."""
    output = case.findtext("system-out", "")
    lines = [line for line in output.splitlines() if "skipped" in line.lower()]
    said = " / ".join(line.removeprefix("skipped: ") for line in lines[-2:])
    return said or case.find("skipped").get("message", "")


def main(arguments):
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--fail-on-skip", action="store_true")
    parser.add_argument("--left-out", action="append", default=[])
    parser.add_argument("files", nargs="*")
    options = parser.parse_args(arguments)
    passed = failed = skipped = 0
    # A test's name, with the presets it was skipped in and its reasons, in
    # the order first seen: the same check runs on two releases, the same
    # test in several trees.
    groups = {}
    for name in options.files:
        suite = name.rsplit("/", 1)[-1].removesuffix(".xml")
        for case in ElementTree.parse(name).getroot().iter("testcase"):
            if case.find("skipped") is not None:
                skipped += 1
                suites, reasons = groups.setdefault(case.get("name"), ({}, {}))
                suites[suite] = reasons[reason(case)] = None
            elif case.find("failure") is not None or case.find("error") is not None:
                failed += 1
                print(f"failed: {suite}: {case.get('name')}")
            else:
                passed += 1
    print(f"run_all: {passed} passed, {failed} failed, {skipped} skipped")
    for test, (suites, reasons) in groups.items():
        print(f"run_all: left out: {test} ({', '.join(suites)}): {' / '.join(reasons)}")
    # The files left out for one reason in one line: both releases leave
    # out the same, and a kind's files go together.
    left_out = {}
    for name in options.left_out:
        with open(name, encoding="utf-8") as lines:
            for line in lines.read().splitlines():
                file, _, why = line.partition(": ")
                left_out.setdefault(why, {})[file] = None
    for why, files in left_out.items():
        print(f"run_all: left out: {', '.join(files)}: {why}")
    return 1 if failed or (options.fail_on_skip and (skipped or left_out)) else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
