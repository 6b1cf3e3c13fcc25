#!/usr/bin/env python3
"""Writes the Rust sides of the smoke round trip for one schema from its
generated Rust bindings, with the values of smoke.rs (the convention of
tests/compile/cpp/smoke/smoke.hpp):

    write_smoke.py guest GUEST_DIR OUT.rs    the plug-in's lib.rs
    write_smoke.py host HOST_DIR OUT.rs      the host program's main.rs

GUEST_DIR is the generated `guest` module (contracts.rs, interfaces.rs,
types.rs, host_contract_callers.rs, peer_callers.rs), HOST_DIR the generated
`host` module (host_callers.rs, host_contracts.rs, interface_factories.rs,
types.rs). Rust cannot list the methods of a trait or a type, so they are
read from the generated files, whose shape is fixed; every name and type is
taken as the generator wrote it, a schema type by its full path
(crate::guest::types::NAME), as the driver imports none. The plug-in implements every contract
(function k checks argument j against make(j) and returns make(k)), defines
every factory that interfaces.rs declares and exports
quillmar_smoke_guest_calls; the host program implements every host contract,
registers it with the runtime stand-in natively and through its VM factory,
loads the plug-in, creates a caller for every registration and calls every
function natively and then through the stand-in's virtual machine, together
with the plug-in's own calls each time.
"""

import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from schema_types import split_params  # noqa: E402

VALUES_MOD = "smoke_values_"  # the module of smoke.rs
VALUES = "crate::" + VALUES_MOD
ID = re.compile(r"\(id=0x([0-9A-Fa-f]{16})\)")
NAME = re.compile(r"(?<![\w:'#])(?:r#)?[A-Za-z_]\w*")

# The schema's types are never imported into the driver's own scope: each is
# written by its full path (SCHEMA["path"] + name), so that a record named
# like a module, function or helper of the driver (`guest`, `bindings`,
# `smoke_values_`, `main`) cannot meet it.
SCHEMA = {"path": "", "names": set()}


def schema_names(types_text):
    """The type names that a types.rs declares (records, enums, bit sets)."""
    return (set(re.findall(r"^pub (?:struct|enum) ((?:r#)?\w+)", types_text, re.M)) |
            set(re.findall(r"^pub use \w+::((?:r#)?\w+);", types_text, re.M)))


def qualify(ty):
    """A type text as the bindings wrote it, with each schema name by its path."""
    return NAME.sub(lambda m: SCHEMA["path"] + m.group(0) if m.group(0) in SCHEMA["names"] else m.group(0), ty)


def read(path):
    if not os.path.exists(path):
        return ""
    with open(path, encoding="utf-8") as f:
        return f.read()


def closing(text, at, open_ch, close_ch):
    """The index just past the bracket that closes the one at `at`."""
    depth = 0
    for i in range(at, len(text)):
        if text[i] == open_ch:
            depth += 1
        elif text[i] == close_ch:
            depth -= 1
            if depth == 0:
                return i + 1
    sys.exit("write_smoke.py: unbalanced %s at %d" % (open_ch, at))


def functions(text):
    """[(name, [(parameter name, type)], return type, start)] of every `fn`
    in `text`; the receiver is left out and a missing return type is ()."""
    out = []
    for m in re.finditer(r"\bfn\s+((?:r#)?\w+)\s*(?:<[^>]*>)?\s*\(", text):
        end = closing(text, m.end() - 1, "(", ")")
        params = []
        for p in split_params(" ".join(text[m.end():end - 1].split())):
            if p.rstrip(",") in ("&self", "&mut self", "self", "mut self", ""):
                continue
            name, ty = p.split(":", 1)
            params.append((name.strip().removeprefix("mut ").strip(), ty.strip().rstrip(",").strip()))
        rest = re.match(r"\s*->\s*([^;{]*?)\s*(?:where\b[^;{]*)?[;{]", text[end:])
        ret = " ".join(rest.group(1).split()) if rest else "()"
        out.append((m.group(1), params, ret, m.start()))
    return out


def result_of(ret):
    """T of `Result<T, E>`, or the type itself."""
    if ret.startswith("Result<") and ret.endswith(">"):
        return split_params(ret[len("Result<"):-1])[0]
    return ret


