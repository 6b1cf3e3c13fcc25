#!/usr/bin/env python3
"""Writes what the Lua smoke round trip (smoke_calls.lua) needs to know of one
api.toml and cannot read from the generated Lua: the type of every parameter
and result of every plug-in and host contract function, in declaration
order, under the contract's id; and which named types are records and which
are enums.

    smoke_schema.py API_TOML > schema.lua
    smoke_schema.py --bundle BUNDLE_TOML > schema.lua

A bundle.toml stands for the api.toml that its `api` names (relative to the
bundle's directory); one without a bundle part is read as the api.toml.

The output is a Lua chunk returning
    { records = { [name] = true }, enums = { [name] = { repr =, bitflag =, first = NAME | nil } },
      contracts = { [tostring(id)] = { id =, kind = "plugin" | "host", index =, name =, major =,
                                       functions = { { params = { TYPE... }, ret = TYPE | nil } } } } }
where TYPE is a built-in name ("u8" ... "f64", "bool", "ptr", "StringView",
"Buffer"), "record:NAME" or "enum:NAME", and tostring(id) is how LuaJIT
prints the id as a uint64_t ("123ULL").
"""

import os
import sys
import tomllib

BUILT_IN = {"u8", "u16", "u32", "u64", "i8", "i16", "i32", "i64", "f32", "f64", "bool", "StringView", "Buffer"}


def fnv1a64(text):
    h = 0xCBF29CE484222325
    for b in text.encode("utf-8"):
        h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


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


def type_of(name, records, enums):
    if name in BUILT_IN:
        return name
    if name in ("ptr", "Ptr"):
        return "ptr"
    if name in ("void", "Void"):
        return None
    if name in records:
        return "record:" + name
    if name in enums:
        return "enum:" + name
    sys.exit("smoke_schema.py: unknown type %r" % name)


def load_api(argv):
    if len(argv) == 2:
        path = argv[1]
    elif len(argv) == 3 and argv[1] == "--bundle":
        path = argv[2]
        with open(path, "rb") as f:
            bundle = tomllib.load(f).get("bundle")
        if isinstance(bundle, dict) and "api" in bundle:
            path = os.path.join(os.path.dirname(path), bundle["api"])
    else:
        sys.exit("usage: smoke_schema.py API_TOML | --bundle BUNDLE_TOML")
    with open(path, "rb") as f:
        return tomllib.load(f)


def main(argv):
    api = load_api(argv)
    records = [t["name"] for t in api.get("types", []) + api.get("type", [])]
    enums = {e["name"]: e for e in api.get("enum", []) + api.get("enums", [])}
    out = ["return {", "  records = {"]
    out += ["    [%s] = true," % lua_str(name) for name in records]
    out += ["  },", "  enums = {"]
    for name, e in enums.items():
        # The smoke value of a plain enum is its first variant, read from
        # the generated enum table by this name.
        variants = e.get("variants", [])
        first = "" if not variants else ", first = " + lua_str(variants[0]["name"])
        out.append("    [%s] = { repr = %s, bitflag = %s%s }," %
                   (lua_str(name), lua_str(e.get("repr", "u32")), "true" if e.get("bitflag") else "false", first))
    out += ["  },", "  contracts = {"]
    for key, kind, prefix in (("plugin_contract", "plugin", "guest_contract"), ("host_contract", "host", "host_contract")):
        for index, c in enumerate(api.get(key, [])):
            major = int(str(c["version"]).split(".")[0])
            cid = fnv1a64("%s:%s@%d" % (prefix, c["name"], major))
            out.append("    [%s] = { id = %dULL, kind = %s, index = %d, name = %s, major = %d, functions = {" %
                       (lua_str("%dULL" % cid), cid, lua_str(kind), index, lua_str(c["name"]), major))
            for fn in c.get("functions", []):
                params = [type_of(p["type"], records, enums) for p in fn.get("params", [])]
                ret = type_of(fn["return"], records, enums) if "return" in fn else None
                out.append("      { name = %s, params = { %s }%s }," %
                           (lua_str(fn["name"]), ", ".join(lua_str(p) for p in params),
                            "" if ret is None else ", ret = " + lua_str(ret)))
            out.append("    } },")
    out += ["  },", "}", ""]
    sys.stdout.write("\n".join(out))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
