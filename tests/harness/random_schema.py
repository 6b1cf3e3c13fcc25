#!/usr/bin/env python3
"""Random-schema harness: the promise that an accepted schema yields bindings
that build, checked against the real toolchains.

From each seed it draws an api.toml and a bundle.toml that look valid but are
full of hazards (every type in every position, every enum repr and value form,
names taken from the keyword lists of all six targets, from the names that
each language's generated code uses on its own (tests/harness/derived_names)
and pairs of names that meet after case conversion, hostile free text in every
free-text field, plug-ins with zero, one or several matching contracts, host
contracts, dependencies of both forms). Most bundles implement their contracts
by the exact `name@major.minor` that matches, so that the joined checks reach
plug-in functions; the summary adds up the "calls: plugin=N host=N peer=N"
lines that the joined checks print. For each schema that `quillmarc validate`
accepts it generates the host side (--api) and the guest side (--bundle) of
every language and hands them to scripts/check-generated-<lang>.sh, which
compiles or loads them with the language's toolchain.

A failure is any of: validate or generate crashing or ending with a status
other than 0 and 1, generate refusing (status 1) a schema that validate
accepted, and a check script failing. Each failure is printed with its seed, language, side, the
output of the tool or compiler and the schema, shrunk (where it stays
failing) by dropping parts of the schema one at a time.

Standard library only. Exit status: 0 when every check passed, 1 when any
failed, 2 on a usage error, 77 when no toolchain was found at all.
"""

import argparse
import concurrent.futures
import copy
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

LANGS = ["rust", "cpp", "csharp", "python", "lua", "js-quickjs"]
SIDES = ["host", "guest"]

# How each language's check script is called: its path below scripts/, the
# arguments before the input option, and how it takes the quillmarc path.
CHECKS = {
    "rust": ("check-generated.sh", ["--lang", "rust"], "positional"),
    "cpp": ("check-generated-cpp.sh", [], "option"),
    "csharp": ("check-generated-csharp.sh", [], "positional"),
    "python": ("check-generated-python.sh", [], "option"),
    "lua": ("check-generated-lua.sh", [], "option"),
    "js-quickjs": ("check-generated-ts.sh", [], "positional"),
}

# ---------------------------------------------------------------------------
# Name pools

# Words every target treats specially, beyond the reader's reserved table:
# keywords, contextual and soft keywords, built-in type and global names.
KEYWORD_NAMES = {
    "rust": ["union", "macro_rules", "raw", "safe", "Option", "Some", "Ok", "Err", "Result", "String", "Vec",
             "Box", "Drop", "Clone", "Copy", "Debug", "Default", "Send", "Sync", "Sized", "drop", "clone", "fmt",
             "core", "std", "alloc", "u8", "i32", "f64", "usize", "str", "char", "gen", "_"],
    "cpp": ["main", "NULL", "errno", "size_t", "uint8_t", "int32_t", "std", "final", "override", "import",
            "module", "stdin", "stdout", "EOF", "offsetof", "assert", "bool", "int", "float", "string_view",
            "optional", "vector", "BOOL", "TRUE", "linux", "unix"],
    "csharp": ["var", "dynamic", "record", "value", "get", "set", "init", "nameof", "when", "select", "partial",
               "required", "file", "scoped", "global", "managed", "nint", "nuint", "args", "add", "remove",
               "alias", "async", "notnull", "unmanaged", "Object", "String", "System", "Span", "IntPtr",
               "Exception", "Plugin", "Runtime", "Attribute", "Marshal"],
    "python": ["match", "case", "type", "print", "len", "list", "dict", "str", "bytes", "int", "object", "self",
               "cls", "ctypes", "Structure", "c_uint8", "Any", "Optional", "IntEnum", "IntFlag", "Enum", "auto",
               "__init__", "__class__", "_fields_", "_pack_", "_as_parameter_", "mro", "name", "value",
               "_value_", "_missing_", "_a_", "__debug__", "sys", "os", "typing"],
    "lua": ["goto", "ffi", "bit", "require", "string", "table", "pairs", "ipairs", "self", "M", "C", "print",
            "tostring", "setmetatable", "_G", "_ENV", "jit", "math", "io", "os", "cast", "cdef", "new"],
    "js-quickjs": ["extends", "implements", "package", "interface", "await", "async", "number", "boolean",
                   "symbol", "bigint", "undefined", "any", "never", "unknown", "object", "constructor",
                   "prototype", "__proto__", "toString", "valueOf", "hasOwnProperty", "Deno", "Promise", "Array",
                   "Map", "Uint8Array", "BigInt", "Number", "Symbol", "JSON", "console", "globalThis", "std",
                   "os", "readonly", "declare", "namespace", "keyof", "infer", "is", "as", "from", "of",
                   "satisfies", "accessor"],
}

# Names of members and locals that the generators write themselves.
GENERATED_NAMES = ["new", "reset", "create", "destroy", "is_valid", "live_revision", "revalidate", "args", "out",
                   "result", "packed", "err", "interface", "Plugin", "Runtime", "Exception", "_", "arena", "ptr",
                   "len", "buf", "data", "ctx", "handle", "instance", "state", "vtable", "id", "contract_id",
                   "version", "caller", "host", "guest", "userdata", "init", "free", "close", "call", "invoke",
                   "dispatch", "register", "ret", "rc", "status", "size", "count", "index", "offset", "view",
                   "bytes", "error", "lib", "module", "exports", "Types", "Contracts", "Host", "Guest",
                   "quillmar", "Abi", "Error"]

