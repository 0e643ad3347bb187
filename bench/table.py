#!/usr/bin/env python3
"""Prints the ROW lines of the benchmarks (figure, measured, floor, ratio,
target, verdict; tab-separated) read from standard input as one table."""
import sys

HEADER = ["figure", "measured", "floor", "ratio", "target", "verdict"]

rows = [line.rstrip("\n").split("\t")[1:] for line in sys.stdin if line.startswith("ROW\t")]
rows = [r + ["-"] * (len(HEADER) - len(r)) for r in rows]
widths = [max(len(r[i]) for r in [HEADER] + rows) for i in range(len(HEADER) - 1)]
for r in [HEADER, ["-" * w for w in widths] + ["-" * 7]] + rows:
    print("  ".join(cell.ljust(w) for cell, w in zip(r, widths)) + "  " + r[-1])
