#!/usr/bin/env python3
"""Writes the C# plug-in side of the smoke round trip for one schema from
the generated C# guest sources, in the value convention of the C++ smoke
(tests/compile/cpp/smoke/smoke.hpp, here tests/abi/csharp_smoke/SmokeValues.cs):

    write_smoke.py GUEST_DIR BUNDLE.toml OUT.cs

A native-AOT plug-in can neither make classes at run time (DispatchProxy) nor
rely on reflection, so the implementations and calls are written out here:
every plug-in contract implemented (function k checks that argument j is
make(j) and returns make(k)), every factory set at module initialisation,
and the export quillmar_smoke_guest_calls, which calls every function of
every host contract through the plug-in's host-contract callers and of every
peer that resolves through the peer callers and checks each result. The
generated files have a fixed layout; names are taken as the generator wrote
them, escapes included. Which position holds a bool, a string or bytes comes
from the schema (schema_table.py), in function and parameter order, each
type resolved as the reader resolves it.
"""

import glob
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from schema_table import table  # noqa: E402
from schema_types import read_lines as read, split_params  # noqa: E402

NUMBERS = {"sbyte", "byte", "short", "ushort", "int", "uint", "long", "ulong", "float", "double"}
POINTERS = {"IntPtr", "nint", "System.IntPtr", "UIntPtr", "nuint"}


def param(text):
    """(by ref, type, name) of one parameter as written."""
    by_ref = text.startswith("ref ")
    if by_ref:
        text = text[4:]
    ctype, name = text.rsplit(" ", 1)
    return by_ref, ctype, name


def bare(ctype):
    for prefix in ("global::", "Quillmar.Abi.", "System."):
        if ctype.startswith(prefix):
            ctype = ctype[len(prefix):]
    return ctype


def declarations(directory):
    """The enums (name -> (bit set, first variant or None)) and structs
    (name -> [(type, field)]) that the generated files declare."""
    enums, structs = {}, {}
    for path in sorted(glob.glob(os.path.join(directory, "*.cs"))):
        lines = read(path)
        i = 0
        while i < len(lines):
            m = re.match(r"^public enum (\S+) : \S+ \{$", lines[i])
            if m:
                flags = i > 0 and lines[i - 1] == "[Flags]"
                first = None
                i += 1
                while lines[i] != "}":
                    v = re.match(r"^    (@?\w+)\b", lines[i])
                    if v and first is None and not lines[i].lstrip().startswith("//"):
                        first = v.group(1)
                    i += 1
                enums[m.group(1)] = (flags, first)
                continue
            m = re.match(r"^public struct (\S+) \{$", lines[i])
            if m:
                fields = []
                i += 1
                while lines[i] != "}":
                    # A member of a record without data is a property without
                    # storage; it is set like a field.
                    f = re.match(r"^    public (.+?) (@?\w+)(?:;| \{ get => default; set \{ \} \})$", lines[i])
                    if f:
                        fields.append((f.group(1), f.group(2)))
                    i += 1
                structs[m.group(1)] = fields
                continue
            i += 1
    return enums, structs


class Values:
    def __init__(self, enums):
        self.enums = enums

    def make(self, ctype, stype, k):
        """The C# expression of make(k) for a position of C# type `ctype` and schema type `stype`."""
        b = bare(ctype)
        if stype == "bool":
            if b == "bool":
                return "true" if k % 2 == 0 else "false"
            return "((%s)%d)" % (ctype, 1 if k % 2 == 0 else 0)
        if b == "StringView":
            return "global::QuillmarCsSmoke.QSmokeValues.View()"
        if b == "Buffer":
            return "global::QuillmarCsSmoke.QSmokeValues.Buf()"
        if b == "string":
            return "global::QuillmarCsSmoke.QSmokeValues.String()"
        if b == "byte[]":
            return "global::QuillmarCsSmoke.QSmokeValues.ByteArray()"
        if b in NUMBERS or b in POINTERS:
            return "((%s)%d)" % (ctype, k + 1)
        if b in self.enums:
            flags, first = self.enums[b]
            if flags:
                return "((%s)%d)" % (ctype, k + 1)
            return "%s.%s" % (ctype, first) if first is not None else "default(%s)" % ctype
        return "default(%s)" % ctype  # a record

    def same(self, ctype, stype, expr, k):
        """A C# condition: `expr` holds make(k); always true for a record."""
        b = bare(ctype)
        if b in ("StringView", "string") or (b == "ReadOnlySpan<byte>" and stype == "StringView"):
            return "global::QuillmarCsSmoke.QSmokeValues.SameText(%s)" % expr
        if b in ("Buffer", "byte[]", "ReadOnlySpan<byte>"):
            return "global::QuillmarCsSmoke.QSmokeValues.SameBytes(%s)" % expr
        if stype == "bool" or b in NUMBERS or b in POINTERS or b in self.enums:
            return "%s == %s" % (expr, self.make(ctype, stype, k))
        return "true"