# Groups of names that are different in the schema but meet after a case
# conversion or a separator replacement.
CASE_PAIRS = [["aB", "a_b"], ["AB", "a_b"], ["ab", "Ab"], ["getValue", "get_value"], ["x1", "X1"],
              ["_a_", "a"], ["__a", "a__"], ["Value", "value", "VALUE"], ["myField", "my_field", "MyField"],
              ["HTTPServer", "http_server", "HttpServer"], ["a1b", "a_1b", "A1B"]]

PLAIN_WORDS = ["alpha", "beta", "gamma", "delta", "count", "total", "point", "color", "shape", "level", "mode",
               "flags", "speed", "width", "height", "label", "payload", "item", "entry", "node", "scale", "x", "y",
               "z", "v2", "n_3", "temp_c", "a", "b", "q"]

# Free text meant to break whatever copies it into source text unescaped.
HOSTILE_TEXT = ["quote\"d", "back\\slash", "line\nbreak", "cr\rlf", "tab\there", "*/ comment end", "]] long",
                "${template}", "back`tick`", "line\u2028sep", "no\u00a0break", "ideo\u3000space", "nel\u0085",
                "# hash", "-- dash", "\"\"\" triple", "'single'", "kalk\u00fcl", "\u65e5\u672c", "emoji\U0001f600",
                "a-b", "a.b", "my-calc", "2d-renderer", "with space", "{braces}", "<angle>", "%s%d", "$dollar",
                "@at", "semi;colon", "\\u0041", "\\n", "?>", "<?php", "</script>", "--[[", "]=]", "' OR 1=1",
                "trailing ", " leading", "null\u0001ctl", "nul\u0000byte", "del\u007f", "bidi\u202eevil", "zero\u200bwidth",
                "CON", "nul", ".", "..", "a/b", "a\\b", "", "x" * 120]

UNICODE_NAMES = ["kalk\u00fcl", "\u00e4\u00f6\u00fc", "\u00c5ngstr\u00f6m", "na\u00efve", "\u65e5\u672c",
                 "\u0394elta", "stra\u00dfe", "\u0131d", "\u212bx"]

# Hazard kinds: seed % len(FOCUS) picks the one a schema leans on, so any run
# of len(FOCUS) consecutive seeds covers every kind (on top of the baseline
# mix that every seed draws).
FOCUS = ["types", "enums", "keywords", "case_pairs", "free_text", "plugins", "host_contracts", "dependencies",
         "generated_names", "unicode", "big", "empty"]


def name_accepted(name):
    """Whether the reader takes `name` as the name of a record, enum, variant,
    field, function or parameter: an ASCII identifier, no reserved word, no
    name with the runtime's own prefixes."""
    if not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", name) or name in RESERVED:
        return False
    return not (len(name) > 8 and (name.startswith("quillmar_") or name.startswith("_quillmar")))


# Names that each language's generated code uses without taking them from the
# schema (locals, helpers, imported and runtime names, builtins), one file per
# language with one name a line; load_derived_names fills it. A language
# without a file draws from its keyword list and GENERATED_NAMES instead.
DERIVED_NAMES_DIR = os.path.join(ROOT, "tests", "harness", "derived_names")
DERIVED = {}


def load_derived_names(directory):
    """Reads DIR/<lang>.txt for every language into DERIVED, keeping the names
    that the reader accepts (so that the schemas drawn from them mostly pass
    validate); returns the languages that had a file."""
    DERIVED.clear()
    for lang in LANGS:
        try:
            with open(os.path.join(directory, lang + ".txt"), encoding="utf-8") as f:
                rows = f.read().split("\n")
        except OSError:
            continue
        names = sorted({r.strip() for r in rows if r.strip() and name_accepted(r.strip())})
        if names:
            DERIVED[lang] = names
    return sorted(DERIVED)


def derived_pool(lang):
    return DERIVED.get(lang) or [n for n in KEYWORD_NAMES[lang] + GENERATED_NAMES if name_accepted(n)]


def reserved_words():
    """The reader's reserved-word table, read from its source so the pools
    below stay names that validate accepts (a drawn schema that validate
    refuses tests nothing further)."""
    try:
        with open(os.path.join(ROOT, "src", "parser", "names.cpp"), encoding="utf-8") as f:
            text = f.read()
    except OSError:
        return set()
    return set(re.findall(r'\{"([^"]+)", (?:rust|cpp|csharp|python|lua|javascript|quillmar)\}', text))


RESERVED = reserved_words()

PRIMITIVES = ["u8", "u16", "u32", "u64", "i8", "i16", "i32", "i64", "f32", "f64", "bool"]
SPECIALS = ["StringView", "Buffer", "Ptr"]
REPRS = ["u8", "u16", "u32", "u64"]
REPR_BITS = {"u8": 8, "u16": 16, "u32": 32, "u64": 64}


