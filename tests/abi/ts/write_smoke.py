#!/usr/bin/env python3
"""Writes the Deno host of the smoke round trip for one schema from its
generated TypeScript host files:

    write_smoke.py HOST_DIR API_TOML OUT.ts

HOST_DIR holds the generated host side (callers.ts, types.ts, and with host
contracts contracts.ts and interface_factories.ts). The classes, methods,
interfaces and factories are read from those files, whose layout is fixed,
and every name is taken as the generator wrote it. A TypeScript type does not
tell an enum from a number, so the schema types of each position come from
the api.toml (through tests/abi/csharp_smoke/schema_table.py, resolved as the
reader resolves them: `ptr` is the pointer beside an enum `ptr`) and each
enum's first value from types.ts.

OUT.ts implements every host contract (function k checks argument j against
make(j) and returns make(k), the values of tests/compile/cpp/smoke/smoke.hpp),
registers it with the C runtime stand-in through its generated factory, loads
the plug-in library, makes a caller for every registration and calls every
function, natively and then through the stand-in's virtual machine, each
pass followed by the plug-in's own calls (its export
quillmar_smoke_guest_calls), then destroys the callers and unloads. It runs
beside smoke.ts and the SDK stand-in quillmar.ts (mapped as 'quillmar'):

    deno run --allow-ffi --allow-read=KINDS OUT.ts LIBQRT.so PLUGIN.so KINDS
"""

import json
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "csharp_smoke"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from schema_table import table  # noqa: E402
from schema_types import load_api, read_lines as read, split_params  # noqa: E402

HEX_CONST = re.compile(r"^export const (\S+) = (0x[0-9a-fA-F]+)n;$")
CALLER_CLASS = re.compile(r"^export class (\S+) \{$")
FIND = re.compile(r"^        const handle = rt\.findGuestContract\((\S+), minMajor\);$")
METHOD = re.compile(r"^    (\S+)\((.*)\): (.*) \{$")
DISPATCH = re.compile(r"this\.#view\.dispatch\((\d+), ")
INTERFACE = re.compile(r"^export interface (\S+) \{$")
MEMBER = re.compile(r"^    (\S+)\((.*)\): (.*);$")
ID = re.compile(r"\(id=0x([0-9a-f]{16})\)")
FACTORY = re.compile(r"^export function (\S+)\(_?rt: Runtime, factory: \(\) => contracts\.(\S+)\) \{$")
TYPE_ALIAS = re.compile(r"^export type (\S+) = (.*);$")
FIELD = re.compile(r"^    readonly (\S+): (.*);$")
ENUM_DOC = re.compile(r"^/\*\* (@bitflag )?Enum (.+) \*/$")
VARIANT = re.compile(r"^    \S+: (.+),$")


def split_top(text, sep):
    """TEXT split at each SEP outside braces, brackets and parentheses."""
    return split_params(text, sep, "{[(<", "}])>")


def params(text):
    """[(name, TypeScript type)] of a parameter list "a: T, b: U"."""
    return [tuple(p.split(": ", 1)) for p in split_top(text, ",")]


def zero(ts_type):
    """A field's value as constructed: zero or empty."""
    t = ts_type.strip()
    if t.startswith("{"):
        fields = [f.split(": ", 1) for f in split_top(t[1:-1], ";")]
        return "{ %s }" % ", ".join("%s: %s" % (name, zero(ft)) for name, ft in fields) if fields else "{}"
    return {"number": "0", "bigint": "0n", "boolean": "false", "string": '""',
            "Uint8Array": "new Uint8Array(0)"}[t]


def enum_firsts(types_ts, api):
    """{schema enum name: (bit set, TypeScript text of make(k))}: a bit set's
    value is k + 1, a plain enum's its first variant, 0 without variants."""
    bitflags = {name: bool(e["bitflag"]) for name, e in api.enums.items()}
    lines = read(types_ts)
    out = {}
    for i, line in enumerate(lines):
        m = ENUM_DOC.match(line)
        if not m:
            continue
        first = VARIANT.match(lines[i + 2]) if i + 2 < len(lines) else None
        out[m.group(2)] = (bitflags.get(m.group(2), m.group(1) is not None), first.group(1) if first else None)
    return out


