#!/usr/bin/env python3
"""The names that each language's generated code uses without taking them
from the schema, derived from the generated code itself, checked against
tests/harness/derived_names/<lang>.txt.

Every schema fixture (tests/fixtures, examples) and the random-schema
harness's fixed seeds are generated in every language, host side (--api) and
guest side (--bundle), once more with every name of the schema carrying the
marker "Qz9" (a record type `Point` becomes `PointQz9`, a contract `math.calc`
becomes `mathQz9.calcQz9`). The marker survives every case conversion the
generators make (`POINTQZ9`, `pointqz9`), so an identifier of that output
without it (compared case-insensitively) is one the bindings supply
themselves: a local, a helper, an imported or runtime name, a global or
builtin. Strings and comments are skipped by a small tokenizer per language
(C-like for Rust, C++, C# and TypeScript, with the holes of interpolated
strings read as code; Python; Lua, whose long-bracket strings are the C
declarations given to ffi.cdef and are read as C).

For C# it also writes the namespace segments that a simple name in the
generated code can find (csharp-namespaces.txt): the first segment of every
namespace the files declare or import, and every segment that a declared
namespace's enclosing namespaces hold (from `namespace Quillmar.Generated`,
the `Host` of `using Quillmar.Host`). Such a segment is found before a type
of the global namespace, so the table must escape a record or enum of that
name (tests/generators/fixed_names_test.cpp).

The generated C++ also meets the macros of the standard headers it includes,
which replace a schema name wherever it stands. The C++ generator escapes
every name reserved to the implementation (one holding "__", or "_" and a
capital letter at its start) with trailing "_", and every macro the same way;
so the macros it must know are those a schema name can be as it is (the ones
not reserved) and those an escape can come to (the ones ending in "_", like
`__x86_64__` from a schema name `__x86_64_`). They are listed in
tests/harness/derived_names/cpp-macros.txt, derived from g++ -dM -E over every
<header> the generated C++ includes, in strict and GNU mode (the latter adds
`linux` and `unix`), with the macros g++ computes at each use and its
predefined identifiers (`__LINE__`, `__func__`), which -dM does not print;
--update rewrites the C++ generator's table of header macros too, which must
equal the list (tests/generators/fixed_names_test.cpp).

For Python, Lua and TypeScript it also writes the globals of the language
(Python's builtins, the globals LuaJIT opens, those of ES2022 and Deno) that
the generated code reads standing alone, not after a member access
(<lang>-globals.txt): a parameter of that name would hide the global in a
body that reads it, and the glue may come to read it in any body, so the
generator's table must escape every parameter so named
(tests/generators/fixed_names_test.cpp).

Words that `validate` refuses anyway (the reader's reserved table and the
runtime's prefix) are left out: a schema cannot hold them. The lists are
sorted, one name per line, and are what each generator's table of fixed
names must cover (tests/generators/fixed_names_test.cpp) and what the
harness draws schema names from. After an intended change of generated
code, refresh them with

    python3 scripts/derived-names.py --update

With --probe LANG DIR it writes instead a probe of the list of LANG: schemas
that use every name of the list in every position a schema name takes
(records, enums, variants, fields, parameters of plug-in and host-contract
functions of every kind of type, functions), each function, field and
parameter followed by uses of every kind of type and of the names' own
records and enums (a class member hides a type of its name from the
annotations below it in Python), with contracts whose names
begin with two underscores besides, as DIR/records/api.toml,
DIR/enums/api.toml and DIR/flags/api.toml (a name cannot be a record and an
enum at once; the last declares bitflag enums), each with a bundle.toml that
implements and calls the contracts. The toolchain tests
generate and build both sides of them.

Exit status: 0 when every list matches (or was rewritten), 1 when a list is
stale (the names added and dropped are shown), 2 on a usage error.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import tomllib
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
LISTS = ROOT / "tests" / "harness" / "derived_names"
LANGS = ["rust", "cpp", "csharp", "python", "lua", "js-quickjs"]
NAMESPACES = "csharp-namespaces"  # the namespace segments of the C# bindings
# The macros of the headers the generated C++ includes, listed beside the languages.
CPP_MACROS = "cpp-macros"
FILE_NAMES = {"js-quickjs": "js-quickjs.txt"}
# The globals of the dynamic languages that their generated code reads
# standing alone, listed beside each language as "<lang>-globals.txt": a body
# may come to read any of them wherever a schema name is a parameter, which
# would hide it, so the generator's table must escape every one there
# (tests/generators/fixed_names_test.cpp). Python's are its builtins, Lua's the
# globals LuaJIT opens, TypeScript's those of ES2022 and of Deno.
GLOBALS_SUFFIX = "-globals"
GLOBAL_LANGS = ["python", "lua", "js-quickjs"]
LUA_GLOBALS = ["_G", "_VERSION", "arg", "assert", "bit", "collectgarbage", "coroutine", "debug", "dofile", "error",
               "gcinfo", "getfenv", "getmetatable", "io", "ipairs", "jit", "load", "loadfile", "loadstring", "math",
               "module", "newproxy", "next", "os", "package", "pairs", "pcall", "print", "rawequal", "rawget",
               "rawset", "require", "select", "setfenv", "setmetatable", "string", "table", "tonumber", "tostring",
               "type", "unpack", "xpcall", "ffi"]
JS_GLOBALS = ["AggregateError", "Array", "ArrayBuffer", "Atomics", "BigInt", "BigInt64Array", "BigUint64Array",
              "Boolean", "DataView", "Date", "Deno", "Error", "EvalError", "FinalizationRegistry", "Float32Array",
              "Float64Array", "Function", "Infinity", "Int16Array", "Int32Array", "Int8Array", "Intl", "JSON", "Map",
              "Math", "NaN", "Number", "Object", "Promise", "Proxy", "RangeError", "ReferenceError", "Reflect",
              "RegExp", "Set", "SharedArrayBuffer", "String", "Symbol", "SyntaxError", "TextDecoder", "TextEncoder",
              "TypeError", "URIError", "Uint16Array", "Uint32Array", "Uint8Array", "Uint8ClampedArray", "WeakMap",
              "WeakRef", "WeakSet", "console", "decodeURI", "decodeURIComponent", "encodeURI", "encodeURIComponent",
              "escape", "eval", "globalThis", "isFinite", "isNaN", "parseFloat", "parseInt", "queueMicrotask",
              "structuredClone", "undefined", "unescape"]


def language_globals(lang):
    if lang == "python":
        import builtins
        return set(dir(builtins))
    return set({"lua": LUA_GLOBALS, "js-quickjs": JS_GLOBALS}.get(lang, []))

SEEDS = range(12)
MARK = "Qz9"

# Which generated files are code, and how to read them.
EXTENSIONS = {
    "rust": {".rs": "rust"},
    "cpp": {".hpp": "c", ".cpp": "c", ".h": "c", ".c": "c"},
    "csharp": {".cs": "csharp"},
    "python": {".py": "python", ".pyi": "python"},
    "lua": {".lua": "lua"},
    "js-quickjs": {".ts": "ts", ".js": "ts", ".mts": "ts"},
}

# ---------------------------------------------------------------------------
# Schemas and their marked copies


def mark_contract(name, host):
    pieces = name.split(".")
    start = 1 if host and pieces and pieces[0] == "host" else 0
    return ".".join(p if i < start else p + MARK for i, p in enumerate(pieces))


def mark_entry(entry):
    """An `implements`/`optional` text "name@version" (or free text)."""
    name, at, ver = entry.partition("@")
    return mark_contract(name, name.startswith("host.")) + at + ver


IDENT = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")


def mark_value(value, variants):
    """An enum value with its references to variants of the same enum marked;
    a number's letters (0xFF, 0b1) are no reference."""
    out, i = [], 0
    while i < len(value):
        ch = value[i]
        if ch.isdigit():
            j = i
            while j < len(value) and (value[j].isalnum() or value[j] == "_"):
                j += 1
            out.append(value[i:j])
            i = j
            continue
        m = IDENT.match(value, i)
        if m:
            word = m.group(0)
            out.append(word + MARK if word in variants else word)
            i = m.end()
            continue
        out.append(ch)
        i += 1
    return "".join(out)