class Draw:
    """The random choices for one seed."""

    def __init__(self, seed):
        self.seed = seed
        self.rng = random.Random(seed)
        self.focus = FOCUS[seed % len(FOCUS)]
        # One schema in ten carries inputs that validate must refuse (a Void
        # field, a malformed value, a reserved or non-ASCII name); the rest
        # should pass, so that their bindings get built.
        self.refusable = self.rng.random() < 0.1

    def refuse(self, p):
        return self.refusable and self.rng.random() < p

    def chance(self, p, focus=None):
        if focus is not None and focus == self.focus:
            p = min(1.0, p * 4 + 0.2)
        return self.rng.random() < p

    def pick(self, seq):
        return self.rng.choice(seq)

    def count(self, lo, hi, focus=None):
        if focus is not None and focus == self.focus:
            hi = hi * 2 + 1
        if self.focus == "empty":
            return self.rng.randint(0, max(lo, 1))
        if self.focus == "big":
            hi = hi * 2
        return self.rng.randint(lo, hi)

    def ident(self, used, upper=False):
        """A fresh name for one scope: plain, keyword-like or generated-like."""
        for _ in range(50):
            r = self.rng.random()
            derived = False
            if self.chance(0.15, "keywords") and r < 0.9:
                name = self.pick(KEYWORD_NAMES[self.pick(LANGS)])
            elif self.chance(0.06, "generated_names"):
                # Kept as written: a capital would take the clash away.
                name = self.pick(derived_pool(self.pick(LANGS)))
                derived = True
            elif self.chance(0.1, "generated_names"):
                name = self.pick(GENERATED_NAMES)
            elif self.refuse(0.05):
                name = self.pick(UNICODE_NAMES + sorted(RESERVED))
            else:
                name = self.pick(PLAIN_WORDS)
                if self.rng.random() < 0.4:
                    name += "_" + self.pick(PLAIN_WORDS)
                if self.rng.random() < 0.3:
                    name += str(self.rng.randint(0, 99))
            if upper and not derived and name[:1].isalpha() and self.rng.random() < 0.7:
                name = name[0].upper() + name[1:]
            if name in RESERVED and not self.refuse(0.5):
                continue
            if name not in used:
                used.add(name)
                return name
        name = "n%d" % len(used)
        used.add(name)
        return name

    def names(self, n, upper=False, apart=False):
        """n names for one scope, sometimes with a group that meets after case
        conversion (not with `apart`, for the scopes where the reader refuses
        such groups, unless this schema is one to be refused)."""
        used = set()
        out = []
        if n >= 2 and self.chance(0.1, "case_pairs") and (not apart or self.refuse(0.5)):
            group = [g for g in self.pick(CASE_PAIRS)]
            for g in group[:n]:
                used.add(g)
                out.append(g)
        keys = {collision_key(x) for x in out}
        for _ in range(20 * n + 20):
            if len(out) >= n:
                break
            name = self.ident(used, upper)
            if apart and collision_key(name) in keys:
                continue
            keys.add(collision_key(name))
            out.append(name)
        self.rng.shuffle(out)
        return out


# ---------------------------------------------------------------------------
# Schema drawing


def draw_type_name(d, declared, allow_void=False):
    if allow_void is False and d.refuse(0.05):
        return "Void"
    r = d.rng.random()
    if declared and r < 0.3:
        return d.pick(declared)
    if r < 0.75:
        return d.pick(PRIMITIVES)
    if allow_void and r < 0.8:
        return d.pick(["Void", "void"])
    name = d.pick(SPECIALS)
    if name == "Ptr" and d.rng.random() < 0.3:
        name = "ptr"
    return name


def enum_value(d, repr_name, earlier, bitflag, index):
    """A value expression: every number form and operator, within the repr."""
    bits = REPR_BITS[repr_name]
    top = (1 << bits) - 1
    forms = ["dec", "hex", "bin", "shift", "or", "ref", "not", "paren", "zeros", "max"]
    form = d.pick(forms)
    if form in ("ref", "not") and not earlier:
        form = "dec"
    refers = form in ("ref", "not") or (form == "paren" and bool(earlier))
    return enum_text(d, form, bits, top, earlier, bitflag, index), refers


