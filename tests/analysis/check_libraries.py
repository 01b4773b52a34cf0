#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Each shell script sources, of the libraries of tools/lib, those whose
functions or variables it uses, and no other. shellcheck cannot see it: a
function of a library not sourced is a "command not found" on the path that
calls it, often the path of a failure, which runs least.

Usage: check_libraries.py SCRIPT...   (the libraries are found beside this
checkout's tools/lib; they themselves are passed over)"""

import pathlib
import re
import sys

LIBRARIES = pathlib.Path(__file__).resolve().parents[2] / "tools" / "lib"
# What a library defines: its functions (a body in braces, or in a
# subshell), and the variables it assigns at its
# top level (the checks' counters, constants).
DEFINED = re.compile(r"^(?:([A-Za-z_][A-Za-z0-9_]*)\(\) [{(]|([A-Za-z_][A-Za-z0-9_]*)=)", re.M)
SOURCED = re.compile(r'^\s*source "?[^\n]*\blib/([a-z_]+)\.sh"?$', re.M)


def code_of(text):
    """The script as the shell reads its names: without its comments, the
    text of its strings (awk's and sed's programs, messages) and the bodies
    of its here-documents, in which a name is no call, but with what a
    double-quoted string expands: its variables and its commands."""
    code, i, heredocs = [], 0, []
    # The quoting at each depth of command substitution: "", '"' or "'",
    # with the parentheses open at that depth.
    stack = [["", 0]]
    while i < len(text):
        c, frame = text[i], stack[-1]
        state = frame[0]
        if state == "'":
            frame[0] = "" if c == "'" else state
        elif c == "\\":
            i += 1
        elif state == '"':
            if c == '"':
                frame[0] = ""
            elif text.startswith("$(", i):
                stack.append(["", 0])
                code.append("$(")
                i += 1
            elif c == "$":
                name = re.match(r"\$\{?[A-Za-z_][A-Za-z0-9_]*", text[i:])
                if name:
                    code.append(name.group(0) + " ")
                    i += len(name.group(0))
                    continue
        elif c in "'\"":
            frame[0] = c
            code.append(" ")
        elif c == "#" and (i == 0 or text[i - 1] in " \t\n;("):
            i = text.find("\n", i)
            i = len(text) if i < 0 else i
            continue
        elif c == "(":
            frame[1] += 1
            code.append(c)
        elif c == ")" and frame[1] == 0 and len(stack) > 1:
            stack.pop()
            code.append(c)
        elif c == "<" and text.startswith("<<", i) and not text.startswith("<<<", i):
            word = re.match(r"<<-?\s*['\"]?(\w+)['\"]?", text[i:])
            if word:
                heredocs.append(word.group(1))
                i += len(word.group(0))
                continue
            code.append(c)
        elif c == "\n" and heredocs:
            # The bodies, one after another, up to each one's word.
            for word in heredocs:
                ending = re.compile(r"^\t*" + word + r"$", re.M).search(text, i + 1)
                i = ending.end() if ending else len(text)
            heredocs = []
            code.append("\n")
            continue
        else:
            if c == ")":
                frame[1] -= 1
            code.append(c)
        i += 1
    return "".join(code)


def main(scripts):
    uses, bodies = [], {}
    for library in sorted(LIBRARIES.glob("*.sh")):
        text = library.read_text()
        for function, variable in DEFINED.findall(text):
            # A function is called, not assigned nor expanded; a variable is
            # used either way.
            if function:
                use = r"(?<![\w$/.-])" + function + r"(?![\w.=\[-])"
                body = (re.search(r"^" + function + r"\(\) \{$(.*?)^\}$", text, re.M | re.S) or
                        re.search(r"^" + function + r"\(\) \($(.*?)^\)$", text, re.M | re.S) or
                        re.search(r"^" + function + r"\(\) [{(](.*)[})]$", text, re.M))
                bodies[function] = code_of(body[1])
            else:
                use = r"(?<![\w/.-])" + variable + r"(?![\w.-])"
            uses.append((function or variable, re.compile(use), library.stem))

    def names_used(code, own):
        return {name for name, use, _ in uses if name not in own and use.search(code)}

    # What each function needs besides itself: the names its body uses, and
    # theirs.
    needs = {function: names_used(body, {function}) for function, body in bodies.items()}
    for _ in bodies:
        for function in needs:
            needs[function] |= set().union(*(needs.get(name, set()) for name in needs[function]))
    library_of = {name: library for name, _, library in uses}
    failures = 0
    for script in scripts:
        path = pathlib.Path(script).resolve()
        if path.parent == LIBRARIES:
            continue
        text = path.read_text()
        code = code_of(text)
        # A function that the script defines, or a variable of a library
        # that it assigns, is its own.
        own = set(re.findall(r"^\s*([A-Za-z_][A-Za-z0-9_]*)\(\) \{", code, re.M))
        own |= {name for name in library_of if name not in bodies and
                re.search(r"(?:^|[\s;(])(?:local )?" + name + r"=", code, re.M)}
        names = names_used(code, own)
        names |= set().union(*(needs.get(name, set()) for name in names))
        used = {library_of[name] for name in names}
        sourced = set(SOURCED.findall(text))
        for library in sorted(used - sourced):
            print(f"FAIL: {script}: uses tools/lib/{library}.sh without sourcing it")
            failures += 1
        for library in sorted(sourced - used):
            print(f"FAIL: {script}: sources tools/lib/{library}.sh, and uses nothing of it")
            failures += 1
    print(f"{len(scripts)} scripts, each sourcing the libraries it uses" if not failures else
          f"{failures} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
