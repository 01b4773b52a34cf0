#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Adds up the JUnit files that the test presets write: names every test that
failed or was skipped, with CTest's reason, and prints one closing line.
Exits 1 where a test failed, or was skipped and skips are not allowed.

Usage: junit_summary.py [--fail-on-skip] FILE..."""
import sys
import xml.etree.ElementTree as ElementTree


def reason(case):
    """The test's own words on why it skipped, else CTest's."""
    output = case.findtext("system-out", "")
    lines = [line for line in output.splitlines() if "skipped" in line.lower()]
    return " / ".join(lines[-2:]) or case.find("skipped").get("message", "")


def main(arguments):
    fail_on_skip = arguments[:1] == ["--fail-on-skip"]
    files = arguments[1:] if fail_on_skip else arguments
    passed = failed = skipped = 0
    for name in files:
        for case in ElementTree.parse(name).getroot().iter("testcase"):
            suite = name.rsplit("/", 1)[-1].removesuffix(".xml")
            if case.find("skipped") is not None:
                skipped += 1
                print(f"skipped: {suite}: {case.get('name')}: {reason(case)}")
            elif case.find("failure") is not None or case.find("error") is not None:
                failed += 1
                print(f"failed: {suite}: {case.get('name')}")
            else:
                passed += 1
    print(f"run_all: {passed} passed, {failed} failed, {skipped} skipped")
    return 1 if failed or (fail_on_skip and skipped) else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