def mark_api(api):
    api = dict(api)
    declared = {t.get("name") for t in api.get("types", [])} | {e.get("name") for e in api.get("enum", [])}

    def ty(name):
        return name + MARK if isinstance(name, str) and name in declared else name

    def named(items):
        return [dict(x, name=x["name"] + MARK, **({"type": ty(x["type"])} if "type" in x else {}))
                if isinstance(x, dict) and isinstance(x.get("name"), str) else x for x in items]

    api["types"] = [dict(t, name=t["name"] + MARK, fields=named(t.get("fields", [])))
                    for t in api.get("types", [])]
    enums = []
    for e in api.get("enum", []):
        variants = {v.get("name") for v in e.get("variants", [])}
        enums.append(dict(e, name=e["name"] + MARK, variants=[
            dict(v, name=v["name"] + MARK, value=mark_value(v["value"], variants) if isinstance(v.get("value"), str)
                 else v.get("value")) for v in e.get("variants", [])]))
    api["enum"] = enums
    for key, host in (("plugin_contract", False), ("host_contract", True)):
        contracts = []
        for c in api.get(key, []):
            functions = []
            for f in c.get("functions", []):
                g = dict(f, name=f["name"] + MARK, params=named(f.get("params", [])))
                if "return" in f:
                    g["return"] = ty(f["return"])
                functions.append(g)
            contracts.append(dict(c, name=mark_contract(c["name"], host), functions=functions))
        api[key] = contracts
    return api


def mark_path(path):
    """A library path with the marker on every dotted piece of its file name
    but the extension (some bindings name things after the library)."""
    cut = max(path.rfind("/"), path.rfind("\\")) + 1
    pieces = path[cut:].split(".")
    keep = pieces[-1:] if len(pieces) > 1 else []
    named = pieces[:-1] if len(pieces) > 1 else pieces
    return path[:cut] + ".".join([p + MARK for p in named] + keep)


