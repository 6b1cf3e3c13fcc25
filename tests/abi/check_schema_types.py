#!/usr/bin/env python3
"""Checks that the schema readers of the smoke drivers (result_kinds.py,
csharp_smoke/schema_table.py, ../compile/lua/smoke_schema.py, all through
schema_types.py) read a schema as quillmarc's reader does:

    check_schema_types.py QUILLMARC

- the fixture tests/fixtures/abi/builtin_names, whose enums and records are
  named like built-in types in their other spelling: every `ptr` and `Ptr`
  is the pointer and `Void` no result, in every driver's output;
- one schema written with tables and once more with arrays (element i is
  field i) and the `contract` key: quillmarc accepts both, and every driver
  writes the same for both.
"""

import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
FIXTURE = os.path.join(ROOT, "tests", "fixtures", "abi", "builtin_names")

# (result, parameters) of the fixture's functions, the same in its plug-in
# contract and its host contract.
BUILTIN_NAMES = [
    ("ptr", ["ptr", "ptr", "record:Carrier", "u16"]),
    ("ptr", []),
    (None, ["ptr"]),
    (None, ["ptr"]),
    ("record:Carrier", ["ptr", "record:Carrier"]),
]

TABLE_FORM = """\
[[types]]
name = "Pair"
fields = [{ name = "a", type = "u8" }, { name = "b", type = "Ptr" }]

[[enum]]
name = "Mode"
repr = "u8"
variants = [{ name = "On", value = "1" }]

[[plugin_contract]]
name = "forms.c"
version = "1.0"

[[plugin_contract.functions]]
name = "first"
params = [{ name = "p", type = "Pair" }, { name = "m", type = "Mode" }]
return = "Ptr"

[[plugin_contract.functions]]
name = "second"
return = "Void"

[[host_contract]]
name = "host.forms"
version = "1.0"

[[host_contract.functions]]
name = "third"
params = [{ name = "x", type = "ptr" }]
return = "Mode"
"""

ARRAY_FORM = """\
types = [["Pair", [["a", "u8"], ["b", "Ptr"]]]]
enum = [["Mode", "u8", false, [["On", "1"]]]]
contract = [["forms.c", "1.0", [["first", [["p", "Pair"], ["m", "Mode"]], "Ptr"], ["second", [], "Void"]]]]
host_contract = [["host.forms", "1.0", false, [["third", [["x", "ptr"]], "Mode"]]]]
"""

DRIVERS = [
    ("result_kinds.py", [os.path.join(HERE, "result_kinds.py")]),
    ("schema_table.py", [os.path.join(HERE, "csharp_smoke", "schema_table.py")]),
    ("smoke_schema.py", [os.path.join(ROOT, "tests", "compile", "lua", "smoke_schema.py")]),
]

failures = []


def run(args):
    r = subprocess.run(args, capture_output=True, text=True)
    if r.returncode != 0:
        failures.append("%s failed: %s" % (" ".join(args), r.stderr.strip().splitlines()[-1:] or r.returncode))
        return ""
    return r.stdout


def expect(what, got, want):
    if got != want:
        failures.append("%s: %r, expected %r" % (what, got, want))


def check_builtin_names():
    api = os.path.join(FIXTURE, "api.toml")
    bundle = os.path.join(FIXTURE, "bundle.toml")
    want = BUILTIN_NAMES
    kinds = run([sys.executable, DRIVERS[0][1][0], api]).split()
    expect("result kinds of the fixture", kinds[1:], ["".join("f" if r in (None, "ptr") else "r" for r, _ in want)])
    for path in (api, bundle):
        rows = [line.split() for line in run([sys.executable, DRIVERS[1][1][0], path]).splitlines()]
        for side in ("guest", "host"):
            got = [(None if r[3] == "-" else r[3], r[4:]) for r in rows if r[0] == side]
            expect("schema table of %s, %s side" % (os.path.basename(path), side), got, want)
    for args in ([api], ["--bundle", bundle]):
        lua = run([sys.executable, DRIVERS[2][1][0]] + args)
        got = [([p for p in re.findall(r'"([^"]*)"', m.group(1))], m.group(2))
               for m in re.finditer(r'params = \{ (.*?) \}(?:, ret = "([^"]*)")? \}', lua)]
        expect("Lua schema of %s" % " ".join(args), [(r, ps) for ps, r in got], want * 2)


def check_forms(quillmarc):
    with tempfile.TemporaryDirectory() as tmp:
        outputs = {}
        for name, text in (("table", TABLE_FORM), ("array", ARRAY_FORM)):
            path = os.path.join(tmp, name + ".toml")
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            if subprocess.run([quillmarc, "validate", "--api", path], capture_output=True).returncode != 0:
                failures.append("quillmarc does not accept the %s form" % name)
            outputs[name] = [run([sys.executable] + script + [path]) for _, script in DRIVERS]
        for (driver, _), table, array in zip(DRIVERS, outputs["table"], outputs["array"]):
            expect("%s of the array form" % driver, array, table)
        expect("schema table rows of the table form", len(outputs["table"][1].splitlines()), 3)


def main(argv):
    if len(argv) != 2:
        sys.exit("usage: check_schema_types.py QUILLMARC")
    check_builtin_names()
    check_forms(argv[1])
    for f in failures:
        print("FAILED: " + f, file=sys.stderr)
    print("schema types: %d failure(s)" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
