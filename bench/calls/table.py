#!/usr/bin/env python3
"""Reduces the samples of the call-cost benchmark's hosts to one table.

Reads lines "ROW sample FUNCTION GEN_NS RAW_NS" (one per function and pair of
batches, ROW naming the host and plug-in) and lines "ROW skipped REASON" (the
row's build or run failed) or "ROW absent REASON" (its toolchain is missing),
and prints a Markdown table: per function the median ns per call of the
generated caller and of the raw call, and the median of the pairs' ratios
generated / raw with their interquartile range, which says how far a pair
strays on a busy machine. Lines "ROW bulk FUNCTION BYTES NS" (the bulk-data
rows, ROW beginning "bulk-") make a second table: per function and size the
time of one echo and the bytes it moved each way per second.

    table.py SAMPLES [--require ROW...]

--require: exit 1 unless every ROW that is not absent has samples of every
function, and 77 when all of them are absent (the CTest smoke's check that
each host ran).
"""
import argparse
import re
import statistics
import sys

FUNCTIONS = [("add", "add(i32, i32)"), ("echo", "echo(16-byte text)"), ("noop", "noop()")]
ROWS = {
    "cpp": "C++", "rust": "Rust", "csharp": "C#", "python": "Python", "lua": "LuaJIT", "ts": "Deno",
    "ts-sdk": "Deno, SDK dispatch alone", "vm-lua": "C++ host, Lua plug-in (VM)", "vm-python": "C++ host, Python plug-in (VM)",
    "bulk-native": "native C++ plug-in", "bulk-quickjs": "TypeScript plug-in (QuickJS)",
}
BULK_FUNCTIONS = [("text", "text"), ("bytes", "bytes")]


def size_label(size):
    for unit, scale in (("MiB", 1 << 20), ("KiB", 1 << 10)):
        if size >= scale and size % scale == 0:
            return f"{size // scale} {unit}"
    return f"{size} B"


def duration(ns):
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("µs", 1e3)):
        if ns >= scale:
            return f"{ns / scale:.3g} {unit}"
    return f"{ns:.3g} ns"


def bulk_table(order, bulk, skipped):
    rows = [row for row in order if row.startswith("bulk-")]
    if not rows:
        return
    sizes = sorted({size for (_, _, size) in bulk})
    columns = [(fn, size) for fn, _ in BULK_FUNCTIONS for size in sizes]
    if any(not row.startswith("bulk-") for row in order):
        print()
    print("| plug-in, C++ host | " + " | ".join(f"{label} {size_label(size)}" for fn, label in BULK_FUNCTIONS
                                              for size in sizes) + " |")
    print("|---" * (len(columns) + 1) + "|")
    for row in rows:
        name = ROWS.get(row, row)
        if row in skipped:
            print(f"| {name} | {skipped[row][0]}: {skipped[row][1]} |" + " |" * (max(len(columns), 1) - 1))
            continue
        cells = []
        for fn, size in columns:
            ns = bulk.get((row, fn, size))
            cells.append("no samples" if ns is None else f"{duration(ns)} ({size / ns * 1e9 / (1 << 20):,.0f} MiB/s)")
        print(f"| {name} | " + " | ".join(cells) + " |")


def label(row):
    """The row's name in the table: a host's row, one of N threads
    ("cpp-4-threads"), or its raw call against the bare call ("-gate")."""
    if row.endswith("-gate"):
        return label(row[: -len("-gate")]) + ", the stand-in's table / the plug-in's entry"
    threads = re.fullmatch(r"(.+)-(\d+)-threads", row)
    if threads:
        return f"{label(threads.group(1))}, {threads.group(2)} threads of one runtime"
    return ROWS.get(row, row)


def figure(ns):
    return f"{ns:.1f}" if ns < 100 else f"{ns:,.0f}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("samples")
    parser.add_argument("--require", nargs="*", default=[])
    args = parser.parse_args()
    samples, skipped, order, bulk = {}, {}, [], {}
    with open(args.samples, encoding="utf-8") as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 2 and parts[0] not in order:
                order.append(parts[0])
            if len(parts) == 5 and parts[1] == "sample":
                samples.setdefault((parts[0], parts[2]), []).append((float(parts[3]), float(parts[4])))
            elif len(parts) == 5 and parts[1] == "bulk":
                bulk[(parts[0], parts[2], int(parts[3]))] = float(parts[4])
            elif len(parts) >= 2 and parts[1] in ("skipped", "absent"):
                skipped[parts[0]] = (parts[1], " ".join(parts[2:]))
    call_rows = [row for row in order if not row.startswith("bulk-")]
    if call_rows:
        print("| host | " + " | ".join(f"{name} gen / raw ns (ratio, IQR)" for _, name in FUNCTIONS) + " |")
        print("|---" * (len(FUNCTIONS) + 1) + "|")
    for row in call_rows:
        name = label(row)
        if row in skipped:
            print(f"| {name} | {skipped[row][0]}: {skipped[row][1]} |" + " |" * (len(FUNCTIONS) - 1))
            continue
        cells = []
        for fn, _ in FUNCTIONS:
            got = samples.get((row, fn))
            if not got:
                cells.append("no samples")
                continue
            gen = statistics.median(g for g, _ in got)
            raw = statistics.median(r for _, r in got)
            ratios = [g / r for g, r in got if r > 0]
            quartiles = statistics.quantiles(ratios, n=4) if len(ratios) > 1 else []
            spread = f", {quartiles[0]:.2f}–{quartiles[2]:.2f}" if quartiles else ""
            cells.append(f"{figure(gen)} / {figure(raw)} (×{statistics.median(ratios):.2f}{spread})")
        print(f"| {name} | " + " | ".join(cells) + " |")
    bulk_table(order, bulk, skipped)
    present = [row for row in args.require if skipped.get(row, ("",))[0] != "absent"]
    missing = [row for row in present if row not in skipped and
               (any(not any(r == row and f == fn for r, f, _ in bulk) for fn, _ in BULK_FUNCTIONS)
                if row.startswith("bulk-") else any(not samples.get((row, fn)) for fn, _ in FUNCTIONS))]
    missing += [row for row in present if skipped.get(row, ("",))[0] == "skipped"]
    if args.require and not present:
        return 77
    if missing:
        print("FAILED: no samples from " + ", ".join(missing), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