def enum_text(d, form, bits, top, earlier, bitflag, index):
    if form == "dec":
        return str(index if not bitflag else 1 << min(index, bits - 1))
    if form == "hex":
        v = d.rng.randint(0, min(top, 0xFFFF))
        return d.pick(["0x%X", "0x%x", "0X%X"]) % v
    if form == "bin":
        return "0b" + format(d.rng.randint(0, min(top, 255)), "b")
    if form == "shift":
        return "1 << %d" % d.rng.randint(0, bits - 1)
    if form == "or":
        return "%d | 0x%X" % (d.rng.randint(0, 7), 1 << d.rng.randint(0, bits - 1))
    if form == "ref":
        refs = d.rng.sample(earlier, min(len(earlier), d.rng.randint(1, 3)))
        return " | ".join(refs)
    if form == "not":
        return "~" + d.pick(earlier)
    if form == "paren":
        if earlier:
            return "(%s | 1) << 1" % d.pick(earlier) if bits > 1 else "1"
        return "(1 | 2) << 2"
    if form == "zeros":
        return "00%d" % d.rng.randint(0, 7)
    return str(top) if d.rng.random() < 0.5 else "0x" + "F" * (bits // 4)


def draw_api(d):
    api = {"types": [], "enums": [], "plugin_contracts": [], "host_contracts": []}
    n_types = d.count(0, 3, "types")
    n_enums = d.count(0, 2, "enums")
    decl_names = d.names(n_types + n_enums, upper=True)
    type_names = decl_names[:n_types]
    enum_names = decl_names[n_types:]
    declared = list(decl_names)
    # Records hold records declared before and after them, in an order of
    # their own so that no record holds itself.
    rank = list(range(n_types))
    d.rng.shuffle(rank)
    for i, name in enumerate(type_names):
        holdable = [t for j, t in enumerate(type_names) if rank[j] > rank[i]] + enum_names
        fields = []
        for fname in d.names(d.count(0, 4, "types")):
            fields.append([fname, draw_type_name(d, holdable)])
        if d.refuse(0.1):
            fields.append(["nothing", "Void"])  # must be refused
        if d.refuse(0.1):
            fields.append(["myself", name])  # must be refused
        api["types"].append({"name": name, "fields": fields})
    for name in enum_names:
        repr_name = d.pick(REPRS)
        bitflag = d.rng.random() < 0.4
        variants = []
        vnames = d.names(d.count(0 if d.rng.random() < 0.1 else 1, 4, "enums"), upper=d.rng.random() < 0.5)
        # Names that look like number tails, next to values written with them.
        if d.chance(0.15, "enums"):
            vnames = ["x1", "b1"] + [v for v in vnames if v not in ("x1", "b1")]
        plain = []
        for i, vname in enumerate(vnames):
            refers = False
            if vname == "x1":
                value = "0x1"
            elif vname == "b1":
                value = "0b1"
            else:
                value, refers = enum_value(d, repr_name, plain, bitflag, i)
            if d.refuse(0.1):
                value = d.pick(["0x", "12ab", "1\u00a0| 2", "", "~", "1 << %d" % REPR_BITS[repr_name]])
            variants.append([vname, value])
            if not refers:
                plain.append(vname)
        api["enums"].append({"name": name, "repr": repr_name, "bitflag": bitflag, "variants": variants})

    def functions(lo=0):
        out = []
        for fname in d.names(d.count(lo, 3), apart=True):
            params = [[p, draw_type_name(d, declared)] for p in d.names(d.count(0, 4))]
            fn = {"name": fname, "params": params}
            if d.rng.random() < 0.75:
                fn["return"] = draw_type_name(d, declared, allow_void=True)
            out.append(fn)
        return out

    used = set()
    # Most schemas have a plug-in contract with functions, for the bundle to
    # implement and the joined checks to call.
    lo = 1 if d.rng.random() < 0.85 else 0
    for _ in range(d.count(lo, 3, "plugins")):
        name = contract_name(d, used)
        api["plugin_contracts"].append({"name": name, "version": version(d), "functions": functions(lo)})
    for _ in range(d.count(0, 2, "host_contracts")):
        name = "host." + contract_name(d, used, host=True)
        api["host_contracts"].append({"name": name, "version": version(d), "singleton": d.rng.random() < 0.5,
                                      "functions": functions()})
    return api


def collision_key(name):
    """The reader's rule for names that meet in generated identifiers: ASCII
    letters folded, other ASCII dropped, the rest lower-cased."""
    return "".join(c.lower() if c.isascii() and c.isalnum() else ("" if c.isascii() else c.lower())
                   for c in name)


def host_type_key(name):
    rest = name[5:] if name.startswith("host.") else name
    joined = "".join(p[:1].upper() + p[1:] for p in rest.split("."))
    return collision_key(joined if joined.startswith("Host") else "Host" + joined)


def contract_name(d, used, host=False):
    for _ in range(50):
        if d.chance(0.1, "case_pairs"):
            name = d.pick(["a.b", "a_b", "aB", "math.calc", "math_calc", "Math.Calc", "hosting", "ing",
                           "host", "a.b.c"])
        else:
            pieces = []
            for _ in range(d.rng.randint(1, 3)):
                piece = d.pick(PLAIN_WORDS)
                if d.chance(0.1, "keywords"):
                    piece = d.pick(KEYWORD_NAMES[d.pick(LANGS)])
                    if not piece.isidentifier() or (piece in RESERVED and not d.refuse(0.5)):
                        piece = d.pick(PLAIN_WORDS)
                pieces.append(piece)
            name = ".".join(pieces)
        keys = {collision_key(name)} if not host else {collision_key("host." + name), host_type_key("host." + name)}
        if name not in used and (d.refuse(0.5) or not keys & used):
            used.add(name)
            used.update(keys)
            return name
    name = "c%d" % len(used)
    used.add(name)
    return name


def version(d):
    return d.pick(["1.0.0", "0.1.0", "2", "1.2", "3.4.5", "0.0.1", "65535.65535.65535", "4294967295.0.0"])


def free_text(d, plain):
    if d.chance(0.3, "free_text"):
        return d.pick(HOSTILE_TEXT)
    if d.chance(0.05, "unicode"):
        return d.pick(UNICODE_NAMES)
    return plain


def draw_bundle(d, api):
    contracts = api["plugin_contracts"]
    loader = d.pick(["lua", "python", "js-quickjs", "csharp", "wasm", "", "native", "rust", "cpp", "Native"])
    if d.chance(0.1, "free_text"):
        loader = d.pick(HOSTILE_TEXT)
    if loader.lower() in ("rust", "cpp", "native"):
        file = {}
        for os_name in d.rng.sample(["linux", "macos", "windows"], d.rng.randint(1, 2)):
            arches = {}
            for arch in d.rng.sample(["x86_64", "aarch64"], d.rng.randint(1, 2)):
                arches[free_text(d, arch) if d.rng.random() < 0.2 else arch] = free_text(d, "lib/plugin.so")
            file[free_text(d, os_name) if d.rng.random() < 0.2 else os_name] = arches
    else:
        file = free_text(d, "main.lua") or "main"
    bundle = {"name": free_text(d, d.pick(["my-bundle", "calc", "geometry-core", "b"])),
              "version": d.pick(["1.0.0", "0.1.0", "2"]), "api": "api.toml", "loader": loader, "file": file,
              "needs_reinit_on_dep_reload": d.rng.random() < 0.3, "plugins": [], "dependencies": []}
    keys = set()
    # Most bundles implement contracts by the entry that matches one exactly,
    # name@major.minor, so that their plug-ins get glue and the joined checks
    # call plug-in functions; the rest draw every entry form, most of which
    # match nothing.
    exact = bool(contracts) and d.rng.random() < 0.85
    for i in range(d.count(1 if exact else 0, 3, "plugins")):
        name = free_text(d, d.pick(["calculator", "shapes", "2d-renderer", "p%d" % i, "logger", "core"]))
        if collision_key(name) in keys and not d.refuse(0.5):
            name = "%s plugin %d" % (name, i)
        keys.add(collision_key(name))
        implements = []
        # Zero, one or several matching contracts, in every entry form.
        many = d.rng.randint(1 if exact else 0, min(len(contracts), 3)) if contracts else 0
        for c in d.rng.sample(contracts, many):
            major, minor = (c["version"].split(".") + ["0", "0"])[:2]
            matching = "%s@%d.%d" % (c["name"], int(major), int(minor))
            if exact and d.rng.random() < 0.9:
                implements.append(matching)
            else:
                implements.append(d.pick(["%s@%s" % (c["name"], major), matching,
                                          "%s@%s" % (c["name"], c["version"])]))
        if implements and d.chance(0.1, "plugins"):
            implements.append(d.pick(implements))  # the same contract twice
        if d.chance(0.1, "plugins"):
            implements.append(free_text(d, "nothing@9"))
        optional = []
        if contracts and d.rng.random() < 0.3:
            c = d.pick(contracts)
            optional.append("%s@%s" % (c["name"], c["version"].split(".")[0]))
        if d.chance(0.1, "free_text"):
            optional.append(d.pick(HOSTILE_TEXT))
        bundle["plugins"].append({"name": name, "implements": implements, "optional": optional})
    for _ in range(d.count(0, 2, "dependencies")):
        if contracts and d.rng.random() < 0.8:
            c = d.pick(contracts)
            contract = c["name"]
            min_version = d.pick([c["version"], c["version"].split(".")[0], "0"])
        else:
            contract = free_text(d, "other.contract")
            min_version = "1"
        dep = {"kind": d.pick(["contract", "bundle", "bundle", "other"]), "contract": contract,
               "min_version": min_version}
        if dep["kind"] == "bundle" or d.rng.random() < 0.2:
            dep["bundle"] = free_text(d, d.pick(["geometry-core", "base"]))
        bundle["dependencies"].append(dep)
        if d.chance(0.1, "dependencies"):
            # The same contract again in the other form.
            twin = dict(dep, kind="contract" if dep["kind"] == "bundle" else "bundle")
            twin.setdefault("bundle", "twin")
            bundle["dependencies"].append(twin)
    return bundle


# ---------------------------------------------------------------------------
# TOML writing


def toml_str(text):
    out = ['"']
    for ch in text:
        o = ord(ch)
        if ch == '"':
            out.append('\\"')
        elif ch == "\\":
            out.append("\\\\")
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\r":
            out.append("\\r")
        elif ch == "\t":
            out.append("\\t")
        elif o < 0x20 or o == 0x7F:
            out.append("\\u%04X" % o)
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def pairs(items):
    return "[" + ", ".join("{ name = %s, type = %s }" % (toml_str(n), toml_str(t)) for n, t in items) + "]"


def write_api(api):
    lines = []
    for t in api["types"]:
        lines += ["[[types]]", "name = " + toml_str(t["name"]), "fields = " + pairs(t["fields"]), ""]
    for e in api["enums"]:
        lines += ["[[enum]]", "name = " + toml_str(e["name"]), "repr = " + toml_str(e["repr"]),
                  "bitflag = " + ("true" if e["bitflag"] else "false"),
                  "variants = [" + ", ".join("{ name = %s, value = %s }" % (toml_str(n), toml_str(v))
                                             for n, v in e["variants"]) + "]", ""]
    for key in ("plugin_contracts", "host_contracts"):
        header = "plugin_contract" if key == "plugin_contracts" else "host_contract"
        for c in api[key]:
            lines += ["[[%s]]" % header, "name = " + toml_str(c["name"]), "version = " + toml_str(c["version"])]
            if "singleton" in c:
                lines.append("singleton = " + ("true" if c["singleton"] else "false"))
            for f in c["functions"]:
                lines += ["[[%s.functions]]" % header, "name = " + toml_str(f["name"]),
                          "params = " + pairs(f["params"])]
                if "return" in f:
                    lines.append("return = " + toml_str(f["return"]))
            lines.append("")
    return "\n".join(lines) + "\n"


def write_bundle(b):
    lines = ["[bundle]", "name = " + toml_str(b["name"]), "version = " + toml_str(b["version"]),
             "api = " + toml_str(b["api"]), "loader = " + toml_str(b["loader"]),
             "needs_reinit_on_dep_reload = " + ("true" if b["needs_reinit_on_dep_reload"] else "false")]
    if isinstance(b["file"], str):
        lines.append("file = " + toml_str(b["file"]))
    else:
        lines.append("file = { " + ", ".join(
            "%s = { %s }" % (toml_str(os_name), ", ".join("%s = %s" % (toml_str(a), toml_str(p))
                                                          for a, p in arches.items()))
            for os_name, arches in b["file"].items()) + " }")
    lines.append("")
    for p in b["plugins"]:
        lines += ["[[plugin]]", "name = " + toml_str(p["name"]),
                  "implements = [" + ", ".join(toml_str(x) for x in p["implements"]) + "]",
                  "optional = [" + ", ".join(toml_str(x) for x in p["optional"]) + "]", ""]
    for dep in b["dependencies"]:
        lines += ["[[dependency]]"] + ["%s = %s" % (k, toml_str(v)) for k, v in dep.items()] + [""]
    return "\n".join(lines) + "\n"


# ---------------------------------------------------------------------------
# Running the tool and the checks


class Result:
    def __init__(self, seed, lang, side, kind, output):
        self.seed, self.lang, self.side, self.kind, self.output = seed, lang, side, kind, output
        self.schema = None  # (api text, bundle text), shrunk when possible
        self.shrink = False  # one failure of each kind and first error is shrunk


def run(cmd, cwd=None, timeout=900):
    try:
        p = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout,
                           stdin=subprocess.DEVNULL)
        return p.returncode, p.stdout.decode("utf-8", "replace")
    except subprocess.TimeoutExpired as e:
        out = (e.stdout or b"").decode("utf-8", "replace")
        return -999, out + "\n[timed out after %d s]" % timeout