def interfaces(lines):
    """[(interface, contract id, [(return type, name, [parameter text])])] of Contracts.cs."""
    out, cid = [], None
    for line in lines:
        m = re.search(r"\(id=0x([0-9a-f]{16})\)$", line)
        if line.startswith("/// ") and m:
            cid = m.group(1)
            continue
        m = re.match(r"^public interface (\S+) \{$", line)
        if m:
            out.append((m.group(1), cid, []))
            cid = None
            continue
        m = re.match(r"^    (.+?) (@?\w+)\((.*)\);$", line)
        if m and out:
            out[-1][2].append((m.group(1), m.group(2), split_params(m.group(3))))
    return out


def setters(lines):
    """[(class, setter, interface)] of Interfaces.cs."""
    out, cls = [], None
    for line in lines:
        m = re.match(r"^public static class (\S+) \{$", line)
        if m:
            cls = m.group(1)
        m = re.match(r"^    public static void (\w+)\(Func<IntPtr, (\S+)> factory\)", line)
        if m and cls:
            out.append((cls, m.group(1), m.group(2)))
    return out


def callers(lines, entry):
    """[(class, contract id, [(return type, name, [parameter text])])] of the
    caller classes of a file that have the static method `entry`."""
    out, i = [], 0
    while i < len(lines):
        m = re.match(r"^public sealed (?:unsafe )?class (\S+)", lines[i])
        if not m:
            i += 1
            continue
        name, body = m.group(1), []
        i += 1
        while i < len(lines) and lines[i] != "}":
            body.append(lines[i])
            i += 1
        if not any(re.match(r"^    public static \S+\?? %s\(" % entry, b) for b in body):
            continue
        cid = next((m.group(1) for b in body for m in [re.search(r"0x([0-9a-f]{16})UL", b)] if m), None)
        methods = []
        for b in body:
            m = re.match(r"^    public (?!static )(.+?) (@?\w+)\((.*)\) \{$", b)
            if m and m.group(2) != "Dispose":
                methods.append((m.group(1), m.group(2), split_params(m.group(3))))
        out.append((name, cid, methods))
    return out


def schema_of(rows, side, cid, count, what):
    fns = sorted((r for r in rows if r[0] == side and "%016x" % r[1] == cid), key=lambda r: r[2])
    if len(fns) != count:
        sys.exit("write_smoke.py: %s has %d functions, the schema %d" % (what, count, len(fns)))
    return fns


def arguments(values, structs, params, stypes, prefix):
    """(statements, argument list) that pass make(j) as argument j."""
    stmts, args = [], []
    if len(params) != len(stypes):
        # One argument record by reference holding every parameter.
        if len(params) != 1:
            sys.exit("write_smoke.py: cannot map the parameters %r" % (params,))
        by_ref, ctype, _ = param(params[0])
        fields = structs.get(bare(ctype))
        if fields is None or len(fields) != len(stypes):
            sys.exit("write_smoke.py: no argument record %s of %d fields" % (ctype, len(stypes)))
        inits = ", ".join("%s = %s" % (f, values.make(t, stypes[j], j)) for j, (t, f) in enumerate(fields))
        stmts.append("var %s = new %s { %s };" % (prefix, ctype, inits))
        return stmts, ["ref " + prefix if by_ref else prefix]
    for j, text in enumerate(params):
        by_ref, ctype, _ = param(text)
        value = values.make(ctype, stypes[j], j)
        if by_ref:
            stmts.append("var %s_%d = %s;" % (prefix, j, value))
            args.append("ref %s_%d" % (prefix, j))
        else:
            args.append(value)
    return stmts, args