def mark_bundle(bundle):
    bundle = dict(bundle)
    head = dict(bundle.get("bundle", {}))
    if isinstance(head.get("name"), str):
        head["name"] += MARK
    head["api"] = "api.toml"
    files = head.get("file")
    if isinstance(files, str):
        head["file"] = mark_path(files)
    elif isinstance(files, dict):
        head["file"] = {os_name: {arch: mark_path(p) if isinstance(p, str) else p for arch, p in arches.items()}
                        if isinstance(arches, dict) else arches for os_name, arches in files.items()}
    bundle["bundle"] = head
    bundle["plugin"] = [dict(p, name=p["name"] + MARK if isinstance(p.get("name"), str) else p.get("name"),
                             implements=[mark_entry(x) for x in p.get("implements", [])],
                             optional=[mark_entry(x) for x in p.get("optional", [])])
                        for p in bundle.get("plugin", [])]
    deps = []
    for d in bundle.get("dependency", []):
        d = dict(d)
        if isinstance(d.get("contract"), str):
            d["contract"] = mark_contract(d["contract"], d["contract"].startswith("host."))
        if isinstance(d.get("bundle"), str):
            d["bundle"] += MARK
        deps.append(d)
    bundle["dependency"] = deps
    return bundle


def toml_value(v):
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, (int, float)):
        return repr(v)
    if isinstance(v, str):
        out = ['"']
        for ch in v:
            if ch in '"\\':
                out.append("\\" + ch)
            elif ord(ch) < 0x20 or ord(ch) == 0x7F:
                out.append("\\u%04X" % ord(ch))
            else:
                out.append(ch)
        return "".join(out) + '"'
    if isinstance(v, list):
        return "[" + ", ".join(toml_value(x) for x in v) + "]"
    if isinstance(v, dict):
        return "{ " + ", ".join("%s = %s" % (toml_value(k), toml_value(x)) for k, x in v.items()) + " }"
    raise TypeError(type(v))


def toml_text(doc):
    """A document of top-level tables and arrays of tables, the values of
    their keys written inline."""
    lines = []
    for key, value in doc.items():
        if isinstance(value, dict):
            lines.append("[%s]" % key)
            lines += ["%s = %s" % (toml_value(k), toml_value(x)) for k, x in value.items()]
        elif isinstance(value, list) and value and all(isinstance(x, dict) for x in value):
            for item in value:
                lines.append("[[%s]]" % key)
                lines += ["%s = %s" % (toml_value(k), toml_value(x)) for k, x in item.items()]
        elif isinstance(value, list) and not value:
            continue
        else:
            lines.insert(0, "%s = %s" % (toml_value(key), toml_value(value)))
    return "\n".join(lines) + "\n"


def fixture_schemas():
    """(label, api document or None, bundle document or None) of every
    fixture directory and the examples."""
    found = []
    dirs = sorted({p.parent for p in (ROOT / "tests" / "fixtures").rglob("*.toml")}) + [ROOT / "examples"]
    for d in dirs:
        api = bundle = None
        try:
            if (d / "bundle.toml").is_file():
                bundle = tomllib.loads((d / "bundle.toml").read_text(encoding="utf-8"))
                api_path = d / bundle.get("bundle", {}).get("api", "api.toml")
                if api_path.is_file():
                    api = tomllib.loads(api_path.read_text(encoding="utf-8"))
            if api is None and (d / "api.toml").is_file():
                api = tomllib.loads((d / "api.toml").read_text(encoding="utf-8"))
                bundle = None if not (d / "bundle.toml").is_file() else bundle
        except (tomllib.TOMLDecodeError, UnicodeDecodeError):
            continue  # a fixture of the reader's refusals
        if api is not None:
            found.append((d.relative_to(ROOT).as_posix(), api, bundle))
    return found


def seed_schemas():
    sys.path.insert(0, str(ROOT / "tests" / "harness"))
    import random_schema  # noqa: E402  the harness's own drawing
    found = []
    for seed in SEEDS:
        d = random_schema.Draw(seed)
        api = random_schema.draw_api(d)
        bundle = random_schema.draw_bundle(d, api)
        try:
            found.append(("seed %d" % seed, tomllib.loads(random_schema.write_api(api)),
                          tomllib.loads(random_schema.write_bundle(bundle))))
        except tomllib.TOMLDecodeError:
            continue
    return found


# ---------------------------------------------------------------------------
# Tokenizers: the identifiers of a text outside strings and comments


def skip_quoted(text, i, quote, escapes=True):
    """Index after the string whose opening quote is at text[i - 1]."""
    n = len(text)
    while i < n:
        ch = text[i]
        if escapes and ch == "\\":
            i += 2
            continue
        if text.startswith(quote, i):
            return i + len(quote)
        i += 1
    return n