def make(ty, k):
    """An expression of type `ty` for position k."""
    ty = qualify(ty)
    if ty in ("&str", "&[u8]", "&'static str", "&'static [u8]"):
        return "<%s as %s::Make>::make(%d)" % (ty, VALUES, k)
    if ty.startswith("&mut "):
        return "&mut <%s as %s::Make>::make(%d)" % (ty[5:].strip(), VALUES, k)
    if ty.startswith("&"):
        return "&<%s as %s::Make>::make(%d)" % (ty[1:].strip(), VALUES, k)
    return "<%s as %s::Make>::make(%d)" % (ty, VALUES, k)


def arrived(name, ty, k, what):
    ref = name if ty.startswith("&") else "&" + name
    return "%s::arrived(%s, %d, %s)" % (VALUES, ref, k, what)


def signature(name, params, ret):
    return "fn %s(&self%s) -> %s" % (name, "".join(", %s: %s" % (n, qualify(t)) for n, t in params), qualify(ret))


def traits(text):
    """[(trait, [(name, params, return type)])] of a contracts file."""
    out = []
    for m in re.finditer(r"^pub trait (\w+)[^{]*\{", text, re.M):
        body = text[m.end() - 1:closing(text, m.end() - 1, "{", "}")]
        out.append((m.group(1), [(n, p, r) for n, p, r, _ in functions(body)]))
    return out


def value_impls(types):
    """Make and Smoke for every record and enum of a types.rs."""
    out = []
    for m in re.finditer(r"^/// User-defined type .*\n(?:#.*\n)*pub struct (\w+) \{", types, re.M):
        body = types[m.end() - 1:closing(types, m.end() - 1, "{", "}")]
        fields = re.findall(r"^    pub ((?:r#)?\w+): (.*),$", body, re.M)
        init = ", ".join("%s: %s" % (f, make(t, 0)) for f, t in fields)
        out += ["impl %s::Make for %s {" % (VALUES, qualify(m.group(1))),
                "    fn make(_: i32) -> Self { Self { %s } }" % init, "}",
                "impl %s::Smoke for %s {" % (VALUES, qualify(m.group(1))),
                "    fn is(&self, _: i32) -> bool { true }  // records are not compared", "}"]
    for m in re.finditer(r"^/// Enum .*\n(?:#.*\n)*pub enum (\w+) \{\n    ((?:r#)?\w+) = ", types, re.M):
        name, first = m.group(1), m.group(2)
        out += ["impl %s::Make for %s {" % (VALUES, qualify(name)), "    fn make(_: i32) -> Self { Self::%s }" % first, "}",
                "impl %s::Smoke for %s {" % (VALUES, qualify(name)),
                "    fn is(&self, _: i32) -> bool { *self == Self::%s }" % first, "}"]
    for m in re.finditer(r"^/// Enum .*\n(?:#.*\n)*pub struct (\w+)\(pub \w+\);", types, re.M):
        out += ["impl %s::Make for %s {" % (VALUES, qualify(m.group(1))), "    fn make(_: i32) -> Self { Self(0) }", "}",
                "impl %s::Smoke for %s {" % (VALUES, qualify(m.group(1))), "    fn is(&self, _: i32) -> bool { self.0 == 0 }", "}"]
    return out


def callers(text, doc):
    """[(type, contract id, [(function id, name, params, return type)])] of a
    callers file: a type follows a documentation line that begins with `doc`
    and holds (id=0x...); its contract functions are the methods documented
    with (function_id=N)."""
    out = []
    for m in re.finditer(r"^/// %s.*\n(?:///.*\n|#.*\n)*pub struct (\w+)" % re.escape(doc), text, re.M):
        cid = ID.search(m.group(0)).group(1).lower()
        name = m.group(1)
        block = re.search(r"^impl %s \{\n" % re.escape(name), text, re.M)
        body = text[block.end() - 1:closing(text, block.end() - 2, "{", "}")]
        methods = []
        for fname, params, ret, at in functions(body):
            above = []  # the documentation and attribute lines directly above the method
            for line in reversed(body[:at].split("\n")[:-1]):
                if not line.strip().startswith(("///", "#[")):
                    break
                above.append(line)
            ids = [int(i) for l in above for i in re.findall(r"\(function_id=(\d+)\)", l)]
            if ids:
                methods.append((ids[0], fname, params, ret))
        out.append((name, cid, methods))
    return out


