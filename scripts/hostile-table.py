#!/usr/bin/env python3
"""README.md's table of what each language does with a value that no type
holds, written from the hostile peer's table (tests/abi/hostile/expected.tsv),
between the lines "<!-- hostile table: begin -->" and "<!-- hostile table:
end -->".

A row is a language in one position, a column one kind of bad value; a cell
gives what the position itself did (expected.tsv's last field) with every
cell of expected.tsv that it covers (the three shapes, strings and bytes, the
three bool bytes), followed by what the peer saw come back where that differs
("raw (echo: refused 8)"), or, where they differ, each with what it holds for
("direct: raw; nested: refused 1").

    hostile-table.py [--readme PATH] [--expected PATH] [--update]

Without --update it checks that README.md holds the table as derived.
Exit status: 0 when it does (or was rewritten), 1 when it differs or the
markers are missing, 2 on a usage error.
"""

import argparse
import itertools
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BEGIN = "<!-- hostile table: begin -->"
END = "<!-- hostile table: end -->"

LANGUAGES = {
    "cpp": "C++",
    "rust": "Rust",
    "csharp": "C#",
    "python": "Python",
    "lua": "Lua",
    "ts": "TypeScript",
}
POSITIONS = {
    "plugin-argument": "plug-in: its wrapper's argument",
    "host-contract-result": "plug-in: its host-contract caller's result",
    "host-result": "host: its caller's result",
    "host-argument": "host: its implementation's argument",
}
# Column title, and the bad values (the value's second word) it covers.
COLUMNS = [
    ("`bool` byte 2, 0x80, 0xFF", {"2", "0x80", "0xFF"}),
    ("enum value 7 (undeclared)", {"7"}),
    ("null pointer, length 5", {"null+5"}),
    ("length 2^31 + 5", {"2^31+5"}),
    ("length 2^32 + 5", {"2^32+5"}),
    ("Ok, result not written", {"unwritten"}),
    ("code 0 with a message, result not written", {"ok+message"}),
    ("interface record: dispatch type 7, null table entry, null VM `call`", {"dispatch 7", "null entry", "null VM call"}),
]


def shown(itself, seen):
    """What a position did, and apart from it what the peer saw come back
    when that differs (a relay's "logged, " said once)."""
    if seen == itself:
        return itself
    if itself.endswith(", logged") and seen.startswith("logged, "):
        seen = seen[len("logged, "):]
    return f"{itself} (echo: {seen})"


def read_expected(path):
    """The cells in file order: (language, position, shape, kind, bad, outcome),
    the outcome as the table shows it."""
    cells = []
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if not line or line.startswith("#"):
            continue
        fields = line.split("\t")
        if len(fields) != 7 or " " not in fields[3]:
            raise SystemExit(f"{path}:{number}: not a cell line: {line!r}")
        lang, position, shape, value, seen, _message, itself = fields
        kind, bad = value.split(" ", 1)
        cells.append((lang, position, shape, kind, bad, shown(itself, seen)))
    return cells


def describe(group):
    """One cell of the table: the outcome, or each outcome with what holds it,
    labelled by the fewest of (shape, kind, bad) that tell them apart."""
    outcomes = {outcome for *_, outcome in group}
    if len(outcomes) == 1:
        return outcomes.pop()
    for size in range(1, 4):
        for dims in itertools.combinations(range(3), size):
            by_label = {}
            for cell in group:
                label = " ".join(cell[d] for d in dims)
                by_label.setdefault(label, set()).add(cell[3])
            if all(len(v) == 1 for v in by_label.values()):
                parts = {}
                for label, (outcome,) in by_label.items():
                    parts.setdefault(outcome, []).append(label)
                return "; ".join(f"{', '.join(labels)}: {outcome}" for outcome, labels in parts.items())
    raise AssertionError("a cell's outcome is fixed by its shape, kind and value")


def table(cells):
    lines = [
        "| language | position | " + " | ".join(title for title, _ in COLUMNS) + " |",
        "|---|---|" + "---|" * len(COLUMNS),
    ]
    langs = [lang for lang in LANGUAGES if any(c[0] == lang for c in cells)]
    unknown = sorted({c[0] for c in cells} - set(LANGUAGES))
    if unknown:
        raise SystemExit(f"expected.tsv names languages this script does not know: {', '.join(unknown)}")
    for lang in langs:
        for position, title in POSITIONS.items():
            mine = [c for c in cells if c[0] == lang and c[1] == position]
            if not mine:
                continue
            row = [LANGUAGES[lang], title]
            for _, bads in COLUMNS:
                group = [(shape, kind, bad, outcome) for _, _, shape, kind, bad, outcome in mine if bad in bads]
                row.append(describe(group) if group else "–")
            lines.append("| " + " | ".join(row) + " |")
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--readme", type=Path, default=ROOT / "README.md")
    parser.add_argument("--expected", type=Path, default=ROOT / "tests" / "abi" / "hostile" / "expected.tsv")
    parser.add_argument("--update", action="store_true")
    args = parser.parse_args()
    text = args.readme.read_text(encoding="utf-8")
    if text.count(BEGIN) != 1 or text.count(END) != 1 or text.index(BEGIN) > text.index(END):
        print(f"{args.readme}: the lines {BEGIN} and {END} must each be there once, in that order", file=sys.stderr)
        return 1
    head, rest = text.split(BEGIN + "\n", 1)
    old, tail = rest.split(END, 1)
    new = table(read_expected(args.expected))
    if old == new:
        return 0
    if args.update:
        args.readme.write_text(head + BEGIN + "\n" + new + END + tail, encoding="utf-8")
        print(f"rewrote the table in {args.readme}")
        return 0
    print(f"{args.readme}: the hostile peer's table differs from the one {args.expected} gives; "
          "python3 scripts/hostile-table.py --update rewrites it", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