def hole_end(text, i):
    """Index of the `}` closing a hole that starts at text[i]."""
    depth, n = 0, len(text)
    while i < n:
        ch = text[i]
        if ch in "\"'`":
            i = skip_quoted(text, i + 1, ch)
            continue
        if ch in "{([":
            depth += 1
        elif ch in ")]":
            depth -= 1
        elif ch == "}":
            if depth == 0:
                return i
            depth -= 1
        i += 1
    return n


def interpolated(text, i, quote, dialect, escapes=True, dollar=False, bare=None):
    """Identifiers of the holes of an interpolated string whose body starts
    at text[i]; returns (names, index after the string)."""
    names, n = [], len(text)
    while i < n:
        ch = text[i]
        if escapes and ch == "\\":
            i += 2
            continue
        if text.startswith(quote, i):
            return names, i + len(quote)
        if dollar and text.startswith("${", i):
            end = hole_end(text, i + 2)
            names += identifiers(text[i + 2:end], dialect, bare)
            i = end + 1
            continue
        if not dollar and ch == "{":
            if text.startswith("{{", i):
                i += 2
                continue
            end = hole_end(text, i + 1)
            hole = text[i + 1:end]
            # A format spec after a top-level ':' (not '::') is no code.
            m = re.search(r"(?<!:):(?!:)", hole)
            if m and "?" not in hole[:m.start()]:
                hole = hole[:m.start()]
            names += identifiers(hole, dialect, bare)
            i = end + 1
            continue
        i += 1
    return names, n


# Letters beyond ASCII come only from the schema's free text (the targets
# take them in identifiers), so they continue an identifier.
def is_ident_start(ch):
    return not ch.isascii() or ch.isalpha() or ch == "_"


def is_ident_char(ch):
    return not ch.isascii() or ch.isalnum() or ch == "_"


def skip_number(text, i):
    n = len(text)
    while i < n and (is_ident_char(text[i]) or (text[i] == "." and i + 1 < n and text[i + 1].isdigit())):
        i += 1
    return i


# Matched at a position of the whole text: matching a slice from there on
# copied the rest of the text at every token, which made a long file take
# time in the square of its length.
C_INCLUDE = re.compile(r"#\s*include\b")
LUA_LONG_COMMENT = re.compile(r"--\[(=*)\[")
LUA_LONG_STRING = re.compile(r"\[(=*)\[")
RUST_RAW_STRING = re.compile(r"b?r(#*)\"")
RUST_QUOTE = re.compile(r"b?[\"']")
RUST_LIFETIME = re.compile(r"[A-Za-z_][A-Za-z0-9_]*(?!')")
C_RAW_STRING = re.compile(r"(?:u8|u|U|L)?R\"([^(\s]*)\(")
C_QUOTE = re.compile(r"(?:u8|u|U|L)?([\"'])")
CSHARP_QUOTE = re.compile(r"(\$?)(@?)(\$?)(\"\"\"|\"|')")
PYTHON_QUOTE = re.compile(r"([rRbBuUfF]{0,2})(\"\"\"|'''|\"|')")
# The rest of an identifier, as is_ident_char reads it (and `$` in TypeScript).
IDENT_REST = re.compile(r"[A-Za-z0-9_\x80-\U0010ffff]*")
TS_IDENT_REST = re.compile(r"[A-Za-z0-9_$\x80-\U0010ffff]*")


def bare_read(text, i, dialect):
    """Whether the identifier at text[i] stands alone (a name the code looks
    up in its scopes) rather than after a member access: `.`, and `#` of a
    private member in TypeScript, `:` of a method call in Lua."""
    k = i - 1
    while k >= 0 and text[k] in " \t\r\n":
        k -= 1
    if k < 0:
        return True
    return not (text[k] == "." or (dialect == "ts" and text[k] == "#") or (dialect == "lua" and text[k] == ":"))


