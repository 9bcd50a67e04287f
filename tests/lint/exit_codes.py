#!/usr/bin/env python3
"""voip1511-check's exit codes have one list, the table kExitCodeTexts of
src/check/exit_codes.h, which the program's help prints. README.txt's list,
the section "Exit codes of voip1511-check" of docs/user-guide.md, must hold
the same codes with the same words, in the same order: one item each,
"- N: meaning.", wrapped lines indented by two spaces. Fails with what
differs; with --print, prints the list as the guide should hold it.
"""
import os
import re
import sys
import textwrap

ROOT = sys.argv[1] if len(sys.argv) > 1 and sys.argv[1] != "--print" else os.path.join(os.path.dirname(__file__), "..", "..")
HEADER = os.path.join(ROOT, "src", "check", "exit_codes.h")
GUIDE = os.path.join(ROOT, "docs", "user-guide.md")
SECTION = "## Exit codes of voip1511-check"


def table():
    text = open(HEADER, encoding="utf-8").read()
    numbers = dict((name, int(value)) for name, value in re.findall(r"(kExit\w+)\s*=\s*(\d+)", text))
    body = text[text.index("kExitCodeTexts[]"):]
    entries = re.findall(r'\{\s*(kExit\w+)\s*,\s*"((?:[^"\\]|\\.)*)"\s*\}', body)
    return [(numbers[name], meaning) for name, meaning in entries]


def as_guide(entries):
    lines = []
    for code, meaning in entries:
        lines += textwrap.wrap("- %d: %s." % (code, meaning), width=76, subsequent_indent="  ")
    return lines


def guide_items():
    lines = open(GUIDE, encoding="utf-8").read().split("\n")
    if SECTION not in lines:
        return None
    items = []
    for line in lines[lines.index(SECTION) + 1:]:
        if line.startswith("## "):
            break
        if line.startswith("- "):
            items.append(line[2:])
        elif line.startswith("  ") and items:
            items[-1] += " " + line.strip()
    return items


def main():
    entries = table()
    if "--print" in sys.argv:
        print("\n".join(as_guide(entries)))
        return 0
    items = guide_items()
    if items is None:
        print("%s: no section \"%s\"" % (GUIDE, SECTION))
        return 1
    wanted = ["%d: %s." % (code, meaning) for code, meaning in entries]
    if not entries:
        print("%s: no exit codes found" % HEADER)
        return 1
    if items != wanted:
        print("docs/user-guide.md's exit codes differ from src/check/exit_codes.h's table:")
        for i in range(max(len(items), len(wanted))):
            have = items[i] if i < len(items) else "(none)"
            want = wanted[i] if i < len(wanted) else "(none)"
            if have != want:
                print("  guide: %s\n  table: %s" % (have, want))
        print("(tests/lint/exit_codes.py --print gives the list as the table has it)")
        return 1
    print("exit codes: %d, the guide's list is the table's" % len(entries))
    return 0


sys.exit(main())
