#!/usr/bin/env python3
"""The SHA-256 of every file `quillmarc generate` writes for every schema
fixture (tests/fixtures and examples), each given to --api and to --bundle, in
every language, checked against tests/output-digests.txt.

A refactor must leave all of them as they are. When a change of the generated
text is intended, refresh the list with

    python3 scripts/output-digests.py --update

and commit it with the change, so the review shows which files it touches.

A schema that generation refuses is listed by the digest of its exit status
and error message instead. Rust is generated with rustfmt out of reach (an
empty PATH), so the list holds the generator's own text whatever is installed.

Exit status: 0 when every digest matches (or the list was rewritten), 1 when
some differ (each named), 2 on a usage error.
"""

import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
LIST = ROOT / "tests" / "output-digests.txt"
LANGS = ["rust", "cpp", "csharp", "python", "lua", "js-quickjs"]
SIDES = ["--api", "--bundle"]


def schema_inputs():
    found = sorted(p for p in (ROOT / "tests" / "fixtures").rglob("*.toml"))
    found += [ROOT / "examples" / "api.toml", ROOT / "examples" / "bundle.toml"]
    return [p.relative_to(ROOT).as_posix() for p in found]


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def generate(quillmarc, work, keep, job):
    """Digest lines of one generation: `input side lang` and the files."""
    index, (inp, side, lang) = job
    key = f"{lang} {side} {inp}"
    out = (Path(keep) / lang / side.lstrip("-") / inp) if keep else Path(work) / str(index)
    shutil.rmtree(out, ignore_errors=True)
    env = dict(os.environ, PATH="")
    ran = subprocess.run([quillmarc, "generate", side, inp, "--lang", lang, "--out", str(out)],
                         cwd=ROOT, env=env, capture_output=True)
    if ran.returncode != 0:
        return {f"{key} (refused)": sha256(f"exit {ran.returncode}\n".encode() + ran.stderr)}
    lines = {}
    for f in sorted(p for p in out.rglob("*") if p.is_file()):
        lines[f"{key} {f.relative_to(out).as_posix()}"] = sha256(f.read_bytes())
    return lines


def compute(quillmarc, jobs, keep):
    todo = [(inp, side, lang) for inp in schema_inputs() for side in SIDES for lang in LANGS]
    digests = {}
    with tempfile.TemporaryDirectory(prefix="quillmarc-digests-") as work:
        with ThreadPoolExecutor(max_workers=jobs) as pool:
            for lines in pool.map(lambda job: generate(quillmarc, work, keep, job), enumerate(todo)):
                digests.update(lines)
    return digests


def read_list(path):
    digests = {}
    for line in path.read_text(encoding="utf-8").splitlines():
        if line and not line.startswith("#"):
            digest, _, key = line.partition("  ")
            digests[key] = digest
    return digests


def write_list(path, digests):
    with path.open("w", encoding="utf-8") as f:
        f.write("# SHA-256 of every generated file of every fixture: lang side input file.\n")
        f.write("# Refresh after an intended change of output: python3 scripts/output-digests.py --update\n")
        for key in sorted(digests):
            f.write(f"{digests[key]}  {key}\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--update", action="store_true", help="rewrite the list from the current output")
    parser.add_argument("--quillmarc", default=str(ROOT / "build" / "quillmarc"), help="the binary to run")
    parser.add_argument("--list", default=str(LIST), help="the digest list (default tests/output-digests.txt)")
    parser.add_argument("--keep", metavar="DIR", help="leave the generated trees in DIR/LANG/SIDE/INPUT to diff")
    parser.add_argument("-j", "--jobs", type=int, default=min(4, os.cpu_count() or 1))
    args = parser.parse_args()

    quillmarc = str(Path(args.quillmarc).resolve())
    if not os.access(quillmarc, os.X_OK):
        print(f"error: quillmarc binary not found: {args.quillmarc}", file=sys.stderr)
        return 2
    actual = compute(quillmarc, max(1, args.jobs), args.keep)
    path = Path(args.list)
    if args.update:
        write_list(path, actual)
        print(f"wrote {len(actual)} digests to {path}")
        return 0
    if not path.is_file():
        print(f"error: no digest list at {path}; make one with --update", file=sys.stderr)
        return 2
    expected = read_list(path)
    changed = sorted(k for k in expected.keys() & actual.keys() if expected[k] != actual[k])
    missing = sorted(expected.keys() - actual.keys())
    added = sorted(actual.keys() - expected.keys())
    for title, keys in (("changed", changed), ("no longer written", missing), ("new", added)):
        for key in keys:
            print(f"{title}: {key}")
    if changed or missing or added:
        print(f"{len(changed) + len(missing) + len(added)} of {len(expected)} generated files differ from {path}.\n"
              "If the change of output is intended: python3 scripts/output-digests.py --update "
              "(with --keep DIR before and after to diff the trees)")
        return 1
    print(f"all {len(actual)} generated files match {path}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
