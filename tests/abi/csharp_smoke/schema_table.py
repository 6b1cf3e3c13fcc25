#!/usr/bin/env python3
"""The schema types of every contract function, for the C# smoke sides over
any schema (tests/abi/csharp_smoke): the C# bindings give a bool of a plug-in
contract as `byte` and a string or byte result of a host contract as
`ReadOnlySpan<byte>`, so the value that a position carries in the common
smoke convention (tests/compile/cpp/smoke/smoke.hpp) cannot be told from the
C# type alone.

    schema_table.py API_OR_BUNDLE.toml

One line per function: "guest" or "host", the contract id in hexadecimal,
the function's index, its return type ("-" for none) and its parameter
types, each resolved as the reader resolves it (../schema_types.py: a
built-in's own name, "record:NAME" or "enum:NAME"). A bundle.toml is read
through the api.toml it names.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from schema_types import load_api  # noqa: E402,F401  (load_api re-exported)


def table(path):
    """[(side, contract id, function index, resolved return type or None, [resolved parameter types])]"""
    api = load_api(path)
    rows = []
    for side, contracts in (("guest", api.plugin_contracts), ("host", api.host_contracts)):
        for c in contracts:
            for index, fn in enumerate(c.functions):
                rows.append((side, c.id, index, api.result(fn), [api.resolve(t) for _, t in fn.params]))
    return rows


def main(argv):
    if len(argv) != 2:
        sys.exit("usage: schema_table.py API_OR_BUNDLE.toml")
    for side, cid, index, ret, params in table(argv[1]):
        print(" ".join([side, "%016x" % cid, str(index), ret or "-"] + params))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