def identifiers(text, dialect, bare=None):
    """The identifiers of `text` outside strings and comments; those that
    stand alone (bare_read) go into the set `bare` too, when one is given."""
    names, i, n = [], 0, len(text)
    line_start = True
    while i < n:
        ch = text[i]
        if ch == "\n":
            line_start = True
            i += 1
            continue
        if ch in " \t\r":
            i += 1
            continue
        at_line_start, line_start = line_start, False
        if dialect in ("rust", "c", "csharp", "ts"):
            if text.startswith("//", i):
                i = text.find("\n", i)
                i = n if i < 0 else i
                continue
            if text.startswith("/*", i):
                end = text.find("*/", i + 2)
                i = n if end < 0 else end + 2
                continue
            if dialect == "c" and at_line_start and ch == "#" and C_INCLUDE.match(text, i):
                i = text.find("\n", i)
                i = n if i < 0 else i
                continue
        if dialect == "python" and ch == "#":
            i = text.find("\n", i)
            i = n if i < 0 else i
            continue
        if dialect == "lua":
            if text.startswith("--", i):
                m = LUA_LONG_COMMENT.match(text, i)
                if m:
                    end = text.find("]" + m.group(1) + "]", i)
                    i = n if end < 0 else end + len(m.group(1)) + 2
                else:
                    i = text.find("\n", i)
                    i = n if i < 0 else i
                continue
            m = LUA_LONG_STRING.match(text, i)
            if m:
                # Long strings of the generated Lua are the C declarations
                # given to ffi.cdef, read by LuaJIT's C parser.
                start = i + len(m.group(0))
                end = text.find("]" + m.group(1) + "]", start)
                end = n if end < 0 else end
                names += identifiers(text[start:end], "c")
                i = end + len(m.group(1)) + 2
                continue
        # Strings, with their prefixes.
        if dialect == "rust":
            m = RUST_RAW_STRING.match(text, i)
            if m:
                i = skip_quoted(text, i + len(m.group(0)), '"' + m.group(1), escapes=False)
                continue
            m = RUST_QUOTE.match(text, i)
            if m and m.group(0).endswith("'"):
                j = i + len(m.group(0))
                lifetime = RUST_LIFETIME.match(text, j)
                if lifetime and not m.group(0).startswith("b"):
                    i = j + len(lifetime.group(0))  # a lifetime, no value name
                    continue
                i = skip_quoted(text, j, "'")
                continue
            if m:
                i = skip_quoted(text, i + len(m.group(0)), '"')
                continue
        elif dialect == "c":
            m = C_RAW_STRING.match(text, i)
            if m:
                i = skip_quoted(text, i + len(m.group(0)), ")" + m.group(1) + '"', escapes=False)
                continue
            m = C_QUOTE.match(text, i)
            if m:
                i = skip_quoted(text, i + len(m.group(0)), m.group(1))
                continue
        elif dialect == "csharp":
            m = CSHARP_QUOTE.match(text, i)
            if m:
                dollar = bool(m.group(1) or m.group(3))
                quote = m.group(4)
                verbatim = bool(m.group(2)) or quote == '"""'
                start = i + len(m.group(0))
                if dollar:
                    got, i = interpolated(text, start, quote, "csharp", escapes=not verbatim, bare=bare)
                    names += got
                else:
                    i = skip_quoted(text, start, quote, escapes=not verbatim)
                continue
        elif dialect == "ts":
            if ch == "`":
                got, i = interpolated(text, i + 1, "`", "ts", dollar=True, bare=bare)
                names += got
                continue
            if ch in "\"'":
                i = skip_quoted(text, i + 1, ch)
                continue
        elif dialect == "python":
            m = PYTHON_QUOTE.match(text, i)
            if m and (not m.group(1) or not (i > 0 and is_ident_char(text[i - 1]))):
                prefix, quote = m.group(1).lower(), m.group(2)
                start = i + len(m.group(0))
                if "f" in prefix:
                    got, i = interpolated(text, start, quote, "python", escapes="r" not in prefix, bare=bare)
                    names += got
                else:
                    i = skip_quoted(text, start, quote, escapes="r" not in prefix)
                continue
        elif dialect == "lua":
            if ch in "\"'":
                i = skip_quoted(text, i + 1, ch)
                continue
        if ch.isdigit():
            i = skip_number(text, i)
            continue
        if is_ident_start(ch) or (dialect == "ts" and ch == "$"):
            j = (TS_IDENT_REST if dialect == "ts" else IDENT_REST).match(text, i + 1).end()
            names.append(text[i:j])
            if bare is not None and bare_read(text, i, dialect):
                bare.add(text[i:j])
            i = j
            continue
        i += 1
    return names


# ---------------------------------------------------------------------------
# Generating and collecting


def reserved_words():
    """The reader's reserved table; a schema can hold none of these."""
    text = (ROOT / "src" / "parser" / "names.cpp").read_text(encoding="utf-8")
    return set(re.findall(r'\{"([^"]+)", (?:rust|cpp|csharp|python|lua|javascript|quillmar)\}', text))


def refused_by_validate(name, reserved):
    return name in reserved or (len(name) > 8 and name[:9] in ("quillmar_", "_quillmar"))


NAMESPACE_LINE = re.compile(r"^[ \t]*(namespace|using)[ \t]+([A-Za-z_][A-Za-z0-9_.]*)[ \t]*(;|\{|$)", re.M)


def csharp_namespaces(text):
    """(declared, imported) namespaces of a C# file, as tuples of segments."""
    declared, imported = set(), set()
    for m in NAMESPACE_LINE.finditer(text):
        segments = tuple(m.group(2).split("."))
        (declared if m.group(1) == "namespace" else imported).add(segments)
    return declared, imported


def namespace_segments(declared, imported):
    """The segments a simple name finds: members of the global namespace and
    of every namespace that encloses a declared one."""
    enclosing = {d[:k] for d in declared for k in range(len(d))}
    return {n[k] for n in declared | imported for k in range(len(n)) if n[:k] in enclosing}