def write_case(directory, api_text, bundle_text):
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, "api.toml"), "w", encoding="utf-8", newline="") as f:
        f.write(api_text)
    with open(os.path.join(directory, "bundle.toml"), "w", encoding="utf-8", newline="") as f:
        f.write(bundle_text)


CALLS_LINE = re.compile(r"^calls: plugin=(\d+) host=(\d+) peer=(\d+)$", re.M)


def call_counts(output):
    """(plug-in, host contract, peer) calls that a joined check reported, added
    up over its "calls:" lines, or None when it printed none."""
    found = CALLS_LINE.findall(output)
    if not found:
        return None
    return tuple(sum(int(row[k]) for row in found) for k in range(3))


def crashed(status):
    return status not in (0, 1)


def validate(quillmarc, directory, side):
    flag, name = ("--api", "api.toml") if side == "host" else ("--bundle", "bundle.toml")
    return run([quillmarc, "validate", flag, os.path.join(directory, name)])


def check_one(quillmarc, directory, lang, side, timeout):
    """('ok' | 'skip' | failure kind, output) for one language and side."""
    flag, name = ("--api", "api.toml") if side == "host" else ("--bundle", "bundle.toml")
    path = os.path.join(directory, name)
    with tempfile.TemporaryDirectory(prefix="quillmarc-harness-") as out:
        status, output = run([quillmarc, "generate", flag, path, "--lang", lang, "--out", out], timeout=timeout)
    if crashed(status):
        return "generate-crash", output
    if status == 1:
        # Lines end at "\n" only: splitlines() would also cut at a U+2028 or
        # U+0085 that a hostile name carries into the error text.
        line = next((l for l in output.split("\n") if l.startswith("error: ")), "")
        return "generate-refused" if line else "generate-unclear", output
    script, pre, style = CHECKS[lang]
    cmd = [os.path.join(ROOT, "scripts", script)] + pre + [flag, path]
    if side == "guest" and lang in ("csharp", "cpp", "python", "lua", "js-quickjs"):
        # Both sides together: the guest side checked as strictly, then joined
        # with the host side of the same schema and every plug-in, host
        # contract and peer function called through the language's fake
        # runtime (both dispatch paths where the language has two).
        cmd = [os.path.join(ROOT, "scripts", script)] + pre + ["--smoke", os.path.join(directory, "api.toml"), path]
    status, output = run(cmd + ([quillmarc] if style == "positional" else ["--quillmarc", quillmarc]),
                         timeout=timeout)
    if status == 2:  # the script takes the tool's path the other way
        status, output = run(cmd + (["--quillmarc", quillmarc] if style == "positional" else [quillmarc]),
                             timeout=timeout)
    if status == 0:
        return "ok", output
    if status == 77:
        return "skip", output
    return "compile", output


