#!/usr/bin/env python3
"""Writes what each plug-in contract function of an api.toml returns, for the
virtual machine of the runtime stand-in (runtime_stand_in.c,
qrt_load_result_kinds): one line per plug-in contract, its id in hexadecimal
and one letter per function in index order, 'f' for a fixed-size result or
none, 's' StringView, 'b' Buffer, 'r' a declared record or enum. Type names
resolve as the reader resolves them (schema_types.py): a `Ptr` or `Void`
result is a pointer or none even beside a record of that name.

    result_kinds.py API.toml > KINDS
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from schema_types import load_api  # noqa: E402


def kind(ret):
    if ret is None:
        return "f"
    if ret == "StringView":
        return "s"
    if ret == "Buffer":
        return "b"
    return "r" if ret.startswith(("record:", "enum:")) else "f"


def main():
    api = load_api(sys.argv[1], bundle=False)
    for c in api.plugin_contracts:
        print("0x%016x %s" % (c.id, "".join(kind(api.result(fn)) for fn in c.functions)))


if __name__ == "__main__":
    main()
