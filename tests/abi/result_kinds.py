#!/usr/bin/env python3
"""Writes what each plug-in contract function of an api.toml returns, for the
virtual machine of the runtime stand-in (runtime_stand_in.c,
qrt_load_result_kinds): one line per plug-in contract, its id in hexadecimal
and one letter per function in index order, 'f' for a fixed-size result or
none, 's' StringView, 'b' Buffer, 'r' a declared record or enum.

    result_kinds.py API.toml > KINDS
"""

import sys
import tomllib


def fnv1a64(text):
    h = 0xCBF29CE484222325
    for byte in text.encode("utf-8"):
        h = ((h ^ byte) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def kind(ret, declared):
    if ret is None or ret in ("StringView",):
        return "f" if ret is None else "s"
    if ret == "Buffer":
        return "b"
    return "r" if ret in declared else "f"


def main():
    with open(sys.argv[1], "rb") as f:
        api = tomllib.load(f)
    declared = {t["name"] for t in api.get("types", [])} | {e["name"] for e in api.get("enum", [])}
    contracts = api.get("plugin_contract", []) + api.get("contract", [])
    for c in contracts:
        major = str(c["version"]).split(".")[0]
        letters = "".join(kind(fn.get("return"), declared) for fn in c.get("functions", []))
        print(f"0x{fnv1a64('guest_contract:' + c['name'] + '@' + str(int(major))):016x} {letters}")


if __name__ == "__main__":
    main()