# ---------------------------------------------------------------------------
# Shrinking: drop one part at a time while the same failure remains.


def candidates(api, bundle):
    """Smaller (api, bundle) pairs, each with one part removed."""
    def drop(obj, path):
        o = copy.deepcopy(obj)
        target = o
        for k in path[:-1]:
            target = target[k]
        del target[path[-1]]
        return o

    for key in ("plugin_contracts", "host_contracts", "types", "enums"):
        for i in range(len(api[key])):
            yield drop(api, [key, i]), bundle
    for key in ("plugins", "dependencies"):
        for i in range(len(bundle[key])):
            yield api, drop(bundle, [key, i])
    for key in ("plugin_contracts", "host_contracts"):
        for i, c in enumerate(api[key]):
            for j, f in enumerate(c["functions"]):
                yield drop(api, [key, i, "functions", j]), bundle
    for key in ("plugin_contracts", "host_contracts"):
        for i, c in enumerate(api[key]):
            for j, f in enumerate(c["functions"]):
                for k in range(len(f["params"])):
                    yield drop(api, [key, i, "functions", j, "params", k]), bundle
                if "return" in f:
                    yield drop(api, [key, i, "functions", j, "return"]), bundle
    for i, t in enumerate(api["types"]):
        for j in range(len(t["fields"])):
            yield drop(api, ["types", i, "fields", j]), bundle
    for i, e in enumerate(api["enums"]):
        for j in range(len(e["variants"])):
            yield drop(api, ["enums", i, "variants", j]), bundle
    for i, p in enumerate(bundle["plugins"]):
        for key in ("implements", "optional"):
            for j in range(len(p[key])):
                yield api, drop(bundle, ["plugins", i, key, j])


def signature(output):
    """The first error line, without paths and numbers: what a shrunk case
    must still show to count as the same failure."""
    for line in output.split("\n"):
        if re.search(r"error|Error|FAIL", line) and not line.startswith("error: quillmarc generate failed"):
            line = re.sub(r"(/[^\s:'\"]+)+", "", line)
            return re.sub(r"\d+", "N", line).strip()
    return ""


