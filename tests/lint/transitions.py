#!/usr/bin/env python3
"""The comm thread's protocol is written in three places: the code
(src/handset/comm_thread.cpp), its SPIN model (tests/model/comm_thread.pml)
and the state table of docs/architecture.md. Each change of the state word
has one name, lower-case words joined by hyphens:
  - in the code, the line that makes it ends in "// step: <name>", and that
    line is a compare-exchange or the "next =" a compare-exchange loop takes;
    a compare-exchange of commState that takes neither a name nor "next" is
    a change without a name;
  - in the model, the statement carries "/* step: <name> */", on a line that
    assigns the state (kind) or the note (again); every line that assigns
    the state carries one;
  - in the table, the cells name it in backticks; a change that has no cell
    (one the table's events do not show) is named in the prose that follows
    the table, before the next list or heading.
Each name is there once in the code and once in the model, and the three
hold the same names. Fails with every name that is missing or doubled, and
with every unnamed change.
"""
import collections
import os
import re
import sys

ROOT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
CODE = os.path.join("src", "handset", "comm_thread.cpp")
MODEL = os.path.join("tests", "model", "comm_thread.pml")
DOCS = os.path.join("docs", "architecture.md")
TABLE_HEADER = "| state \\ event |"

NAME = r"[a-z]+(?:-[a-z]+)*"
CODE_STEP = re.compile(r"//\s*step:\s*(" + NAME + r")\s*$")
MODEL_STEP = re.compile(r"/\*\s*step:\s*(" + NAME + r")\s*\*/")
TABLE_NAME = re.compile(r"`(" + NAME + r"-" + NAME + r")`")


def read(path):
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        return f.read().split("\n")


def code_steps(faults):
    steps = []
    for number, line in enumerate(read(CODE), 1):
        where = "%s:%d" % (CODE, number)
        match = CODE_STEP.search(line)
        if match:
            if "compare_exchange" not in line and not re.search(r"\bnext = ", line):
                faults.append("%s: step %s is on a line that changes nothing" % (where, match.group(1)))
            steps.append((match.group(1), where))
        elif re.search(r"commState\.compare_exchange\w*\(\w+, next\)", line) is None and "commState.compare_exchange" in line:
            faults.append("%s: a change of the state word without a step name" % where)
    return steps


def model_steps(faults):
    steps = []
    for number, line in enumerate(read(MODEL), 1):
        where = "%s:%d" % (MODEL, number)
        found = MODEL_STEP.findall(line)
        if len(found) > 1:
            faults.append("%s: %d steps on one line" % (where, len(found)))
        for name in found:
            if not re.search(r"\b(kind|again) = ", line):
                faults.append("%s: step %s is on a line that changes nothing" % (where, name))
            steps.append((name, where))
        statement = line.split("/*")[0]
        if not found and re.search(r"\bkind = ", statement) and not statement.lstrip().startswith("mtype"):
            faults.append("%s: a change of the state without a step name" % where)
    return steps


def table_steps(faults):
    lines = read(DOCS)
    start = [i for i, line in enumerate(lines) if line.startswith(TABLE_HEADER)]
    if len(start) != 1:
        faults.append("%s: %d state tables (a line starting '%s'), not one" % (DOCS, len(start), TABLE_HEADER))
        return []
    steps = []
    i = start[0]
    while i < len(lines) and lines[i].startswith("|"):
        i += 1
    end = i
    while end < len(lines) and not lines[end].startswith(("- ", "#", "|")):
        end += 1
    for number in range(start[0], end):
        for name in TABLE_NAME.findall(lines[number]):
            steps.append((name, "%s:%d" % (DOCS, number + 1)))
    return steps


def main():
    faults = []
    places = collections.OrderedDict(
        [("the code", code_steps(faults)), ("the model", model_steps(faults)), ("the table", table_steps(faults))])
    for place, steps in places.items():
        count = collections.Counter(name for name, _ in steps)
        for name, n in sorted(count.items()):
            if n > 1 and place != "the table":
                faults.append("%s names %s %d times: %s" % (place, name, n, ", ".join(w for s, w in steps if s == name)))
        if not steps:
            faults.append("%s names no step" % place)
    everywhere = set().union(*(set(name for name, _ in steps) for steps in places.values()))
    for name in sorted(everywhere):
        missing = [place for place, steps in places.items() if name not in set(s for s, _ in steps)]
        if missing:
            seen = [w for steps in places.values() for s, w in steps if s == name]
            faults.append("step %s (%s) is not in %s" % (name, ", ".join(seen), " nor ".join(missing)))
    if faults:
        print("transitions: code, model and table disagree:")
        for fault in faults:
            print("  " + fault)
        return 1
    print("transitions: %d steps, each named once in %s and %s, and in %s's state table" %
          (len(everywhere), CODE, MODEL, DOCS))
    return 0


if __name__ == "__main__":
    sys.exit(main())