def generate(quillmarc, work, job):
    index, (label, lang, side, schema_dir) = job
    out = Path(work) / ("out%d" % index)
    flag, name = ("--api", "api.toml") if side == "host" else ("--bundle", "bundle.toml")
    ran = subprocess.run([quillmarc, "generate", flag, str(Path(schema_dir) / name), "--lang", lang,
                          "--out", str(out)], env=dict(os.environ, PATH=""), capture_output=True)
    found, segments, bare = set(), set(), set()
    includes = set()
    if ran.returncode == 0:
        for f in sorted(p for p in out.rglob("*") if p.is_file()):
            dialect = EXTENSIONS[lang].get(f.suffix)
            if dialect is None:
                continue
            text = f.read_text(encoding="utf-8", errors="replace")
            for word in identifiers(text, dialect, bare):
                if MARK.lower() not in word.lower():
                    found.add(word)
            if dialect == "csharp":
                segments |= {w for w in namespace_segments(*csharp_namespaces(text)) if MARK.lower() not in w.lower()}
            if lang == "cpp":
                includes |= set(re.findall(r"^\s*#\s*include\s*<([^>]+)>", text, re.M))
    elif ran.returncode != 1:
        raise RuntimeError("quillmarc generate %s %s for %s (%s) ended with status %d:\n%s" % (
            flag, lang, label, side, ran.returncode, ran.stderr.decode("utf-8", "replace")))
    shutil.rmtree(out, ignore_errors=True)
    return lang, found, segments, includes, bare & language_globals(lang), ran.returncode == 0


def reserved_in_cpp(name):
    """A name reserved to the C++ implementation, which the C++ generator
    escapes whatever the headers define."""
    return "__" in name or (len(name) > 1 and name[0] == "_" and name[1].isupper())


# What g++ expands or treats specially although -dM does not print it: the
# macros it computes at each use (each checked to be defined below), and the
# predefined identifiers and variadic macro words. All are reserved; they are
# listed because an escape can come to them (`__LINE_` to `__LINE__`).
COMPUTED_MACROS = ["__BASE_FILE__", "__COUNTER__", "__DATE__", "__FILE_NAME__", "__FILE__", "__INCLUDE_LEVEL__",
                   "__LINE__", "__TIMESTAMP__", "__TIME__"]
BUILTIN_WORDS = ["__FUNCTION__", "__PRETTY_FUNCTION__", "__VA_ARGS__", "__VA_OPT__", "__func__"]


def header_macros(includes):
    """The macros that the standard headers of the generated C++ define (and
    the compiler predefines) that a schema name or its escape can be: the
    names reserved to the implementation are escaped anyway, and an escape
    ends in "_"."""
    source = "".join("#include <%s>\n" % h for h in sorted(includes))
    names = set()
    for std in ("-std=c++23", "-std=gnu++23"):
        ran = subprocess.run(["g++", std, "-dM", "-E", "-x", "c++", "-"], input=source.encode(),
                             capture_output=True)
        if ran.returncode != 0:
            raise RuntimeError("g++ -dM -E over the generated C++'s headers failed:\n%s"
                               % ran.stderr.decode("utf-8", "replace"))
        for line in ran.stdout.decode("utf-8", "replace").splitlines():
            m = re.match(r"#define ([A-Za-z_][A-Za-z0-9_]*)", line)
            if m and (not reserved_in_cpp(m.group(1)) or m.group(1).endswith("_")):
                names.add(m.group(1))
    probe = "".join("#ifndef %s\nundefined %s\n#endif\n" % (n, n) for n in COMPUTED_MACROS)
    ran = subprocess.run(["g++", "-E", "-P", "-x", "c++", "-"], input=probe.encode(), capture_output=True)
    undefined = re.findall(r"undefined (\w+)", ran.stdout.decode("utf-8", "replace"))
    if ran.returncode != 0 or undefined:
        raise RuntimeError("g++ no longer defines %s" % " ".join(undefined))
    return names | set(COMPUTED_MACROS) | set(BUILTIN_WORDS)


def derive(quillmarc, jobs):
    reserved = reserved_words()
    sets = {lang: set() for lang in LANGS}
    sets[NAMESPACES] = set()
    sets.update({lang + GLOBALS_SUFFIX: set() for lang in GLOBAL_LANGS})
    includes = set()
    with tempfile.TemporaryDirectory(prefix="quillmarc-names-") as work:
        todo = []
        for index, (label, api, bundle) in enumerate(fixture_schemas() + seed_schemas()):
            d = Path(work) / ("schema%d" % index)
            d.mkdir()
            (d / "api.toml").write_text(toml_text(mark_api(api)), encoding="utf-8")
            sides = ["host"]
            if bundle is not None:
                (d / "bundle.toml").write_text(toml_text(mark_bundle(bundle)), encoding="utf-8")
                sides.append("guest")
            todo += [(label, lang, side, str(d)) for lang in LANGS for side in sides]
        generated = {lang: 0 for lang in LANGS}
        with ThreadPoolExecutor(max_workers=jobs) as pool:
            for lang, found, segments, found_includes, found_globals, ok in pool.map(lambda job: generate(quillmarc, work, job),
                                                                      enumerate(todo)):
                sets[lang] |= found
                sets[NAMESPACES] |= segments
                if lang in GLOBAL_LANGS:
                    sets[lang + GLOBALS_SUFFIX] |= found_globals
                includes |= found_includes
                generated[lang] += ok
    for lang in LANGS + [NAMESPACES] + [g + GLOBALS_SUFFIX for g in GLOBAL_LANGS]:
        if generated.get(lang, 1) == 0:
            raise RuntimeError("no schema generated in %s" % lang)
        sets[lang] = {w for w in sets[lang] if not refused_by_validate(w, reserved)}
    sets[CPP_MACROS] = {w for w in header_macros(includes) if not refused_by_validate(w, reserved)}
    return sets