def shrink(quillmarc, work, result, api, bundle, budget, timeout):
    deadline = time.monotonic() + budget
    wanted = signature(result.output)
    progress = True
    attempt = 0
    while progress and time.monotonic() < deadline:
        progress = False
        for a, b in candidates(api, bundle):
            if time.monotonic() >= deadline:
                break
            attempt += 1
            directory = os.path.join(work, "shrink-%d-%s-%s-%d" % (result.seed, result.lang, result.side, attempt))
            api_text, bundle_text = write_api(a), write_bundle(b)
            write_case(directory, api_text, bundle_text)
            still = False
            status, _ = validate(quillmarc, directory, result.side)
            if status == 0:
                kind, output = check_one(quillmarc, directory, result.lang, result.side, timeout)
                still = kind == result.kind and signature(output) == wanted
            shutil.rmtree(directory, ignore_errors=True)
            if still:
                api, bundle = a, b
                result.output = output
                progress = True
                break
    return write_api(api), write_bundle(bundle)


# ---------------------------------------------------------------------------


def parse_seeds(text, first):
    m = re.fullmatch(r"(\d+)\.\.(\d+)", text)
    if m:
        return list(range(int(m.group(1)), int(m.group(2)) + 1))
    if re.fullmatch(r"\d+(,\d+)+", text):
        return [int(x) for x in text.split(",")]
    if re.fullmatch(r"\d+", text):
        return list(range(first, first + int(text)))
    raise argparse.ArgumentTypeError("--seeds takes A..B, a list A,B,C or a count N")