def named_types(types_ts):
    """The records and enums that host/types.ts declares, by the name that
    the callers write after `types.`: {name: [(field, type)]} of the records
    (field types as types.ts writes them, declared types by bare name) and
    {name: "number" or "bigint"} of the enums, by the values of their type."""
    lines = read(types_ts)
    records, enums = {}, {}
    current = None
    for i, line in enumerate(lines):
        if ENUM_DOC.match(line):
            for follow in lines[i + 1:]:
                m = TYPE_ALIAS.match(follow)
                if m:
                    body = "\n".join(lines[i:lines.index(follow, i)])
                    bigint = m.group(2) == "bigint" or re.search(r"\d+n,$|BigInt\(", body, re.M) is not None
                    enums[m.group(1)] = "bigint" if bigint else "number"
                    break
            continue
        m = INTERFACE.match(line)
        if m:
            current = records.setdefault(m.group(1), [])
            continue
        if current is not None:
            m = FIELD.match(line)
            if m:
                current.append((m.group(1), m.group(2)))
            elif line == "}":
                current = None
    return records, enums


def record(fields, schema_type, api, enums, types):
    """A record's smoke value: as constructed but for its enums, each set (at
    any depth) as argument 0 of its type would be, since a plain enum whose
    variants are all nonzero has no value for zero, which a Rust side
    refuses. The generated type lists the fields in the schema's order."""
    schema_fields = api.records[schema_type[len("record:"):]]
    if len(fields) != len(schema_fields):
        sys.exit("write_smoke.py: %s has %d fields, the generated record %d"
                 % (schema_type, len(schema_fields), len(fields)))
    values = []
    for (name, ft), (_, stext) in zip(fields, schema_fields):
        stype = api.resolve(stext)
        values.append(make(ft, stype, 0, enums, api, types) if stype.startswith(("record:", "enum:")) else zero(ft))
    return "{ %s }" % ", ".join("%s: %s" % (name, v) for (name, _), v in zip(fields, values)) if fields else "{}"


def make(ts_type, schema_type, k, enums, api, types):
    """The TypeScript text of make(k) of one position; TYPES is named_types."""
    t = ts_type.strip()
    name = t[len("types."):] if t.startswith("types.") else t
    records, enum_types = types
    if name in records and schema_type.startswith("record:"):
        return record(records[name], schema_type, api, enums, types)
    if name in enum_types:
        return "(%s as types.%s)" % (make(enum_types[name], schema_type, k, enums, api, types), name)
    if t == "boolean":
        return "true" if k % 2 == 0 else "false"
    if t == "string":
        return json.dumps("smoke")
    if t == "Uint8Array":
        return "new Uint8Array([1, 2, 3])"
    if t in ("number", "bigint"):
        # A u64 enum with a value beyond a number's exact range is a bigint.
        suffix = "n" if t == "bigint" else ""
        if schema_type.startswith("enum:") and schema_type[len("enum:"):] in enums:
            bits, first = enums[schema_type[len("enum:"):]]
            if not bits:
                return first if first is not None else "0" + suffix
        return "%d%s" % (k + 1, suffix)
    sys.exit("write_smoke.py: no smoke value for the TypeScript type %r" % ts_type)