PROBE_TYPES = ["u32", "StringView", "Buffer", "Ptr", "ProbeRecord", "ProbeEnum", "bool", "u64"]


def collision_key(name):
    return "".join(c.lower() for c in name if c.isalnum())


def uses_of_types(names, prefix):
    """Fields or parameters of every kind of type, then of each of `names`
    as a type."""
    return ([{"name": "%s_%s" % (prefix, t.lower()), "type": t} for t in PROBE_TYPES] +
            [{"name": "%s_%d" % (prefix, i), "type": n} for i, n in enumerate(names)])


def probe_api(names, declared):
    """An api.toml using `names` in every position; `declared` says whether
    they name records or enums."""
    api = {"types": [], "enum": []}
    api["types"].append({"name": "ProbeRecord", "fields": [{"name": "value_", "type": "u32"}]})
    api["types"].append({"name": "ProbeFields", "fields": [
        {"name": n, "type": PROBE_TYPES[i % len(PROBE_TYPES)]} for i, n in enumerate(names)]})
    # Every name as a field above fields of every kind of type and of every
    # record or enum the names declare: a member named like a type hides it
    # from the annotations below it in some languages.
    api["types"].append({"name": "ProbeFieldsThenTypes", "fields": [
        {"name": n, "type": "u32"} for n in names] + uses_of_types(names, "probe_field")})
    api["enum"].append({"name": "ProbeEnum", "repr": "u32",
                        "variants": [{"name": n, "value": str(i)} for i, n in enumerate(names)]})
    api["enum"].append({"name": "ProbeFlags", "repr": "u64", "bitflag": True,
                        "variants": [{"name": n, "value": str(1 << (i % 64))} for i, n in enumerate(names)]})
    if declared == "records":
        api["types"] += [{"name": n, "fields": [{"name": "value_", "type": "ProbeEnum"}]} for n in names]
    else:
        api["enum"] += [{"name": n, "repr": "u8", "bitflag": declared == "flags",
                         "variants": [{"name": "One", "value": "1"}]} for n in names]
    typed = [{"name": n, "type": n} for n in names]
    contracts = {}
    for key, name in (("plugin_contract", "probe.plug"), ("host_contract", "host.probe")):
        # All names as parameters, 16 to a function (LuaJIT allows 200 locals
        # a function, pyright gives up on long ones), so that a body meets
        # many of them at once.
        # Then parameters of every kind of type and of those names as types.
        functions = [{"name": "probe_params_%d" % (start // 16), "params": [
            {"name": n, "type": PROBE_TYPES[i % len(PROBE_TYPES)]}
            for i, n in enumerate(names) if start <= i < start + 16] +
            uses_of_types(names[start:start + 16], "probe_use"), "return": "StringView"}
            for start in range(0, len(names), 16)]
        # Each parameter alone, of each kind of type, with variable-size,
        # enum and record results, so that each body meets each name.
        for t, ret in (("StringView", "Buffer"), ("ProbeEnum", "ProbeEnum"), ("ProbeRecord", "ProbeRecord"),
                       ("u32", "u32")):
            functions += [{"name": "probe_%s_%d" % (t.lower(), i), "params": [{"name": n, "type": t}],
                           "return": ret} for i, n in enumerate(names)]
        functions += [{"name": "probe_types_%d" % (start // 16), "params": typed[start:start + 16], "return": names[0]}
                      for start in range(0, len(typed), 16)]
        # Function names that meet in generated identifiers (the reader
        # folds case and drops "_") go to contracts of their own.
        groups = []
        for n in names:
            key_of = collision_key(n)
            for group in groups:
                if key_of not in group:
                    group[key_of] = n
                    break
            else:
                groups.append({key_of: n})
        # At most 64 functions a contract: pyright gives up on the dispatch
        # of a contract of hundreds.
        contracts[key] = [{"name": name if start == 0 else "%s.part%d" % (name, start // 64), "version": "1.0",
                           "functions": functions[start:start + 64]} for start in range(0, len(functions), 64)]
        for i, group in enumerate(groups):
            named = [{"name": n, "params": [{"name": "probe_arg", "type": "u32"}], "return": "u32"}
                     for n in group.values()]
            # Below the functions of each contract, functions that take and
            # return every kind of type and the types the names declare.
            for start in range(0, len(named), 64):
                chunk = named[start:start + 64]
                chunk_names = [f["name"] for f in chunk]
                uses = [{"name": "probe_takes_%d" % (j // 16), "params": uses_of_types(chunk_names[j:j + 16], "probe_use"),
                         "return": chunk_names[j]} for j in range(0, len(chunk_names), 16)]
                uses += [{"name": "probe_returns_%s" % t.lower(), "params": [], "return": t} for t in PROBE_TYPES]
                contracts[key].append({"name": "%s.named%d.part%d" % (name, i, start // 64), "version": "1.0",
                                       "functions": chunk + uses})
    # Contracts whose names begin with two underscores: Python mangles such a
    # name inside a class body, and the bindings derive module-level names
    # from contract names (ids, classes) that their classes read.
    for key, name in (("plugin_contract", "__hidden"), ("host_contract", "host.__hidden")):
        contracts[key].append({"name": name, "version": "1.0", "functions": [
            {"name": "__private", "params": [{"name": "__a", "type": "ProbeRecord"}, {"name": "b", "type": "u32"}],
             "return": "ProbeEnum"},
            {"name": "__init__", "params": [{"name": "__class__", "type": "StringView"}], "return": "StringView"}]})
    api.update(contracts)
    return api


def write_probe(lang, directory):
    names = [w for w in list_path(lang).read_text(encoding="utf-8").split()]
    for declared in ("records", "enums", "flags"):
        d = Path(directory) / declared
        d.mkdir(parents=True, exist_ok=True)
        api = probe_api(names, declared)
        (d / "api.toml").write_text(toml_text(api), encoding="utf-8")
        bundle = {"bundle": {"name": "probe", "version": "1.0.0", "api": "api.toml", "loader": "native",
                             "file": {"linux": {"x86_64": "libprobe.so"}}},
                  # A plug-in per contract: a QuickJS plug-in implements one.
                  "plugin": [{"name": "probe%d" % i, "implements": [c["name"] + "@1.0"]}
                             for i, c in enumerate(api["plugin_contract"])],
                  "dependency": [{"kind": "contract", "contract": "probe.plug", "min_version": "1.0"}]}
        (d / "bundle.toml").write_text(toml_text(bundle), encoding="utf-8")


MACRO_TABLE = ROOT / "src" / "generators" / "cpp" / "cpp_header_macros.cpp"


def write_macro_table(names):
    """The C++ generator's table of header macros, rewritten to hold `names`."""
    text = MACRO_TABLE.read_text(encoding="utf-8")
    head, rest = text.split("header_macros[] = {\n", 1)
    _, tail = rest.split("\n};\n", 1)
    body = "".join('    "%s",\n' % w for w in sorted(names))
    MACRO_TABLE.write_text(head + "header_macros[] = {\n" + body.rstrip("\n") + "\n};\n" + tail, encoding="utf-8")


def list_path(lang):
    return LISTS / FILE_NAMES.get(lang, lang + ".txt")


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--quillmarc", default=str(ROOT / "build" / "quillmarc"), help="the tool to run")
    ap.add_argument("--update", action="store_true", help="rewrite the lists instead of checking them")
    ap.add_argument("-j", "--jobs", type=int, default=2, help="generations run at once (default 2)")
    ap.add_argument("--probe", nargs=2, metavar=("LANG", "DIR"), help="write the probe schemas of LANG into DIR")
    args = ap.parse_args(argv)
    if args.probe:
        if args.probe[0] not in LANGS:
            ap.error("unknown language %s" % args.probe[0])
        write_probe(*args.probe)
        return 0
    if not os.access(args.quillmarc, os.X_OK):
        print("error: quillmarc not found: %s" % args.quillmarc, file=sys.stderr)
        return 2
    try:
        sets = derive(os.path.abspath(args.quillmarc), max(1, args.jobs))
    except RuntimeError as e:
        print("error: %s" % e, file=sys.stderr)
        return 1
    stale = False
    for lang in LANGS + [NAMESPACES, CPP_MACROS] + [g + GLOBALS_SUFFIX for g in GLOBAL_LANGS]:
        text = "".join(w + "\n" for w in sorted(sets[lang]))
        path = list_path(lang)
        if args.update:
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text, encoding="utf-8")
            if lang == CPP_MACROS:
                write_macro_table(sets[lang])
            continue
        old = path.read_text(encoding="utf-8") if path.is_file() else ""
        if old != text:
            stale = True
            before = set(old.split())
            print("%s: %s is stale" % (lang, path.relative_to(ROOT)))
            for w in sorted(sets[lang] - before):
                print("  new in the generated code: %s" % w)
            for w in sorted(before - sets[lang]):
                print("  no longer generated: %s" % w)
    if stale:
        print("after an intended change: python3 scripts/derived-names.py --update "
              "(and cover new names in the generator's table of fixed names, or of header macros)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