def clip(text, lines):
    rows = text.rstrip("\n").splitlines()
    if len(rows) <= lines:
        return "\n".join(rows)
    return "\n".join(rows[:lines] + ["... (%d more lines)" % (len(rows) - lines)])


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--seeds", default="12", help="A..B, A,B,C or a count N of seeds from --first (default 12)")
    ap.add_argument("--first", type=int, default=0, help="first seed when --seeds is a count (default 0)")
    ap.add_argument("--langs", default=",".join(LANGS), help="comma-separated languages (default: all six)")
    ap.add_argument("--sides", default="host,guest", help="host, guest or both (default)")
    ap.add_argument("-j", "--jobs", type=int, default=max(1, min(8, os.cpu_count() or 1)),
                    help="checks run at once (default: CPUs, at most 8)")
    ap.add_argument("--keep", metavar="DIR", help="keep every schema and the failures' outputs under DIR")
    ap.add_argument("--quillmarc", default=os.path.join(ROOT, "build", "quillmarc"), help="the tool to test")
    ap.add_argument("--cxx", metavar="COMPILER", help="the C++ check's compiler (default g++), such as clang++-16")
    ap.add_argument("--shrink-seconds", type=float, default=120,
                    help="time to spend shrinking one failure of each language, side and first error "
                         "(0: no shrinking; default 120)")
    ap.add_argument("--timeout", type=int, default=900, help="seconds allowed per tool or check run")
    ap.add_argument("--stop-after", type=float, metavar="SECONDS",
                    help="start no check after SECONDS and summarize what ran (checks run in seed order, so "
                         "the seeds before the cut are complete)")
    ap.add_argument("--output-lines", type=int, default=60, help="lines of tool output shown per failure")
    ap.add_argument("--print-schema", metavar="SEED", type=int,
                    help="only print the api.toml and bundle.toml of SEED")
    ap.add_argument("--derived-names", metavar="DIR", default=DERIVED_NAMES_DIR,
                    help="the per-language lists of names that generated code uses (default: "
                         "tests/harness/derived_names)")
    args = ap.parse_args(argv)
    derived_langs = load_derived_names(args.derived_names)

    if args.print_schema is not None:
        d = Draw(args.print_schema)
        api = draw_api(d)
        sys.stdout.write("# api.toml (focus: %s)\n%s\n# bundle.toml\n%s" %
                         (d.focus, write_api(api), write_bundle(draw_bundle(d, api))))
        return 0

    try:
        seeds = parse_seeds(args.seeds, args.first)
    except argparse.ArgumentTypeError as e:
        ap.error(str(e))
    langs = [l.strip() for l in args.langs.split(",") if l.strip()]
    sides = [s.strip() for s in args.sides.split(",") if s.strip()]
    for l in langs:
        if l not in LANGS:
            ap.error("unknown language %s (known: %s)" % (l, ", ".join(LANGS)))
    for s in sides:
        if s not in SIDES:
            ap.error("unknown side %s" % s)
    quillmarc = os.path.abspath(args.quillmarc)
    if args.cxx:
        script, pre, style = CHECKS["cpp"]
        CHECKS["cpp"] = (script, pre + ["--cxx", args.cxx], style)
    if not os.access(quillmarc, os.X_OK):
        print("error: quillmarc not found at %s (build it, or pass --quillmarc)" % quillmarc, file=sys.stderr)
        return 2

    work = os.path.abspath(args.keep) if args.keep else tempfile.mkdtemp(prefix="quillmarc-harness-")
    os.makedirs(work, exist_ok=True)
    started = time.monotonic()
    lock = threading.Lock()
    failures = []
    stats = {"schemas": 0, "api_accepted": 0, "bundle_accepted": 0, "ok": 0, "skip": 0}
    # Per language: [joined checks that reported calls, of them those that
    # called plug-in functions, plug-in calls, host contract calls, peer calls].
    calls = {}
    seeds_calling_plugins = set()
    skipped_langs = set()
    schemas = {}

    # Draw and validate every schema first; the checks of all seeds then
    # share one pool.
    tasks = []
    for seed in seeds:
        d = Draw(seed)
        api = draw_api(d)
        bundle = draw_bundle(d, api)
        directory = os.path.join(work, "seed-%d" % seed)
        api_text, bundle_text = write_api(api), write_bundle(bundle)
        write_case(directory, api_text, bundle_text)
        schemas[seed] = (api, bundle, api_text, bundle_text)
        stats["schemas"] += 1
        for side in sides:
            status, output = validate(quillmarc, directory, side)
            if crashed(status) or (status == 1 and not output.startswith("error: ")):
                r = Result(seed, "-", side, "validate-crash" if crashed(status) else "validate-unclear", output)
                r.schema = (api_text, bundle_text)
                failures.append(r)
                continue
            if status != 0:
                continue
            stats["api_accepted" if side == "host" else "bundle_accepted"] += 1
            for lang in langs:
                tasks.append((seed, lang, side, directory))

    not_run = []

    def work_on(task):
        seed, lang, side, directory = task
        if args.stop_after is not None and time.monotonic() - started > args.stop_after:
            with lock:
                not_run.append(seed)
            return None
        kind, output = check_one(quillmarc, directory, lang, side, args.timeout)
        with lock:
            if kind in ("ok", "skip"):
                stats[kind] += 1
                counts = call_counts(output) if kind == "ok" else None
                if counts is not None:
                    row = calls.setdefault(lang, [0, 0, 0, 0, 0])
                    row[0] += 1
                    row[1] += counts[0] > 0
                    for k in range(3):
                        row[2 + k] += counts[k]
                    if counts[0] > 0:
                        seeds_calling_plugins.add(seed)
                if kind == "skip":
                    skipped_langs.add(lang)
                return None
            print("  fail: seed %d %s %s (%s)" % (seed, lang, side, kind), file=sys.stderr, flush=True)
        return Result(seed, lang, side, kind, output)

    print("harness: %d schemas (seeds %s), %d checks, %d at once, work in %s" %
          (len(seeds), args.seeds, len(tasks), args.jobs, work), file=sys.stderr, flush=True)
    missing = [l for l in LANGS if l not in derived_langs]
    print("harness: derived names from %s%s" %
          (args.derived_names, "" if not missing else
           " (none for %s: keyword lists drawn instead)" % ", ".join(missing)), file=sys.stderr, flush=True)
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for r in pool.map(work_on, tasks):
            if r is not None:
                failures.append(r)

        # Shrink one failure of each language, side and first error (the
        # others of the group show their whole schema), in parallel.
        representatives = set()
        for r in failures:
            key = (r.lang, r.side, r.kind, signature(r.output))
            if key not in representatives and r.lang != "-":
                representatives.add(key)
                r.shrink = True

        def shrink_one(r):
            api, bundle, api_text, bundle_text = schemas[r.seed]
            if args.shrink_seconds > 0 and r.shrink:
                r.schema = shrink(quillmarc, work, r, api, bundle, args.shrink_seconds, args.timeout)
            else:
                r.schema = (api_text, bundle_text)
            return r

        failures = list(pool.map(shrink_one, failures))

    failures.sort(key=lambda r: (r.lang, r.side, r.kind, r.seed))
    for r in failures:
        print("=" * 78)
        print("FAIL seed=%d lang=%s side=%s kind=%s" % (r.seed, r.lang, r.side, r.kind))
        print("--- output " + "-" * 67)
        print(clip(r.output, args.output_lines))
        print("--- api.toml " + "-" * 65)
        print(r.schema[0].rstrip("\n"))
        if r.side == "guest":
            print("--- bundle.toml " + "-" * 62)
            print(r.schema[1].rstrip("\n"))
        if args.keep:
            directory = os.path.join(work, "failures", "seed-%d-%s-%s" % (r.seed, r.lang, r.side))
            write_case(directory, r.schema[0], r.schema[1])
            with open(os.path.join(directory, "output.txt"), "w", encoding="utf-8") as f:
                f.write(r.output)

    # Summary, grouped by language, side and kind.
    groups = {}
    for r in failures:
        groups.setdefault((r.lang, r.side, r.kind), []).append(r.seed)
    print("=" * 78)
    print("harness: %d schemas, api accepted %d, bundle accepted %d; checks: %d ok, %d skipped, %d failed (%.0f s)" %
          (stats["schemas"], stats["api_accepted"], stats["bundle_accepted"], stats["ok"], stats["skip"],
           len(failures), time.monotonic() - started))
    complete = len(seeds)
    if not_run:
        complete = seeds.index(min(not_run, key=seeds.index))
        print("  stopped after %.0f s: %d checks not run; the first %d seeds are complete" %
              (args.stop_after, len(not_run), complete))
    if calls:
        print("  joined checks: plug-in functions called in %d of %d seeds" %
              (len(seeds_calling_plugins), complete))
        for lang in LANGS:
            if lang in calls:
                n, with_plugin, plugin, host, peer = calls[lang]
                print("    %-10s %3d checks, %3d calling plug-ins; calls: plugin=%d host=%d peer=%d" %
                      (lang, n, with_plugin, plugin, host, peer))
    for (lang, side, kind), seeds_failed in sorted(groups.items()):
        print("  %-10s %-5s %-17s %3d  seeds %s" % (lang, side, kind, len(seeds_failed),
                                                    ",".join(str(s) for s in sorted(set(seeds_failed)))))
        # The first errors, so that failures of one cause read as one line.
        firsts = {}
        for r in failures:
            if (r.lang, r.side, r.kind) == (lang, side, kind):
                firsts.setdefault(signature(r.output)[:150], []).append(r.seed)
        for text, where in sorted(firsts.items(), key=lambda kv: -len(kv[1]))[:8]:
            print("      %3d  %s" % (len(where), text))
    if skipped_langs:
        print("  skipped (no toolchain): %s" % ", ".join(sorted(skipped_langs)))
    if not args.keep:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        return 1
    if stats["ok"] == 0 and stats["skip"] > 0:
        return 77
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
