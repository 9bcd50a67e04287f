#!/usr/bin/env python3
"""The line between what ships and what tests, held on a configured and
built tree: every target a shipped artifact links, itself included, must
compile sources from src/ only, and every header its objects included (the
compiler's own dependency lists) must come from src/, the build tree's
generated files or the system.

    tests/lint/ship.py SOURCE_DIR BUILD_DIR TARGET...

The targets are the shipped artifacts (cmake/win32.cmake names them).
Reads CMake's file API reply, which cmake/win32.cmake asks for."""

import glob
import json
import os
import subprocess
import sys


def load_codemodel(build):
    pattern = os.path.join(build, ".cmake", "api", "v1", "reply", "codemodel-v2-*.json")
    if not glob.glob(pattern):
        # The query is written while the tree is first configured, too late
        # for that run's reply: one more generation answers it.
        subprocess.run(["cmake", build], capture_output=True, check=True)
    replies = glob.glob(pattern)
    if not replies:
        sys.exit("lint_ship: no codemodel reply in %s (configure the tree again)" % build)
    reply_dir = os.path.dirname(replies[0])
    with open(replies[0]) as f:
        model = json.load(f)
    targets = {}
    for ref in model["configurations"][0]["targets"]:
        with open(os.path.join(reply_dir, ref["jsonFile"])) as f:
            target = json.load(f)
        targets[target["id"]] = target
    return targets


def link_closure(targets, root_id):
    """The target and every target it depends on, with the first one that
    brought each in."""
    seen = {root_id: None}
    todo = [root_id]
    while todo:
        current = todo.pop()
        for dep in targets[current].get("dependencies", []):
            if dep["id"] not in seen:
                seen[dep["id"]] = current
                todo.append(dep["id"])
    return seen


def inside(path, folder):
    return os.path.commonpath([os.path.abspath(path), os.path.abspath(folder)]) == os.path.abspath(folder)


def headers_by_object(build):
    """Every object's headers, as ninja recorded them from the compiler's own
    dependency output."""
    out = subprocess.run(["ninja", "-C", build, "-t", "deps"], capture_output=True, text=True, check=True).stdout
    found, current = {}, None
    for line in out.splitlines():
        if line and not line.startswith(" "):
            current = line.split(":")[0]
            found[current] = []
        elif line.strip() and current:
            found[current].append(line.strip())
    return found


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    source, build, shipped = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), sys.argv[3:]
    src = os.path.join(source, "src")
    third_party = os.path.join(source, ".deps")  # what ./run builds of others' code
    targets = load_codemodel(build)
    by_name = {t["name"]: t["id"] for t in targets.values()}
    deps = headers_by_object(build)
    faults = []
    for name in shipped:
        if name not in by_name:
            faults.append("%s: not a target of this tree" % name)
            continue
        closure = link_closure(targets, by_name[name])
        for target_id, brought_by in sorted(closure.items()):
            target = targets[target_id]
            via = "" if brought_by is None else " (linked through %s)" % targets[brought_by]["name"]
            for entry in target.get("sources", []):
                path = entry["path"]
                full = path if os.path.isabs(path) else os.path.join(source, path)
                if entry.get("isGenerated") or inside(full, build):
                    continue
                if not inside(full, src):
                    faults.append("%s links %s%s, which compiles %s: test equipment or outside src/" %
                                  (name, target["name"], via, os.path.relpath(full, source)))
            marker = "CMakeFiles/%s.dir/" % target["name"]
            for obj, headers in deps.items():
                # The first is the object's own source, judged above.
                if marker not in obj or not headers or not inside(os.path.join(source, headers[0]), src):
                    continue
                for header in headers[1:]:
                    full = header if os.path.isabs(header) else os.path.join(build, header)
                    if inside(full, src) or inside(full, build) or inside(full, third_party) or not inside(full, source):
                        continue
                    faults.append("%s links %s%s, whose %s includes %s: test equipment or outside src/" %
                                  (name, target["name"], via, obj, os.path.relpath(full, source)))
    for fault in faults:
        print("lint_ship: " + fault)
    if faults:
        print("lint_ship: %d fault(s): a shipped artifact reaches test equipment" % len(faults))
        return 1
    print("lint_ship: %s: built from src/ alone" % ", ".join(shipped))
    return 0


if __name__ == "__main__":
    sys.exit(main())