def zero_refused(types_text):
    """{record: a Rust expression that is true when the record, zeroed,
    holds an enum value that no variant declares} for the records of
    types.rs that hold a plain enum at some depth, read from the
    declarations alone (not from the checks the bindings run), so that a
    side that took such a value would be caught."""
    exprs = {}
    for m in re.finditer(r"^pub enum (\w+) \{\n(.*?)^\}", types_text, re.M | re.S):
        variants = re.findall(r"^    (\w+) = ", m.group(2), re.M)
        if variants:
            exprs[m.group(1)] = "!(%s)" % " || ".join("%s::%s as u64 == 0" % (qualify(m.group(1)), v) for v in variants)
    records = [(m.group(1), re.findall(r"^    pub \w+: (\w+),$", m.group(2), re.M))
               for m in re.finditer(r"^pub struct (\w+) \{\n(.*?)^\}", types_text, re.M | re.S)]
    out = {}
    grew = True
    while grew:
        grew = False
        for name, types in records:
            parts = [exprs.get(t) or out.get(t) for t in types]
            parts = list(dict.fromkeys(p for p in parts if p))
            if parts and name not in out:
                out[name] = "(%s)" % " || ".join(parts)
                grew = True
    return out


def calls(obj, cls, methods, how, counter, raw_checked={}):
    """One call per method, its result checked; a record result of a type in
    `raw_checked` (zero_refused) may come back zero-initialised from the
    plug-in (when the environment sets QUILLMAR_SMOKE_RAW_RESULTS)."""
    out = []
    for fid, name, params, ret in methods:
        args = ", ".join(make(t, j) for j, (_, t) in enumerate(params))
        out.append("        %s += 1;" % counter)
        ty = result_of(ret)
        if ty in raw_checked:
            out.append("        let refused = std::env::var_os(\"QUILLMAR_SMOKE_RAW_RESULTS\").is_some() && %s;" % raw_checked[ty])
            out.append("        %s::returned_unless_refused(%s.%s(%s), %d, %s, \"%s.%s\", refused);" % (VALUES, obj, name, args, fid, how, cls, name))
        else:
            out.append("        %s::returned(%s.%s(%s), %d, %s, \"%s.%s\");" % (VALUES, obj, name, args, fid, how, cls, name))
    return out


def implementation(name, path, functions_, host_side):
    """A type implementing the trait at `path`: function k checks its
    arguments and returns make(k). A plug-in function answers a changed
    argument with an error, a host function with a panic (which its thunk
    turns into an error)."""
    out = ["struct %s;" % name, "impl %s for %s {" % (path, name)]
    for k, (fname, params, ret) in enumerate(functions_):
        what = '"%s.%s"' % (path.rsplit("::", 1)[-1], fname)
        checks = " & ".join(arrived(p, t, j, what) for j, (p, t) in enumerate(params)) or "true"
        out.append("    %s {" % signature(fname, params, ret))
        if host_side:
            out += ["        if !(%s) {" % checks, '            panic!("an argument arrived changed");', "        }",
                    "        %s" % make(ret, k)]
        else:
            out += ["        if !(%s) {" % checks,
                    "            return Err(GuestError { code: AbiErrorCode::Generic, message: \"an argument arrived changed\".to_owned() });",
                    "        }",
                    "        Ok(%s)" % make(result_of(ret), k)]
        out.append("    }")
    out += ["}", ""]
    return out


HEAD = ["// Written by tests/abi/rust_smoke/write_smoke.py for one schema.",
        "#![allow(unused_mut, unused_imports, unused_variables, unused_unsafe, clippy::all)]", ""]


