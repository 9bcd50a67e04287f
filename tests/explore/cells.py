#!/usr/bin/env python3
# Every cell of the comm thread's state table (docs/architecture.md) that can
# happen has an explorer row (tests/explore/host_orders.cpp) that is for it,
# and every cell a row names is a cell of the table that can happen. A row
# names its cells as "state × event", in the table's words without their
# backticks. Prints each cell with its rows; fails with what is missing.
import re
import sys
from pathlib import Path

ROOT = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parents[2])
TABLE_HEAD = "| state \\ event |"


def table_cells(text):
    lines = text.splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith(TABLE_HEAD))
    header = [c.strip() for c in lines[start].strip().strip("|").split("|")]
    events = [c.replace("`", "") for c in header[1:]]
    cells = {}
    for line in lines[start + 2:]:
        if not line.startswith("|"):
            break
        row = [c.strip() for c in line.strip().strip("|").split("|")]
        state = re.match(r"\*\*(.+?)\*\*", row[0])
        if not state or len(row) != len(header):
            sys.exit("docs/architecture.md: a row of the state table without a state in bold, or with "
                     "another number of cells: " + line[:80])
        for event, content in zip(events, row[1:]):
            if content:
                cells[state.group(1) + " × " + event] = content
    return cells


def row_cells(text):
    rows = {}
    for match in re.finditer(r'\{"(\w+)",\s*\{((?:\s*"[^"]*",?)*)\s*\}', text):
        named = re.findall(r'"([^"]*)"', match.group(2))
        if named and all(" × " in n for n in named):
            rows[match.group(1)] = named
    return rows


def main():
    cells = table_cells((ROOT / "docs/architecture.md").read_text(encoding="utf-8"))
    rows = row_cells((ROOT / "tests/explore/host_orders.cpp").read_text(encoding="utf-8"))
    bad = 0
    covered = {}
    for row, named in rows.items():
        for cell in named:
            if cell not in cells:
                print("%s names %r, which is no cell of the table that can happen" % (row, cell))
                bad += 1
            covered.setdefault(cell, []).append(row)
    for cell in cells:
        rows_for = covered.get(cell, [])
        if not rows_for:
            print("%s: no explorer row is for this cell" % cell)
            bad += 1
        else:
            print("%s: %s" % (cell, ", ".join(rows_for)))
    if not rows:
        print("no explorer row names a cell")
        bad += 1
    print("%d cells, %d rows, %d problems" % (len(cells), len(rows), bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