def caller_classes(lines):
    """[(class, contract id, [(function id, name, [parameter types], return type)])]"""
    consts = {}
    classes = []
    method = None
    for i, line in enumerate(lines):
        m = HEX_CONST.match(line)
        if m:
            consts[m.group(1)] = int(m.group(2), 16)
            continue
        m = CALLER_CLASS.match(line)
        if m and i > 0 and lines[i - 1].startswith("/** Host caller for contract "):
            classes.append([m.group(1), None, []])
            continue
        if not classes:
            continue
        m = FIND.match(line)
        if m:
            classes[-1][1] = consts[m.group(1)]
            continue
        if i > 0 and lines[i - 1].startswith("    /** Call `"):
            m = METHOD.match(line)
            if not m:
                sys.exit("write_smoke.py: cannot read the method at line %d: %s" % (i + 1, line))
            method = (m.group(1), [t for _, t in params(m.group(2))], m.group(3))
            continue
        m = DISPATCH.search(line)
        if m and method is not None:
            classes[-1][2].append((int(m.group(1)),) + method)
            method = None
    return classes


def host_interfaces(lines):
    """[(interface, contract id, [(name, [(parameter, type)], return type)])]"""
    out, cid = [], None
    for line in lines:
        m = ID.search(line)
        if m and line.startswith(" * "):
            cid = int(m.group(1), 16)
            continue
        m = INTERFACE.match(line)
        if m and cid is not None:
            out.append((m.group(1), cid, []))
            cid = None
            continue
        m = MEMBER.match(line)
        if m and out:
            out[-1][2].append((m.group(1), params(m.group(2)), m.group(3)))
    return out


