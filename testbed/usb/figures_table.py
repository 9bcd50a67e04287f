#!/usr/bin/env python3
"""The USB-level programs' figures of two Wines side by side.

  figures_table.py DIR_A DIR_B

Each DIR is a session's figures folder (testbed/usb/usb-session): a file
"wine" naming the Wine, and PROGRAM.txt per program with what it printed.
A figure is a "measured:" line. The same figure of both Wines is the line
with its values (numbers, quoted texts) left out, under the same variant
(the last heading that names how the outputs go, or "Over ..."), counted in
order. The columns hold the values that differ; the line, with "#" for
them and the equal ones in place, comes after.
"""
import os
import re
import sys

VALUE = re.compile(r'"[^"]*"|(?<![A-Za-z0-9.])-?\d+(?:\.\d+)?(?![A-Za-z0-9])')
VARIANT = re.compile(r"^(?:Variant: (?:outputs )?|.*, outputs |Over )(.*)$")


def figures(folder):
    found, order = {}, []
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".txt"):
            continue
        program, variant, seen = name[:-4], "", {}
        with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
            for line in f:
                line = line.rstrip("\r\n")
                heading = VARIANT.match(line) if line and not line.startswith(" ") else None
                if heading:
                    variant = heading.group(1).split(",")[0]
                    continue
                text = line.strip()
                if not text.startswith("measured: "):
                    continue
                text = text[len("measured: "):]
                shape = VALUE.sub("\0", text)
                key = (program, variant, shape)
                seen[key] = seen.get(key, 0) + 1
                key += (seen[key],)
                found[key] = VALUE.findall(text)
                order.append(key)
    return found, order


def wine_name(folder):
    try:
        with open(os.path.join(folder, "wine"), encoding="utf-8") as f:
            return f.read().strip() or "?"
    except OSError:
        return "?"


def row(key, a, b):
    """The differing values of each side, and the line with the equal ones in place."""
    program, variant, shape, _ = key
    parts = shape.split("\0")
    left, right, text = [], [], parts[0]
    for i, rest in enumerate(parts[1:]):
        va = a[i] if a is not None else None
        vb = b[i] if b is not None else None
        if va is not None and va == vb:
            text += va + rest
        else:
            left.append(va or "")
            right.append(vb or "")
            text += "#" + rest
    where = program + (" (" + variant + ")" if variant else "")
    # A figure both Wines printed alike: said so rather than left blank.
    side = lambda values, present: (", ".join(values) or "(alike)") if present else "-"
    return side(left, a is not None), side(right, b is not None), where + ": " + text


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    fa, order_a = figures(sys.argv[1])
    fb, order_b = figures(sys.argv[2])
    keys = order_a + [k for k in order_b if k not in fa]
    rows = [row(k, fa.get(k), fb.get(k)) for k in keys]
    head = (wine_name(sys.argv[1]), wine_name(sys.argv[2]), "figure (# for the values at the left)")
    width_a = max(len(r[0]) for r in rows + [head])
    width_b = max(len(r[1]) for r in rows + [head])
    for r in [head] + rows:
        print(f"{r[0]:<{width_a}}  {r[1]:<{width_b}}  {r[2]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
