#!/usr/bin/env python3
"""Checks a language's runtime stand-ins against tests/abi/quillmar_abi.h.

    check_stand_ins.py LANG...     LANG: c, cpp, python, csharp, lua, rust, ts

Every record of the header must be declared by the stand-in with exactly the
header's members, in the header's order, named as the language spells them
(C#: PascalCase, so `cap` is `Cap`), and laid out as gcc lays out the header
(sizes, alignments, offsets). A stand-in with a member the header lacks, a
member under another name, or a function pointer of another arity fails, so
that generated code that compiles against the stand-ins names only what the
runtime's ABI declares. Enum values are compared as well.

How each language is asked:
  c       gcc compiles the header itself and reports its layout (the reference)
  cpp     g++ compiles static assertions over tests/compile/cpp/stubs: layout,
          each member's exact type (function pointers included), and the
          member count (a structured binding with one name per member)
  python  the ctypes records of tests/compile/python/stubs: _fields_ names,
          ctypes sizes and offsets, the arity of each CFUNCTYPE member
  csharp  the struct declarations of tests/compile/csharp/stubs/Abi.cs,
          read as text and laid out by the rules of LayoutKind.Sequential
          (and FieldOffset for the union)
  lua     LuaJIT reports ffi.sizeof/alignof/offsetof after loading the
          stand-in ABI module of tests/compile/lua/stubs
  rust    cargo checks compile-time assertions over the stub crate
          tests/compile/rust/stubs/quillmar_abi: size_of, align_of,
          offset_of!, an exhaustive pattern per record, and the exact type of
          every function pointer member
  ts      Deno imports the SDK stand-in of the Deno host side over the C
          runtime, tests/abi/ts/quillmar.ts, and prints its record table
          (ABI_RECORDS: size, alignment, each member's offset, a function
          pointer's number of parameters), by which it reads and writes the
          records, and its enum table (ABI_ENUMS)

Exit status: 0 when all hold, 1 with one line per difference, 77 when a
requested language's toolchain is absent (so CTest reports a skip).
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
from dataclasses import dataclass, field

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HEADER = os.path.join(ROOT, "tests", "abi", "quillmar_abi.h")
COMPILE = os.path.join(ROOT, "tests", "compile")


@dataclass
class Member:
    name: str
    decl: str                 # the member's declaration as the header writes it
    ctype: str                # the data type, or the return type of a function pointer
    params: list = field(default_factory=list)  # parameter types of a function pointer
    is_fn: bool = False


@dataclass
class Record:
    name: str
    kind: str                 # "struct" or "union"
    members: list


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def parse_param_type(param):
    param = param.strip()
    m = re.match(r"^(.*?)(\w+)$", param)
    if not m or not m.group(1).strip():
        raise SystemExit(f"header: cannot read parameter `{param}`")
    return m.group(1).strip()


def parse_member(line):
    fn = re.match(r"^(.*?)\(\*(\w+)\)\((.*)\)$", line)
    if fn:
        params = [parse_param_type(p) for p in fn.group(3).split(",") if p.strip()]
        return Member(fn.group(2), line, fn.group(1).strip(), params, True)
    plain = re.match(r"^(.*?)(\w+)$", line)
    if not plain:
        raise SystemExit(f"header: cannot read member `{line}`")
    return Member(plain.group(2), line, plain.group(1).strip())


def parse_header(path=HEADER):
    with open(path, encoding="utf-8") as f:
        text = strip_comments(f.read())
    records = []
    for m in re.finditer(r"(?:typedef\s+)?(struct|union)\s+(\w+)\s*\{(.*?)\}\s*\w*\s*;", text, re.S):
        members = [parse_member(" ".join(line.split())) for line in m.group(3).split(";") if line.strip()]
        records.append(Record(m.group(2), m.group(1), members))
    enums = {}
    for m in re.finditer(r"typedef\s+enum\s+(\w+)\s*\{(.*?)\}\s*\w+\s*;", text, re.S):
        values = []
        for item in m.group(2).split(","):
            name, value = (part.strip() for part in item.split("="))
            values.append((name[len(m.group(1)) + 1:], int(value)))
        enums[m.group(1)] = values
    fn_types = [(m.group(2), m.group(0)) for m in re.finditer(r"typedef\s+([^;{}]*?)\(\*(\w+)\)\(([^;]*)\)\s*;", text)]
    declared = {r.name for r in records}
    opaque = [n for n in re.findall(r"typedef\s+struct\s+(\w+)\s+\1\s*;", text) if n not in declared]
    return records, enums, opaque, fn_types


# Records the header declares without members (the runtime's own): a
# stand-in may name them.
OPAQUE = set()


class Report:
    def __init__(self):
        self.problems = []

    def add(self, lang, text):
        self.problems.append(f"{lang}: {text}")


def run(cmd, cwd=None, env=None):
    return subprocess.run(cmd, cwd=cwd, env=env, capture_output=True, text=True)


def c_layout(records, enums, work):
    """The reference: gcc's sizes, alignments and offsets of the header."""
    lines = ['#include <stdio.h>', f'#include "{HEADER}"', "int main(void) {"]
    for r in records:
        lines.append(f'    printf("R {r.name} %zu %zu\\n", sizeof({r.kind} {r.name}), _Alignof({r.kind} {r.name}));')
        for m in r.members:
            lines.append(f'    printf("M {r.name} {m.name} %zu %zu\\n", offsetof({r.kind} {r.name}, {m.name}), '
                         f'sizeof((({r.kind} {r.name}*)0)->{m.name}));')
    for name, values in enums.items():
        lines.append(f'    printf("E {name} %zu\\n", sizeof({name}));')
    lines += ["    return 0;", "}"]
    src = os.path.join(work, "layout.c")
    exe = os.path.join(work, "layout")
    with open(src, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    built = run(["gcc", "-std=c11", "-Wall", "-Wextra", "-Wpedantic", "-Werror", src, "-o", exe])
    if built.returncode != 0:
        raise SystemExit("the header does not compile as C11:\n" + built.stderr)
    layout = {"records": {}, "enums": {}}
    for line in run([exe]).stdout.splitlines():
        parts = line.split()
        if parts[0] == "R":
            layout["records"][parts[1]] = {"size": int(parts[2]), "align": int(parts[3]), "members": {}}
        elif parts[0] == "M":
            layout["records"][parts[1]]["members"][parts[2]] = (int(parts[3]), int(parts[4]))
        else:
            layout["enums"][parts[1]] = int(parts[2])
    return layout


def pascal(name):
    return "".join(part[:1].upper() + part[1:] for part in name.split("_"))


# ---------------------------------------------------------------- C++

def check_cpp(records, enums, layout, work, report, fn_types=()):
    """Static assertions over the C++ stand-in header, compiled by g++."""
    out = ["#include <cstddef>", "#include <cstdint>", "#include <type_traits>",
           "#include <quillmar/abi.hpp>", ""]
    # The header's members re-declared in records of other names: their types
    # resolve to the stand-in's records, so decltype compares member types.
    for r in records:
        out.append(f"{r.kind} Expect_{r.name} {{")
        out += [f"    {m.decl};" for m in r.members]
        out.append("};")
    for r in records:
        lay = layout["records"][r.name]
        out.append(f'static_assert(sizeof({r.name}) == {lay["size"]}, "size of {r.name}");')
        out.append(f'static_assert(alignof({r.name}) == {lay["align"]}, "alignment of {r.name}");')
        for m in r.members:
            off = lay["members"][m.name][0]
            out.append(f'static_assert(offsetof({r.name}, {m.name}) == {off}, "offset of {r.name}::{m.name}");')
            out.append(f"static_assert(std::is_same_v<decltype({r.name}::{m.name}), "
                       f'decltype(Expect_{r.name}::{m.name})>, "type of {r.name}::{m.name}");')
        if r.kind == "struct":
            names = ", ".join(f"m{i}" for i in range(len(r.members)))
            out.append(f"[[maybe_unused]] static void members_of_{r.name}({r.name}& v) {{")
            out.append(f"    [[maybe_unused]] auto& [{names}] = v;  // exactly the header's members")
            out.append("}")
    # The header's function pointer types under the names the C++ bindings use.
    for name, decl in fn_types:
        out.append("namespace expect { " + decl.replace(f"(*{name})", f"(*Expect_{name})") + " }")
        out.append(f'static_assert(std::is_same_v<{name}, expect::Expect_{name}>, "type {name}");')
    for name, values in enums.items():
        out.append(f'static_assert(sizeof({name}) == {layout["enums"][name]}, "size of {name}");')
        for enumerator, value in values:
            out.append(f"static_assert(static_cast<uint32_t>({name}::{enumerator}) == {value}u, "
                       f'"{name}::{enumerator}");')
    src = os.path.join(work, "cpp_check.cpp")
    with open(src, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")
    stubs = os.path.join(COMPILE, "cpp", "stubs")
    built = run(["g++", "-std=c++23", "-Wall", "-Wextra", "-Wpedantic", "-Werror", "-fsyntax-only",
                 "-I", stubs, src])
    if built.returncode != 0:
        for line in built.stderr.splitlines():
            if "error" in line:
                report.add("cpp", line.split("error: ", 1)[-1])


# ---------------------------------------------------------------- Python

# The runtime function of quillmar_abi that the Python bindings name.
PYTHON_FUNCTIONS = {"to_str"}


def check_python(records, enums, layout, work, report):
    """The ctypes records of the Python stand-in module, asked in a child
    process so that the stand-in is imported fresh."""
    probe = r'''
import ctypes, enum, json, sys
sys.path.insert(0, sys.argv[1])
import quillmar_abi
names = json.loads(sys.argv[2])
found = {}
for rec in names["records"]:
    cls = getattr(quillmar_abi, rec, None)
    if not (isinstance(cls, type) and issubclass(cls, (ctypes.Structure, ctypes.Union))):
        found[rec] = None
        continue
    fields = []
    for entry in cls._fields_:
        ftype = entry[1]
        arity = len(ftype._argtypes_) if hasattr(ftype, "_argtypes_") else None
        desc = getattr(cls, entry[0])
        fields.append([entry[0], desc.offset, desc.size, arity])
    found[rec] = {"union": issubclass(cls, ctypes.Union), "size": ctypes.sizeof(cls),
                  "align": ctypes.alignment(cls), "fields": fields}
public = sorted(n for n, v in vars(quillmar_abi).items()
                if not n.startswith("_") and not isinstance(v, type(ctypes)))
enums = {}
for name in names["enums"]:
    cls = getattr(quillmar_abi, name, None)
    enums[name] = [[m.name, int(m.value)] for m in cls] if isinstance(cls, enum.EnumMeta) else None
print(json.dumps({"records": found, "enums": enums, "public": public}))
'''
    stubs = os.path.join(COMPILE, "python", "stubs")
    asked = json.dumps({"records": [r.name for r in records], "enums": list(enums)})
    got = run([sys.executable, "-c", probe, stubs, asked])
    if got.returncode != 0:
        report.add("python", "the stand-in module does not import: " + got.stderr.strip().splitlines()[-1])
        return
    data = json.loads(got.stdout)
    for r in records:
        cls = data["records"][r.name]
        if cls is None:
            report.add("python", f"{r.name} is not a ctypes record")
            continue
        lay = layout["records"][r.name]
        if cls["union"] != (r.kind == "union"):
            report.add("python", f"{r.name} must be a ctypes.{'Union' if r.kind == 'union' else 'Structure'}")
        want = [m.name for m in r.members]
        have = [f[0] for f in cls["fields"]]
        if have != want:
            report.add("python", f"{r.name} fields {have}, header {want}")
            continue
        if cls["size"] != lay["size"] or cls["align"] != lay["align"]:
            report.add("python", f"{r.name} size/alignment {cls['size']}/{cls['align']}, "
                                 f"header {lay['size']}/{lay['align']}")
        for m, (name, offset, size, arity) in zip(r.members, cls["fields"]):
            if (offset, size) != tuple(lay["members"][m.name]):
                report.add("python", f"{r.name}.{name} at {offset} size {size}, header "
                                     f"{lay['members'][m.name][0]} size {lay['members'][m.name][1]}")
            if m.is_fn and arity != len(m.params):
                report.add("python", f"{r.name}.{name} is not a C function pointer of "
                                     f"{len(m.params)} parameters")
    for name, values in enums.items():
        if data["enums"][name] != [list(v) for v in values]:
            report.add("python", f"enum {name} {data['enums'][name]}, header {values}")
    allowed = {r.name for r in records} | set(enums) | PYTHON_FUNCTIONS
    for name in data["public"]:
        if name not in allowed:
            report.add("python", f"{name} is neither a record of the header nor a runtime function the bindings name")


# ---------------------------------------------------------------- C#

# Helpers of Quillmar.Abi that the C# bindings name, with their methods.
CS_HELPERS = {"LogLevel": set(), "StringViewHelper": {"ToString", "StaticMessage"}}
CS_SIZES = {"IntPtr": 8, "UIntPtr": 8, "nint": 8, "nuint": 8, "ulong": 8, "long": 8, "double": 8,
            "uint": 4, "int": 4, "float": 4, "ushort": 2, "short": 2, "byte": 1, "sbyte": 1, "bool": 1}


def check_csharp(records, enums, layout, work, report):
    """The C# stand-in's structs, read from Abi.cs and laid out as the CLR
    lays out an unmanaged sequential struct (an explicit one by FieldOffset)."""
    path = os.path.join(COMPILE, "csharp", "stubs", "Abi.cs")
    with open(path, encoding="utf-8") as f:
        text = strip_comments(f.read())
    structs = {}
    for m in re.finditer(r"\[StructLayout\(LayoutKind\.(\w+)\)\]\s*public\s+(?:unsafe\s+)?struct\s+(\w+)\s*\{(.*?)\n\}",
                         text, re.S):
        fields = []
        for fm in re.finditer(r"(?:\[FieldOffset\((\d+)\)\]\s*)?public\s+([\w.*<>\[\], ]+?)\s+(\w+)\s*;", m.group(3)):
            fields.append((fm.group(3), fm.group(2).strip(), int(fm.group(1)) if fm.group(1) else None))
        structs[m.group(2)] = (m.group(1), fields)
    cs_enums = {}
    for m in re.finditer(r"public\s+enum\s+(\w+)\s*:\s*(\w+)\s*\{(.*?)\}", text, re.S):
        values = []
        for item in m.group(3).split(","):
            if item.strip():
                name, value = (part.strip() for part in item.split("="))
                values.append((name, int(value, 0)))
        cs_enums[m.group(1)] = (m.group(2), values)

    def size_align(type_name, seen=()):
        if type_name.endswith("*") or type_name.startswith("delegate*"):
            return 8, 8
        if type_name in CS_SIZES:
            return CS_SIZES[type_name], CS_SIZES[type_name]
        if type_name in cs_enums:
            s = CS_SIZES[cs_enums[type_name][0]]
            return s, s
        if type_name in structs and type_name not in seen:
            lay = layout_of(type_name, seen + (type_name,))
            return lay[0], lay[1]
        raise KeyError(type_name)

    def layout_of(name, seen=()):
        kind, fields = structs[name]
        offset, align, offsets = 0, 1, []
        for fname, ftype, explicit in fields:
            s, a = size_align(ftype, seen)
            if kind == "Explicit":
                here = explicit if explicit is not None else 0
            else:
                here = (offset + a - 1) // a * a
            offsets.append((fname, here, s))
            offset = max(offset, here + s)
            align = max(align, a)
        return (offset + align - 1) // align * align, align, offsets

    for r in records:
        if r.name not in structs:
            report.add("csharp", f"{r.name} is not a [StructLayout] struct in Abi.cs")
            continue
        kind, fields = structs[r.name]
        if r.kind == "union" and kind != "Explicit":
            report.add("csharp", f"{r.name} is a C union: LayoutKind.Explicit with every member at FieldOffset(0)")
        want = [pascal(m.name) for m in r.members]
        have = [f[0] for f in fields]
        if have != want:
            report.add("csharp", f"{r.name} fields {have}, header {want}")
            continue
        try:
            size, align, offsets = layout_of(r.name)
        except KeyError as e:
            report.add("csharp", f"{r.name} uses a type this check cannot lay out: {e}")
            continue
        lay = layout["records"][r.name]
        if (size, align) != (lay["size"], lay["align"]):
            report.add("csharp", f"{r.name} size/alignment {size}/{align}, header {lay['size']}/{lay['align']}")
        for m, (fname, offset, s) in zip(r.members, offsets):
            if (offset, s) != tuple(lay["members"][m.name]):
                report.add("csharp", f"{r.name}.{fname} at {offset} size {s}, header "
                                     f"{lay['members'][m.name][0]} size {lay['members'][m.name][1]}")
    allowed = {r.name for r in records} | set(enums) | OPAQUE | set(CS_HELPERS)
    for m in re.finditer(r"public\s+(?:static\s+|sealed\s+|readonly\s+|unsafe\s+)*(?:struct|enum|class)\s+(\w+)", text):
        if m.group(1) not in allowed:
            report.add("csharp", f"{m.group(1)} is neither a record of the header nor a helper the bindings name")
    for cls, methods in CS_HELPERS.items():
        body = re.search(r"public\s+static\s+class\s+" + cls + r"\s*\{(.*?)\n\}", text, re.S)
        for m in re.finditer(r"public\s+static\s+[\w.<>\[\]?]+\s+(\w+)\s*\(", body.group(1) if body else ""):
            if m.group(1) not in methods:
                report.add("csharp", f"{cls}.{m.group(1)} is not a helper the bindings name")
    for name, values in enums.items():
        if name not in cs_enums:
            report.add("csharp", f"enum {name} missing")
        elif cs_enums[name][1] != values or CS_SIZES[cs_enums[name][0]] != layout["enums"][name]:
            report.add("csharp", f"enum {name} {cs_enums[name]}, header {values}")


# ---------------------------------------------------------------- Lua

def check_lua(records, enums, layout, work, report):
    """LuaJIT's own layout of the records after the stand-in ABI module ran."""
    if shutil.which("luajit") is None:
        return "luajit not found"
    asked = [(r.name, [m.name for m in r.members]) for r in records]
    lines = ['package.path = arg[1] .. "/?.lua;" .. package.path',
             'local ffi = require("ffi")', 'require("quillmar_abi")']
    for name, members in asked:
        lines.append(f'print("R {name} " .. ffi.sizeof("{name}") .. " " .. ffi.alignof("{name}"))')
        for member in members:
            lines.append(f'do local off = ffi.offsetof("{name}", "{member}")'
                         f' print("M {name} {member} " .. tostring(off)) end')
    for name, values in enums.items():
        lines.append(f'print("E {name} " .. ffi.sizeof("{name}"))')
        for enumerator, value in values:
            lines.append(f'print("V {name} {enumerator} " .. tonumber(ffi.new("{name}", "{name}_{enumerator}")))')
    script = os.path.join(work, "lua_check.lua")
    with open(script, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    got = run(["luajit", script, os.path.join(COMPILE, "lua", "stubs")])
    if got.returncode != 0:
        report.add("lua", "the stand-in does not declare the header's records: " +
                   (got.stderr.strip().splitlines() or ["?"])[-1])
        return None
    for line in got.stdout.splitlines():
        parts = line.split()
        if parts[0] == "R":
            lay = layout["records"][parts[1]]
            if (int(parts[2]), int(parts[3])) != (lay["size"], lay["align"]):
                report.add("lua", f"{parts[1]} size/alignment {parts[2]}/{parts[3]}, header {lay['size']}/{lay['align']}")
        elif parts[0] == "M":
            want = layout["records"][parts[1]]["members"][parts[2]][0]
            if parts[3] == "nil" or int(parts[3]) != want:
                report.add("lua", f"{parts[1]}.{parts[2]} at {parts[3]}, header {want}")
        elif parts[0] == "E":
            if int(parts[2]) != layout["enums"][parts[1]]:
                report.add("lua", f"enum {parts[1]} size {parts[2]}")
        elif parts[0] == "V":
            if int(parts[3]) != dict(enums[parts[1]])[parts[2]]:
                report.add("lua", f"{parts[1]}_{parts[2]} = {parts[3]}")
    return None


# ---------------------------------------------------------------- Rust

RUST_SCALARS = {"uint8_t": "u8", "uint16_t": "u16", "uint32_t": "u32", "uint64_t": "u64", "size_t": "usize",
                "bool": "bool", "void": "()"}


def rust_type(ctype):
    """A C type of a function pointer signature as the Rust stub spells it:
    `void*` parameters are `*const ()`/`*mut ()` as in the Rust bindings."""
    t = ctype.replace("struct ", "").strip()
    if t.endswith("*"):
        inner = t[:-1].strip()
        const = inner.startswith("const ")
        if const:
            inner = inner[len("const "):].strip()
        return ("*const " if const else "*mut ") + rust_type(inner)
    return RUST_SCALARS.get(t, t)


# What the Rust bindings name of quillmar_abi beyond the records: the
# identifier types it re-exports, and these functions and methods.
RUST_TYPES = {"GuestContractId", "HostContractId"}
RUST_FUNCTIONS = {"null", "as_str", "as_slice", "string_view_null", "string_view_from_static", "from_u32", "ok",
                  "panic_caught", "abi_error_ok", "new", "reset"}


def check_rust(records, enums, layout, work, report):
    cargo = shutil.which("cargo") or os.path.join(os.environ.get("CARGO_HOME", os.path.expanduser("~/.cargo")),
                                                   "bin", "cargo")
    if not os.path.exists(cargo):
        return "cargo not found"
    crate = os.path.join(work, "rust_check")
    os.makedirs(os.path.join(crate, "src"), exist_ok=True)
    stub = os.path.join(COMPILE, "rust", "stubs", "quillmar_abi")
    with open(os.path.join(crate, "Cargo.toml"), "w", encoding="utf-8") as f:
        f.write('[package]\nname = "abi_check"\nversion = "0.0.0"\nedition = "2021"\npublish = false\n\n'
                f'[dependencies]\nquillmar_abi = {{ path = "{stub}" }}\n\n[workspace]\n')
    out = ["#![allow(dead_code, non_snake_case, unused_variables)]", "use quillmar_abi::*;",
           "use core::mem::{align_of, offset_of, size_of};", ""]
    for r in records:
        lay = layout["records"][r.name]
        out.append(f'const _: () = assert!(size_of::<{r.name}>() == {lay["size"]}, "size of {r.name}");')
        out.append(f'const _: () = assert!(align_of::<{r.name}>() == {lay["align"]}, "alignment of {r.name}");')
        for m in r.members:
            off = lay["members"][m.name][0]
            out.append(f'const _: () = assert!(offset_of!({r.name}, {m.name}) == {off}, '
                       f'"offset of {r.name}::{m.name}");')
        fns = [m for m in r.members if m.is_fn]
        if r.kind == "struct":
            pattern = ", ".join(f"{m.name}: _" for m in r.members)
            out.append(f"fn members_of_{r.name}(v: &{r.name}) {{")
            out.append(f"    let {r.name} {{ {pattern} }} = v;  // exactly the header's members")
            for m in fns:
                params = ", ".join(rust_type(p) for p in m.params)
                ret = "" if m.ctype == "void" else f" -> {rust_type(m.ctype)}"
                out.append(f'    let _: unsafe extern "C" fn({params}){ret} = v.{m.name};')
            out.append("}")
    for name, values in enums.items():
        for enumerator, value in values:
            out.append(f'const _: () = assert!({name}::{enumerator} as u32 == {value}, "{name}::{enumerator}");')
        out.append(f'const _: () = assert!(size_of::<{name}>() == {layout["enums"][name]}, "size of {name}");')
    with open(os.path.join(stub, "src", "lib.rs"), encoding="utf-8") as f:
        stub_text = strip_comments(f.read())
    allowed_types = {r.name for r in records} | set(enums) | OPAQUE | RUST_TYPES
    for m in re.finditer(r"\bpub\s+(?:struct|enum|union|type|trait)\s+(\w+)", stub_text):
        if m.group(1) not in allowed_types:
            report.add("rust", f"{m.group(1)} is neither a record of the header nor an item the bindings name")
    for m in re.finditer(r"\bpub\s+(?:const\s+)?(?:unsafe\s+)?fn\s+(\w+)", stub_text):
        if m.group(1) not in RUST_FUNCTIONS:
            report.add("rust", f"{m.group(1)} is not a runtime function the bindings name")
    with open(os.path.join(crate, "src", "lib.rs"), "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")
    env = dict(os.environ, CARGO_TARGET_DIR=os.path.join(work, "rust_target"))
    env["PATH"] = os.path.dirname(cargo) + os.pathsep + env.get("PATH", "")
    got = run([cargo, "check", "--offline", "--quiet", "--manifest-path", os.path.join(crate, "Cargo.toml")], env=env)
    if got.returncode != 0:
        for line in got.stderr.splitlines():
            if line.startswith("error") and "could not compile" not in line and "aborting" not in line:
                report.add("rust", line.split(": ", 1)[-1])
        lines = [line for line in got.stderr.splitlines() if "evaluation of constant value failed" in line
                 or "the evaluated program panicked" in line]
        for line in lines:
            report.add("rust", line.strip())
    return None


# ---------------------------------------------------------------- TypeScript

def check_ts(records, enums, layout, work, report):
    """The record and enum tables of the Deno SDK stand-in, as Deno reads them."""
    deno = os.path.join(ROOT, "node_modules", ".bin", "deno")
    if not os.path.exists(deno):
        return "deno not found (scripts/install-deps.sh runs npm ci)"
    module = "file://" + os.path.join(ROOT, "tests", "abi", "ts", "quillmar.ts")
    probe = (f"import {{ ABI_ENUMS, ABI_RECORDS }} from {json.dumps(module)};\n"
             "console.log(JSON.stringify({ records: ABI_RECORDS, enums: ABI_ENUMS }));\n")
    env = dict(os.environ, DENO_DIR=os.path.join(work, "deno"), DENO_NO_UPDATE_CHECK="1", NO_COLOR="1")
    got = run([deno, "eval", "--quiet", "--no-remote", "--no-config", "--allow-ffi", probe], env=env)
    if got.returncode != 0:
        report.add("ts", "the SDK stand-in does not load: " + (got.stderr.strip().splitlines() or ["?"])[-1])
        return None
    data = json.loads(got.stdout)
    for name in data["records"]:
        if name not in layout["records"]:
            report.add("ts", f"{name} is not a record of the header")
    for r in records:
        rec = data["records"].get(r.name)
        if rec is None:
            report.add("ts", f"{r.name} is missing")
            continue
        lay = layout["records"][r.name]
        if bool(rec.get("union")) != (r.kind == "union"):
            report.add("ts", f"{r.name} must {'' if r.kind == 'union' else 'not '}be marked a union")
        if (rec["size"], rec["align"]) != (lay["size"], lay["align"]):
            report.add("ts", f"{r.name} size/alignment {rec['size']}/{rec['align']}, header {lay['size']}/{lay['align']}")
        have = [m[0] for m in rec["members"]]
        want = [m.name for m in r.members]
        if have != want:
            report.add("ts", f"{r.name} members {have}, header {want}")
            continue
        for m, entry in zip(r.members, rec["members"]):
            if entry[1] != lay["members"][m.name][0]:
                report.add("ts", f"{r.name}.{m.name} at {entry[1]}, header {lay['members'][m.name][0]}")
            arity = entry[2] if len(entry) > 2 else None
            if arity != (len(m.params) if m.is_fn else None):
                report.add("ts", f"{r.name}.{m.name}: parameters {arity}, header "
                                 f"{len(m.params) if m.is_fn else 'none (not a function pointer)'}")
    for name, values in enums.items():
        if data["enums"].get(name) != [list(v) for v in values]:
            report.add("ts", f"enum {name} {data['enums'].get(name)}, header {values}")
    for name in data["enums"]:
        if name not in enums:
            report.add("ts", f"enum {name} is not an enum of the header")
    return None


def main(argv):
    langs = argv[1:] or ["c", "cpp", "python", "csharp", "lua", "rust", "ts"]
    checks = {"c": None, "cpp": check_cpp, "python": check_python, "csharp": check_csharp,
              "lua": check_lua, "rust": check_rust, "ts": check_ts}
    unknown = [lang for lang in langs if lang not in checks]
    if unknown:
        print(f"usage: check_stand_ins.py [{'|'.join(checks)}]...; unknown: {' '.join(unknown)}", file=sys.stderr)
        return 2
    records, enums, opaque, fn_types = parse_header()
    OPAQUE.update(opaque)
    report = Report()
    skipped = []
    with tempfile.TemporaryDirectory(prefix="quillmar-abi-") as work:
        layout = c_layout(records, enums, work)
        for lang in langs:
            if checks[lang] is not None:
                extra = {"fn_types": fn_types} if lang == "cpp" else {}
                why = checks[lang](records, enums, layout, work, report, **extra)
                if why:
                    skipped.append(f"{lang}: {why}")
    for problem in report.problems:
        print(problem)
    if report.problems:
        return 1
    if skipped:
        print("skip: " + "; ".join(skipped), file=sys.stderr)
        return 77
    print(f"OK: {', '.join(langs)} agree with {os.path.relpath(HEADER, ROOT)}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
