#!/usr/bin/env python3
"""Writes what the Lua smoke round trip (smoke_calls.lua) needs to know of one
api.toml and cannot read from the generated Lua: the type of every parameter
and result of every plug-in and host contract function, in declaration
order, under the contract's id; the fields of every record with their
types; and which named types are enums.

    smoke_schema.py API_TOML > schema.lua
    smoke_schema.py --bundle BUNDLE_TOML > schema.lua

A bundle.toml stands for the api.toml that its `api` names (relative to the
bundle's directory). The schema is read, and every type text resolved, as
quillmarc's reader does (tests/abi/schema_types.py).

The output is a Lua chunk returning
    { records = { [name] = { { name = FIELD, type = TYPE }... } }, enums = { [name] = { repr =, bitflag =, first = NAME | nil } },
      contracts = { [tostring(id)] = { id =, kind = "plugin" | "host", index =, name =, major =,
                                       functions = { { params = { TYPE... }, ret = TYPE | nil } } } } }
where TYPE is a built-in name ("u8" ... "f64", "bool", "ptr", "StringView",
"Buffer"), "record:NAME" or "enum:NAME", and tostring(id) is how LuaJIT
prints the id as a uint64_t ("123ULL").
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "abi"))
from schema_types import load_api  # noqa: E402


def lua_str(text):
    """A Lua string literal: printable ASCII as is, every other byte escaped."""
    out = []
    for b in text.encode("utf-8"):
        ch = chr(b)
        if 0x20 <= b < 0x7F and ch not in "\"\\":
            out.append(ch)
        else:
            out.append("\\%03d" % b)
    return '"' + "".join(out) + '"'


def type_of(api, name):
    """A position's TYPE; the reader's resolution gives "ptr", "void",
    "record:NAME" and "enum:NAME" already."""
    resolved = api.resolve(name)
    return None if resolved == "void" else resolved


def main(argv):
    if len(argv) == 2:
        api = load_api(argv[1], bundle=False)
    elif len(argv) == 3 and argv[1] == "--bundle":
        api = load_api(argv[2])  # a file without a bundle part is the api.toml itself
    else:
        sys.exit("usage: smoke_schema.py API_TOML | --bundle BUNDLE_TOML")
    out = ["return {", "  records = {"]
    # Each record's fields in declaration order: a record's smoke value sets
    # the enums among them, at any depth.
    for name, fields in api.records.items():
        out.append("    [%s] = { %s }," % (lua_str(name), ", ".join(
            "{ name = %s, type = %s }" % (lua_str(f), lua_str(api.resolve(t))) for f, t in fields)))
    out += ["  },", "  enums = {"]
    for name, e in api.enums.items():
        # The smoke value of a plain enum is its first variant, read from
        # the generated enum table by this name.
        first = "" if not e["variants"] else ", first = " + lua_str(e["variants"][0][0])
        out.append("    [%s] = { repr = %s, bitflag = %s%s }," %
                   (lua_str(name), lua_str(e["repr"]), "true" if e["bitflag"] else "false", first))
    out += ["  },", "  contracts = {"]
    for contracts in (api.plugin_contracts, api.host_contracts):
        for index, c in enumerate(contracts):
            out.append("    [%s] = { id = %dULL, kind = %s, index = %d, name = %s, major = %d, functions = {" %
                       (lua_str("%dULL" % c.id), c.id, lua_str(c.kind), index, lua_str(c.name), c.major))
            for fn in c.functions:
                params = [type_of(api, t) for _, t in fn.params]
                ret = api.result(fn)
                out.append("      { name = %s, params = { %s }%s }," %
                           (lua_str(fn.name), ", ".join(lua_str(p) for p in params),
                            "" if ret is None else ", ret = " + lua_str(ret)))
            out.append("    } },")
    out += ["  },", "}", ""]
    sys.stdout.write("\n".join(out))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