def guest_source(guest):
    SCHEMA["path"], SCHEMA["names"] = "crate::guest::types::", schema_names(read(os.path.join(guest, "types.rs")))
    out = HEAD + ["pub mod guest;", "mod %s;" % VALUES_MOD, "",
                  "use quillmar_abi::{AbiErrorCode, Buffer, HostApi, StringView};",
                  "use quillmar_guest::{GuestError, HostContext};", ""]
    out += value_impls(read(os.path.join(guest, "types.rs")))
    impl_of = {}
    for i, (trait, fns) in enumerate(traits(read(os.path.join(guest, "contracts.rs")))):
        impl_of[trait] = "SmokeImpl%d" % i
        out += implementation("SmokeImpl%d" % i, "crate::guest::contracts::" + trait, fns, False)
    seen = set()
    for m in re.finditer(r"^\s*fn (quillmar_create_\w+)\(\s*host: HostContext,?\s*\)\s*-> Box<dyn (\w+)>;", read(os.path.join(guest, "interfaces.rs")), re.M):
        if m.group(1) in seen:
            continue
        seen.add(m.group(1))
        out += ["#[unsafe(no_mangle)]",
                "pub fn %s(_host: HostContext) -> Box<dyn crate::guest::contracts::%s> {" % (m.group(1), m.group(2)),
                "    Box::new(%s)" % impl_of[m.group(2)], "}", ""]
    out += ["#[unsafe(no_mangle)]", 'pub extern "C" fn quillmar_abi_version() -> u32 {', "    1", "}", "",
            "// Every function of every host contract and of every peer that resolves,",
            "// through the plug-in's callers; the number of failures.",
            "#[unsafe(no_mangle)]",
            'pub extern "C" fn quillmar_smoke_guest_calls(host: *const HostApi) -> i32 {',
            "    let before = %s::failures();" % VALUES,
            '    let how = "guest";',
            "    let mut host_calls = 0;",
            "    let mut peer_calls = 0;",
            "    // SAFETY: every view and pointer argument below is a literal's or a",
            "    // number the other side only compares; all live through each call.",
            "    unsafe {"]
    for cls, cid, methods in callers(read(os.path.join(guest, "host_contract_callers.rs")), "Guest caller for host contract"):
        out += ["    // SAFETY: the host pointer is the runtime's, live for this call.",
                "    if let Some(mut c) = unsafe { crate::guest::host_contract_callers::%s::from_host(host, 0) } {" % cls]
        out += calls("c", cls, methods, "how", "host_calls")
        out += ["    } else {", '        %s::fail(how, "%s", "from_host found no host contract");' % (VALUES, cls), "    }"]
    for cls, cid, methods in callers(read(os.path.join(guest, "peer_callers.rs")), "Peer caller for guest contract"):
        out += ["    // SAFETY: as above.",
                "    if let Some(mut c) = crate::guest::peer_callers::%s::resolve(unsafe { HostContext::new(host) }) {" % cls]
        out += calls("c", cls, methods, "how", "peer_calls")
        out += ["    } else if unsafe { !((*host).resolve_guest_contract)(host, ((*host).find_guest_contract)(host, 0x%s_u64, 0)).is_null() } {" % cid,
                '        %s::fail(how, "%s", "resolve found no peer although the contract is registered");' % (VALUES, cls),
                "    }"]
    out += ["    }"]
    # Standard error: stdout's buffer would stay allocated inside the library
    # after the runtime unloads it.
    out += ['    eprintln!("smoke: guest side (Rust): {} calls, {} failed", host_calls + peer_calls, %s::failures() - before);' % VALUES,
            '    eprintln!("calls: plugin=0 host={host_calls} peer={peer_calls}");',
            "    %s::failures() - before" % VALUES, "}", ""]
    return "\n".join(out)


