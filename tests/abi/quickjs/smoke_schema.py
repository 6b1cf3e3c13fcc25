#!/usr/bin/env python3
"""Writes what the QuickJS plug-in of the smoke round trip (smoke_plugin.ts)
needs to know of one bundle's interface and cannot read from the generated
TypeScript: the type of every parameter and result of every plug-in and host
contract function, in declaration order, under the contract's id; the fields
of every record with their types; and each enum's representation, whether it
is a bit set, and its first variant.

    smoke_schema.py BUNDLE_TOML > smoke_schema.ts

The schema is read, and every type text resolved, as quillmarc's reader
does (tests/abi/schema_types.py). The output is a module exporting SCHEMA:
    { records: { NAME: [[FIELD, TYPE]...] }, enums: { NAME: { bitflag, first: NAME | null } },
      contracts: { "0xID": { kind: "plugin" | "host", functions: [{ name, params: [TYPE...], ret: TYPE | null }] } } }
where TYPE is a built-in name ("u8" ... "f64", "bool", "ptr", "StringView", "Buffer"),
"record:NAME" or "enum:NAME".
"""

import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from schema_types import load_api  # noqa: E402


def main(argv):
    if len(argv) != 2:
        sys.exit("usage: smoke_schema.py BUNDLE_TOML")
    api = load_api(argv[1])
    schema = {
        "records": {name: [[f, api.resolve(t)] for f, t in fields] for name, fields in api.records.items()},
        "enums": {name: {"bitflag": bool(e["bitflag"]), "first": e["variants"][0][0] if e["variants"] else None}
                  for name, e in api.enums.items()},
        "contracts": {},
    }
    for contracts in (api.plugin_contracts, api.host_contracts):
        for c in contracts:
            schema["contracts"]["0x%016x" % c.id] = {"kind": c.kind, "functions": [
                {"name": fn.name, "params": [None if api.resolve(t) == "void" else api.resolve(t) for _, t in fn.params],
                 "ret": api.result(fn)} for fn in c.functions]}
    # Parsed rather than written as an object literal, in which a record or
    # enum named __proto__ would set the prototype instead of a key.
    sys.stdout.write("// Written by tests/abi/quickjs/smoke_schema.py.\nexport const SCHEMA = JSON.parse(%s);\n" %
                     json.dumps(json.dumps(schema, ensure_ascii=True)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
