#!/usr/bin/env python3
"""The schema types of every contract function, for the C# smoke sides over
any schema (tests/abi/csharp_smoke): the C# bindings give a bool of a plug-in
contract as `byte` and a string or byte result of a host contract as
`ReadOnlySpan<byte>`, so the value that a position carries in the common
smoke convention (tests/compile/cpp/smoke/smoke.hpp) cannot be told from the
C# type alone.

    schema_table.py API_OR_BUNDLE.toml

One line per function: "guest" or "host", the contract id in hexadecimal,
the function's index, its return type ("-" for none) and its parameter types.
A bundle.toml is read through the api.toml it names.
"""

import os
import sys
import tomllib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from result_kinds import fnv1a64  # noqa: E402


def load_api(path):
    with open(path, "rb") as f:
        doc = tomllib.load(f)
    if "bundle" in doc:
        return load_api(os.path.join(os.path.dirname(os.path.abspath(path)), doc["bundle"]["api"]))
    return doc


def table(path):
    """[(side, contract id, function index, return type or None, [parameter types])]"""
    api = load_api(path)
    rows = []
    for key, side in (("plugin_contract", "guest"), ("contract", "guest"), ("host_contract", "host")):
        for c in api.get(key, []):
            major = int(str(c["version"]).split(".")[0])
            cid = fnv1a64("%s_contract:%s@%d" % (side, c["name"], major))
            for index, fn in enumerate(c.get("functions", [])):
                params = [p[1] if isinstance(p, list) else p["type"] for p in fn.get("params", [])]
                rows.append((side, cid, index, fn.get("return"), params))
    return rows


def main(argv):
    if len(argv) != 2:
        sys.exit("usage: schema_table.py API_OR_BUNDLE.toml")
    for side, cid, index, ret, params in table(argv[1]):
        print(" ".join([side, "%016x" % cid, str(index), ret or "-"] + params))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
