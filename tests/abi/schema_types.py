"""What the smoke drivers of the cross-language matrix share: the schema read
the way quillmarc's reader reads it, and the reading of generated files.

Any record of an api.toml or bundle.toml may be written as a table or as an
array whose element i is field i; keys the reader does not declare are
skipped, and `contract` is another key for `plugin_contract`. A type text
names a built-in first, in either spelling (`ptr` and `Ptr` the pointer,
`void` and `Void` no value), and a declared record or enum only otherwise:
a declaration named like a built-in is never reached, and a driver that
looked among the declarations first would expect another value than the
generated code carries.

A resolved type is a built-in's own name ("u8" ... "f64", "bool",
"StringView", "Buffer", "ptr", "void"), "record:NAME" or "enum:NAME"; a
declared name cannot hold a colon.
"""

import os
import tomllib

BUILT_IN = {name: name for name in ("u8", "u16", "u32", "u64", "i8", "i16", "i32", "i64", "f32", "f64", "bool",
                                    "StringView", "Buffer", "ptr", "void")}
BUILT_IN.update({"Ptr": "ptr", "Void": "void"})

# The fields of each record in the reader's order, which is the order of the
# array form; a tuple gives a field with another key.
TYPE = ("name", "fields")
NAME_AND_TYPE = ("name", "type")
ENUM = ("name", "repr", "bitflag", "variants")
VARIANT = ("name", "value")
FUNCTION = ("name", "params", "return")
CONTRACT = ("name", "version", "functions")
HOST_CONTRACT = ("name", "version", "singleton", "functions")
API = ("types", "enum", ("plugin_contract", "contract"), "host_contract")
BUNDLE_META = ("name", "version", "api", "loader", "file", "needs_reinit_on_dep_reload")


def fields(value, keys):
    """{key: value} of one record in either form."""
    if isinstance(value, list):
        return {(k[0] if isinstance(k, tuple) else k): v for k, v in zip(keys, value)}
    out = {}
    for k in keys:
        for key in (k if isinstance(k, tuple) else (k,)):
            if key in value:
                out[k[0] if isinstance(k, tuple) else k] = value[key]
    return out


def fnv1a64(text):
    h = 0xCBF29CE484222325
    for b in text.encode("utf-8"):
        h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


class Function:
    def __init__(self, value):
        f = fields(value, FUNCTION)
        self.name = f["name"]
        self.params = [(p["name"], p["type"]) for p in (fields(v, NAME_AND_TYPE) for v in f.get("params", []))]
        self.ret = f.get("return")  # the text as written, None without one


class Contract:
    def __init__(self, value, kind):
        c = fields(value, CONTRACT if kind == "plugin" else HOST_CONTRACT)
        self.kind = kind  # "plugin" or "host"
        self.name = c["name"]
        self.major = int(c["version"].split(".")[0])
        self.functions = [Function(f) for f in c.get("functions", [])]
        self.id = fnv1a64("%s:%s@%d" % ("guest_contract" if kind == "plugin" else "host_contract",
                                        self.name, self.major))


class Api:
    def __init__(self, doc):
        a = fields(doc, API)
        self.records = {}  # name -> [(field, type text)]
        for t in (fields(v, TYPE) for v in a.get("types", [])):
            self.records[t["name"]] = [(x["name"], x["type"]) for x in (fields(v, NAME_AND_TYPE) for v in t.get("fields", []))]
        self.enums = {}  # name -> {"repr", "bitflag", "variants": [(name, value text)]}
        for e in (fields(v, ENUM) for v in a.get("enum", [])):
            variants = [(x["name"], x["value"]) for x in (fields(v, VARIANT) for v in e.get("variants", []))]
            self.enums[e["name"]] = {"repr": e["repr"], "bitflag": e.get("bitflag", False), "variants": variants}
        self.plugin_contracts = [Contract(v, "plugin") for v in a.get("plugin_contract", [])]
        self.host_contracts = [Contract(v, "host") for v in a.get("host_contract", [])]

    def resolve(self, text):
        """The resolved type of a type text, as the reader resolves it."""
        if text in BUILT_IN:
            return BUILT_IN[text]
        if text in self.records:
            return "record:" + text
        if text in self.enums:
            return "enum:" + text
        raise ValueError("unknown type %r" % text)

    def result(self, fn):
        """The resolved result type of a function, None for none."""
        if fn.ret is None:
            return None
        ret = self.resolve(fn.ret)
        return None if ret == "void" else ret


def load_api(path, bundle=None):
    """The Api of an api.toml, or of the api.toml that a bundle.toml names
    (relative to its directory; a bundle without one has an empty API).
    Without `bundle`, a file with a `bundle` table is taken as a bundle.toml."""
    with open(path, "rb") as f:
        doc = tomllib.load(f)
    if bundle is None:
        bundle = "bundle" in doc
    if not bundle:
        return Api(doc)
    api = fields(doc.get("bundle", {}), BUNDLE_META).get("api")
    if api is None:
        return Api({})
    return load_api(os.path.join(os.path.dirname(os.path.abspath(path)), api), bundle=False)


def read_lines(path):
    """The lines of a generated file; none when the generator wrote no such file."""
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return f.read().split("\n")


def split_params(text, sep=",", opening="<([", closing=">)]"):
    """TEXT split at each SEP outside brackets, the parts stripped and the
    empty ones left out."""
    out, depth, start = [], 0, 0
    for i, ch in enumerate(text):
        if ch in opening:
            depth += 1
        elif ch in closing:
            depth -= 1
        elif depth == 0 and text.startswith(sep, i):
            out.append(text[start:i])
            start = i + len(sep)
    out.append(text[start:])
    return [part.strip() for part in out if part.strip()]