def host_source(host):
    contracts = traits(read(os.path.join(host, "host_contracts.rs")))
    factories = read(os.path.join(host, "interface_factories.rs"))
    native = dict((t, f) for f, t in re.findall(r"^pub fn (\w+)\(\s*implementation: Box<dyn (\w+)>,?", factories, re.M))
    vm = set(re.findall(r"^pub fn (\w+_vm)\(", factories, re.M))
    SCHEMA["path"], SCHEMA["names"] = "crate::bindings::host::types::", schema_names(read(os.path.join(host, "types.rs")))
    out = HEAD + ["#[allow(clippy::all)]", "mod bindings;", "mod %s;" % VALUES_MOD, "",
                  "use std::ffi::{CStr, CString, c_char, c_int, c_void};",
                  "use quillmar_abi::{Buffer, GuestContractHandle, HostApi, HostContractInterface, StringView};", "",
                  "#[repr(C)]", "struct QrtRuntime {", "    _opaque: [u8; 0],", "}", "",
                  '#[link(name = "qrt")]', 'unsafe extern "C" {',
                  "    fn qrt_new() -> *mut QrtRuntime;",
                  "    fn qrt_host_api(rt: *mut QrtRuntime) -> *const HostApi;",
                  "    fn qrt_load_result_kinds(rt: *mut QrtRuntime, path: *const c_char) -> c_int;",
                  "    fn qrt_add_host_contract(rt: *mut QrtRuntime, iface: *const HostContractInterface) -> *mut c_void;",
                  "    fn qrt_set_host_contract_vm(rt: *mut QrtRuntime, token: *mut c_void, iface: *const HostContractInterface) -> c_int;",
                  "    fn qrt_host_vm_dispatch_address() -> *mut c_void;",
                  "    fn qrt_load(rt: *mut QrtRuntime, path: *const c_char) -> c_int;",
                  "    fn qrt_unload(rt: *mut QrtRuntime) -> c_int;",
                  "    fn qrt_use_vm(rt: *mut QrtRuntime, on: c_int);",
                  "    fn qrt_slot_count(rt: *mut QrtRuntime) -> u32;",
                  "    fn qrt_slot_contract_id(rt: *mut QrtRuntime, index: u32) -> u64;",
                  "    fn qrt_live_instances(rt: *mut QrtRuntime) -> usize;",
                  "    fn qrt_live_blocks(rt: *mut QrtRuntime) -> usize;",
                  "    fn qrt_take_logs(rt: *mut QrtRuntime) -> *const c_char;",
                  "    fn qrt_finish(rt: *mut QrtRuntime) -> usize;",
                  "    fn dlopen(path: *const c_char, flags: c_int) -> *mut c_void;",
                  "    fn dlsym(library: *mut c_void, name: *const c_char) -> *mut c_void;",
                  "    fn dlclose(library: *mut c_void) -> c_int;",
                  "}", ""]
    out += value_impls(read(os.path.join(host, "types.rs")))
    for i, (trait, fns) in enumerate(contracts):
        out += implementation("HostImpl%d" % i, "crate::bindings::host::host_contracts::" + trait, fns, True)
    caller_list = callers(read(os.path.join(host, "host_callers.rs")), "Host caller for contract")
    out += ["fn main() {",
            "    let args: Vec<String> = std::env::args().collect();",
            "    if args.len() != 3 {",
            '        eprintln!("usage: smoke_host PLUGIN.so RESULT_KINDS");',
            "        std::process::exit(2);",
            "    }",
            "    let plugin = CString::new(args[1].as_str()).unwrap();",
            "    let kinds = CString::new(args[2].as_str()).unwrap();",
            "    let mut calls = 0;",
            "    // SAFETY: the stand-in's functions are called as qrt.h declares them; the",
            "    // runtime lives until qrt_finish.",
            "    unsafe {",
            "        let rt = qrt_new();",
            "        let host = qrt_host_api(rt);",
            "        if qrt_load_result_kinds(rt, kinds.as_ptr()) != 0 {",
            '            %s::fail("host", "runtime", "result kinds refused");' % VALUES,
            "        }"]
    for i, (trait, _) in enumerate(contracts):
        if trait not in native or native[trait] + "_vm" not in vm:
            sys.exit("write_smoke.py: no native and VM factory for %s" % trait)
        out += ["        let token = qrt_add_host_contract(rt, crate::bindings::host::interface_factories::%s(Box::new(HostImpl%d)));" % (native[trait], i),
                "        if token.is_null() {",
                '            %s::fail("host", "%s", "the host contract was refused");' % (VALUES, trait),
                "        } else {",
                "            let vm = crate::bindings::host::interface_factories::%s_vm(token, std::mem::transmute(qrt_host_vm_dispatch_address()));" % native[trait],
                "            if qrt_set_host_contract_vm(rt, token, vm) != 0 {",
                '                %s::fail("host", "%s", "the VM interface was refused");' % (VALUES, trait),
                "            }",
                "        }"]
    out += ["        if qrt_load(rt, plugin.as_ptr()) != 0 {",
            '            %s::fail("host", "runtime", "the plug-in did not load");' % VALUES,
            "        }",
            "        // The runtime holds the library; this second reference only finds the",
            "        // smoke entry.",
            "        let library = dlopen(plugin.as_ptr(), 2 | 4);  // RTLD_NOW | RTLD_NOLOAD",
            '        let entry = if library.is_null() { std::ptr::null_mut() } else { dlsym(library, c"quillmar_smoke_guest_calls".as_ptr()) };',
            "        if !library.is_null() {",
            "            dlclose(library);",
            "        }",
            "        let guest_calls: Option<extern \"C\" fn(*const HostApi) -> i32> =",
            "            if entry.is_null() { None } else { Some(std::mem::transmute::<*mut c_void, extern \"C\" fn(*const HostApi) -> i32>(entry)) };",
            "        if guest_calls.is_none() {",
            '            %s::fail("host", "runtime", "the library lacks the smoke entry");' % VALUES,
            "        }"]
    for i, (cls, cid, _) in enumerate(caller_list):
        out.append("        let mut callers%d: Vec<crate::bindings::host::host_callers::%s> = Vec::new();" % (i, cls))
    out += ["        for slot in 0..qrt_slot_count(rt) {",
            "            let id = qrt_slot_contract_id(rt, slot);",
            "            let mut claimed = false;"]
    for i, (cls, cid, _) in enumerate(caller_list):
        out += ["            if id == 0x%s_u64 {" % cid,
                "                claimed = true;",
                "                match crate::bindings::host::host_callers::%s::new(GuestContractHandle { index: slot }, host) {" % cls,
                "                    Some(c) => callers%d.push(c)," % i,
                '                    None => %s::fail("host", "%s", "new found no interface"),' % (VALUES, cls),
                "                }",
                "            }"]
    out += ["            if !claimed {",
            '                %s::fail("host", "runtime", &format!("registration {slot} has no host caller for its id"));' % VALUES,
            "            }",
            "        }",
            '        for how in ["native", "vm"] {',
            '            if how == "vm" {',
            "                qrt_use_vm(rt, 1);",
            "            }"]
    for i, (cls, cid, methods) in enumerate(caller_list):
        out += ["            for c in callers%d.iter_mut() {" % i]
        raw_checked = zero_refused(read(os.path.join(host, "types.rs")))
        out += ["    " + line for line in calls("c", cls, methods, "how", "calls", raw_checked)] or ["                let _ = c;"]
        out += ["            }"]
    out += ["            if let Some(g) = guest_calls {",
            "                let failed = g(host);",
            "                if failed != 0 {",
            '                    %s::fail(how, "quillmar_smoke_guest_calls", &format!("{failed} failure(s)"));' % VALUES,
            "                }",
            "            }",
            "        }",
            "        let registrations = qrt_slot_count(rt);"]
    out += ["        drop(callers%d);" % i for i in range(len(caller_list))]
    out += ["        if qrt_live_instances(rt) != 0 {",
            '            %s::fail("host", "runtime", "instances left after every caller was destroyed");' % VALUES,
            "        }",
            "        qrt_unload(rt);",
            "        if qrt_live_blocks(rt) != 0 {",
            '            %s::fail("host", "runtime", "overflow blocks never freed");' % VALUES,
            "        }",
            "        let logs = CStr::from_ptr(qrt_take_logs(rt)).to_string_lossy().into_owned();",
            "        if !logs.is_empty() {",
            '            %s::fail("host", "runtime", &format!("lines logged:\\n{logs}"));' % VALUES,
            "        }",
            "        let errors = qrt_finish(rt);",
            '        println!("smoke: {registrations} registrations, {calls} host-side calls, {} failures, {errors} runtime errors", %s::failures());' % VALUES,
            '        println!("calls: plugin={calls} host=0 peer=0");',
            "        std::process::exit(if %s::failures() == 0 && errors == 0 { 0 } else { 1 });" % VALUES,
            "    }",
            "}", ""]
    return "\n".join(out)


def main(argv):
    if len(argv) != 4 or argv[1] not in ("guest", "host"):
        sys.exit("usage: write_smoke.py guest|host DIR OUT.rs")
    text = guest_source(argv[2]) if argv[1] == "guest" else host_source(argv[2])
    with open(argv[3], "w", encoding="utf-8") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