def main(argv):
    if len(argv) != 4:
        sys.exit("usage: write_smoke.py GUEST_DIR BUNDLE.toml OUT.cs")
    guest, bundle, out_path = argv[1:]
    rows = table(bundle)
    enums, structs = declarations(guest)
    values = Values(enums)
    # The code written here names what it uses itself with global::, since
    # the schema's own types (an `Exception`, say) live in the global namespace.
    out = ["// Written by tests/abi/csharp_smoke/write_smoke.py for one schema.",
           "#pragma warning disable CS8019, CS0105",
           "using System;",
           "using System.Runtime.CompilerServices;",
           "using System.Runtime.InteropServices;",
           "using Quillmar.Abi;",
           "using Quillmar.Guest;"]
    # The peer callers' namespace, which exists only with peers.
    if any("namespace Quillmar.Generated;" in read(path) for path in glob.glob(os.path.join(guest, "*.cs"))):
        out.append("using Quillmar.Generated;")
    out += ["#pragma warning restore CS8019, CS0105", "", "namespace QuillmarCsSmoke.Written;", ""]
    impl_of = {}
    for n, (iface, cid, methods) in enumerate(interfaces(read(os.path.join(guest, "Contracts.cs")))):
        fns = schema_of(rows, "guest", cid, len(methods), iface)
        impl_of[iface] = "QSmokeImpl%d" % n
        out.append("internal sealed class QSmokeImpl%d : %s {" % (n, iface))
        for k, (ret, name, params) in enumerate(methods):
            body = []
            stypes = fns[k][4]
            if len(params) != len(stypes):
                sys.exit("write_smoke.py: %s.%s takes %d parameters, the schema %d" % (iface, name, len(params), len(stypes)))
            # Parameters get names of this file's own: a schema's parameter may
            # be named like a type (BigInt of type Big, next to an enum BigInt).
            own = []
            for j, text in enumerate(params):
                by_ref, ctype, _ = param(text)
                own.append("%s%s p%d" % ("ref " if by_ref else "", ctype, j))
                pname = "p%d" % j
                cond = values.same(ctype, stypes[j], pname, j)
                if cond != "true":
                    body.append('if (!(%s)) throw new global::System.InvalidOperationException("%s.%s: argument %d arrived changed");'
                                % (cond, iface, name, j))
            if ret != "void":
                body.append("return %s;" % values.make(ret, fns[k][3], k))
            # Implemented explicitly: a function may be named like a member
            # of object (ToString, say).
            out.append("    %s %s.%s(%s) { %s }" % (ret, iface, name, ", ".join(own), " ".join(body)))
        out += ["}", ""]

    out += ["public static unsafe class QSmokeEntry {",
            '    [global::System.Runtime.InteropServices.UnmanagedCallersOnly(CallConvs = new[] { typeof(global::System.Runtime.CompilerServices.CallConvCdecl) }, EntryPoint = "quillmar_abi_version")]',
            "    public static uint AbiVersion() => 1;",
            "",
            "    // A plug-in library has no Main: its factories are set when the",
            "    // runtime first enters it, before quillmar_init runs.",
            "#pragma warning disable CA2255",
            "    [global::System.Runtime.CompilerServices.ModuleInitializer]",
            "    internal static void Init() {"]
    for cls, setter, iface in setters(read(os.path.join(guest, "Interfaces.cs"))):
        out.append("        %s.%s(host => new %s());" % (cls, setter, impl_of[iface]))
    out += ["    }",
            "#pragma warning restore CA2255",
            "",
            "    // Whether a plug-in contract is registered at all: a peer that does",
            "    // not resolve although it is registered is a failure.",
            "    private static bool Registered(global::System.IntPtr host, ulong id) {",
            "        var api = (global::Quillmar.Abi.HostApi*)host;",
            "        var find = (delegate* unmanaged[Cdecl]<global::System.IntPtr, ulong, uint, global::Quillmar.Abi.GuestContractHandle>)api->FindGuestContract;",
            "        var resolve = (delegate* unmanaged[Cdecl]<global::System.IntPtr, global::Quillmar.Abi.GuestContractHandle, global::System.IntPtr>)api->ResolveGuestContract;",
            "        return resolve(host, find(host, id, 0)) != global::System.IntPtr.Zero;",
            "    }",
            "",
            "    // Every function of every host contract and of every peer that",
            "    // resolves, through the plug-in's callers; the number of failures.",
            '    [global::System.Runtime.InteropServices.UnmanagedCallersOnly(CallConvs = new[] { typeof(global::System.Runtime.CompilerServices.CallConvCdecl) }, EntryPoint = "quillmar_smoke_guest_calls")]',
            "    public static int GuestCalls(global::System.IntPtr host) {",
            "        var t = new global::QuillmarCsSmoke.QSmokeTally();",
            '        const string how = "guest (C#)";',
            "        try {"]

    def calls(obj, cls, methods, fns, kind, indent):
        lines = []
        for k, (ret, name, params) in enumerate(methods):
            what = "%s.%s" % (cls, name)
            stmts, args = arguments(values, structs, params, fns[k][4], "a%d" % k)
            call = "%s.%s(%s)" % (obj, name, ", ".join(args))
            cond = "true" if ret == "void" else values.same(ret, fns[k][3], "r%d" % k, k)
            if cond == "true":
                check = ["%s;" % call]
            else:
                check = ["var r%d = %s;" % (k, call),
                         'if (!(%s)) t.Fail(how, "%s", "the result is not the value the implementation returned");'
                         % (cond, what)]
            lines += [indent + "try {"]
            lines += [indent + "    " + s for s in stmts + ["++t.Calls[%d];" % kind] + check]
            lines += [indent + "} catch (global::System.Exception e) {",
                      indent + '    t.Fail(how, "%s", e.Message);' % what,
                      indent + "}"]
        return lines

    for cls, cid, methods in callers(read(os.path.join(guest, "HostContracts.cs")), "FromHost"):
        fns = schema_of(rows, "host", cid, len(methods), cls)
        out += ["            var h_%s = %s.FromHost(host);" % (cid, cls),
                "            if (h_%s == null) {" % cid,
                '                t.Fail(how, "%s", "FromHost found no host contract");' % cls,
                "            } else {"]
        out += calls("h_" + cid, cls, methods, fns, 1, "                ")
        out += ["            }"]
    for cls, cid, methods in callers(read(os.path.join(guest, "PeerCallers.cs")), "Resolve"):
        fns = schema_of(rows, "guest", cid, len(methods), cls)
        out += ["            var p_%s = %s.Resolve(host);" % (cid, cls),
                "            if (p_%s != null) {" % cid,
                "                try {"]
        out += calls("p_" + cid, cls, methods, fns, 2, "                    ")
        out += ["                } finally {",
                "                    p_%s.Dispose();" % cid,
                "                }",
                "            } else if (Registered(host, 0x%sUL)) {" % cid,
                '                t.Fail(how, "%s", "Resolve found no peer although the contract is registered");' % cls,
                "            }"]
    out += ["        } catch (global::System.Exception e) {",
            '            t.Fail(how, "the guest calls", e.ToString());',
            "        }",
            '        global::System.Console.WriteLine($"smoke: guest side (C#): {t.Calls[1] + t.Calls[2]} calls, {t.Failures} failed");',
            "        t.Report();",
            "        return t.Failures;",
            "    }",
            "}",
            ""]
    with open(out_path, "w", encoding="utf-8") as f:
        f.write("\n".join(out))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