def source(host, api_path):
    api = load_api(api_path)
    rows = {(side, cid, index): (ret, ps) for side, cid, index, ret, ps in table(api_path)}
    enums = enum_firsts(os.path.join(host, "types.ts"), api)
    types = named_types(os.path.join(host, "types.ts"))
    callers = caller_classes(read(os.path.join(host, "callers.ts")))
    interfaces = host_interfaces(read(os.path.join(host, "contracts.ts")))
    factories = {}
    for line in read(os.path.join(host, "interface_factories.ts")):
        m = FACTORY.match(line)
        if m:
            factories[m.group(2)] = m.group(1)
    if len(factories) != len(interfaces):
        sys.exit("write_smoke.py: %d host contract interfaces, %d factories" % (len(interfaces), len(factories)))

    out = ["// Written by tests/abi/ts/write_smoke.py for one schema.",
           'import { Runtime } from "quillmar";',
           'import { SlotRuntime, Tally } from "./smoke.ts";']
    if callers:
        out.append("import { %s } from \"./gen/host/callers.ts\";" % ", ".join(c for c, _, _ in callers))
    out.append('import type * as types from "./gen/host/types.ts";')
    if interfaces:
        out.append('import type * as contracts from "./gen/host/contracts.ts";')
        out.append("import { %s } from \"./gen/host/interface_factories.ts\";" % ", ".join(sorted(factories.values())))
    out += ["", 'const t = new Tally("smoke host (Deno)");', ""]

    for n, (iface, cid, members) in enumerate(interfaces):
        out.append("class Impl%d implements contracts.%s {" % (n, iface))
        for index, (name, ps, ret) in enumerate(members):
            schema_ret, schema_ps = rows[("host", cid, index)]
            # The parameters are p0, p1, ... here: a schema's own names
            # could hide the tally.
            body = ['t.expect("%s.%s", p%d, %s, %d);' % (iface, name, j, make(ptype, schema_ps[j], j, enums, api, types), j)
                    for j, (_, ptype) in enumerate(ps)]
            if ret != "void":
                body.append("return %s;" % make(ret, schema_ret, index, enums, api, types))
            out.append("    %s(%s): %s {" % (name, ", ".join("p%d: %s" % (j, p[1]) for j, p in enumerate(ps)), ret))
            out += ["        " + b for b in body]
            out.append("    }")
        out += ["}", ""]

    out += ["function main(args: string[]): number {",
            "    if (args.length !== 3) {",
            '        console.error("usage: smoke_host.ts LIBQRT.so PLUGIN.so KINDS");',
            "        return 2;",
            "    }",
            "    const rt = new Runtime(args[0], args[2]);",
            "    const q = rt.lib.symbols;",
            "    const slots = new SlotRuntime(rt);"]
    for n, (iface, _, _) in enumerate(interfaces):
        out += ["    if (!rt.addHostContract(%s(rt, () => new Impl%d()))) {" % (factories[iface], n),
                '        t.fail("host", "%s", "the host contract was refused");' % iface,
                "    }"]
    out += ["    if (q.qrt_load(rt.qrt, new TextEncoder().encode(args[1] + \"\\0\")) !== 0) {",
            '        t.fail("host", "runtime", "the plug-in did not load");',
            "    }",
            "    const plugin = Deno.dlopen(args[1], {",
            '        quillmar_smoke_guest_calls: { parameters: ["pointer"], result: "i32" },',
            "    });"]
    for n, (cls, _, _) in enumerate(callers):
        out.append("    const callers%d: %s[] = [];" % (n, cls))
    out += ["    const registrations = slots.slotCount();",
            "    for (let slot = 0; slot < registrations; ++slot) {",
            "        slots.slot = slot;",
            "        let made = 0;"]
    for n, (cls, _, methods) in enumerate(callers):
        out += ["        const c%d = %s.create(slots);" % (n, cls),
                "        if (c%d !== null) {" % n,
                "            callers%d.push(c%d);" % (n, n),
                "            ++made;",
                # A plug-in behind a VM loader has no function table to count.
                "            const count = rt.resolveGuestContractInterface(slot)?.functionCount() ?? 0;",
                "            if (count !== 0 && count !== %d) {" % len(methods),
                '                t.fail("host", "%s", `the plug-in registered ${count} functions, not %d`);' % (cls, len(methods)),
                "            }",
                "        }"]
    out += ['        if (made === 0) t.fail("host", `registration ${slot}`, "no host caller for its id");',
            "    }",
            "    slots.slot = -1;",
            "",
            '    for (const how of ["native", "vm"]) {',
            '        if (how === "vm") q.qrt_use_vm(rt.qrt, 1);']
    for n, (cls, cid, methods) in enumerate(callers):
        out.append("        for (const c of callers%d) {" % n)
        for fid, name, ptypes, ret in methods:
            schema_ret, schema_ps = rows[("guest", cid, fid)]
            args = ", ".join(make(ptype, schema_ps[j], j, enums, api, types) for j, ptype in enumerate(ptypes))
            want = "undefined" if ret == "void" else make(ret, schema_ret, fid, enums, api, types)
            out.append('            t.call(how, "%s.%s", () => c.%s(%s), %s);' % (cls, name, name, args, want))
        if not methods:
            out.append("            void c;")
        out.append("        }")
    out += ["        const failed = plugin.symbols.quillmar_smoke_guest_calls(rt.host);",
            '        if (failed !== 0) t.fail(how, "quillmar_smoke_guest_calls", `${failed} failure(s)`);',
            "    }",
            "    plugin.close();"]
    for n in range(len(callers)):
        out.append("    for (const c of callers%d) c.destroy();" % n)
    out += ["    if (q.qrt_live_instances(rt.qrt) !== 0n) {",
            '        t.fail("host", "runtime", "instances left after every caller was destroyed");',
            "    }",
            "    q.qrt_unload(rt.qrt);",
            "    const logs = q.qrt_take_logs(rt.qrt);",
            "    const logged = logs === null ? \"\" : Deno.UnsafePointerView.getCString(logs);",
            '    if (logged !== "") t.fail("host", "runtime", "lines logged:\\n" + logged);',
            "    const errors = rt.finish();",
            "    console.log(`smoke: ${registrations} registrations, ${t.calls} host-side calls, ${t.failures} failures, ${errors} runtime errors`);",
            "    t.report();",
            "    return t.failures === 0 && errors === 0 ? 0 : 1;",
            "}",
            "",
            "Deno.exit(main(Deno.args));",
            ""]
    return "\n".join(out)


def main(argv):
    if len(argv) != 4:
        sys.exit("usage: write_smoke.py HOST_DIR API_TOML OUT.ts")
    text = source(argv[1], argv[2])
    with open(argv[3], "w", encoding="utf-8") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
