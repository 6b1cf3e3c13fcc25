#!/usr/bin/env python3
"""Writes the two sources of the smoke round trip for one schema from its
generated C++ headers:

    write_smoke.py HOST_DIR GUEST_DIR OUT_DIR

HOST_DIR holds the generated host headers (host_callers.hpp, and with host
contracts host_contracts.hpp and interface_factories.hpp), GUEST_DIR the
generated guest headers (contracts.hpp, interfaces.hpp, and with host
contracts or peers host_contracts.hpp and peer_callers.hpp). C++ cannot list
the members of a class, so the classes, functions and factories are read from
the headers, whose layout is fixed; every name is taken as the generator
wrote it, escapes included.

OUT_DIR/guest_smoke.cpp implements every plug-in contract (each function
checks its arguments and returns quillmar_smoke::make of its result type),
defines every factory that the interface units declare, and exports
quillmar_smoke_guest_calls, which calls every function of every host contract
through the plug-in's host-contract callers and of every resolvable peer
through the peer callers.

OUT_DIR/host_smoke.cpp implements every host contract, adds it to the fake
runtime (tests/compile/cpp/smoke/fake_runtime.hpp), loads the plug-in library
named on its command line, creates a caller for every registered plug-in
contract and calls every function, natively and then through the fake
virtual machine, together with the plug-in's own calls each time.
"""

import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "abi"))
from schema_types import read_lines, split_params  # noqa: E402

SIGNATURE = re.compile(r"^    (.*) ([^\s(]+)\((.*)\)( noexcept)? \{$")
VIRTUAL = re.compile(r"^    virtual (.*) ([^\s(]+)\((.*)\) = 0;$")
CLASS = re.compile(r"^class (\S+) \{$")
ID = re.compile(r"\(id=0x([0-9a-f]{16})\)$")


# What the guest headers put in front of each function and variable (hidden
# visibility, so that a plug-in library keeps its glue to itself); the
# signatures are read without it.
HIDDEN = '[[gnu::visibility("hidden")]] '


def read(path):
    return [line.replace(HIDDEN, "", 1) for line in read_lines(path)]


def param_type(param):
    """The type of one parameter "TYPE NAME": the name is the last word."""
    return param.rsplit(" ", 1)[0]


def abstract_classes(lines):
    """[(class, [(return type, name, [parameter types])])] of the pure
    virtual classes of a contracts header."""
    classes = []
    for line in lines:
        m = CLASS.match(line)
        if m:
            classes.append((m.group(1), []))
            continue
        m = VIRTUAL.match(line)
        if m and classes:
            classes[-1][1].append((m.group(1), m.group(2), [param_type(p) for p in split_params(m.group(3))]))
    return classes


def caller_classes(lines, doc):
    """[(class, contract id, [(function id, return type, name, parameter count)])]
    of a callers header: a class follows a documentation line holding (id=0x...)
    and `doc` begins its comment, a method follows a line matching `doc`."""
    classes, contract_id, pending = [], None, None
    for i, line in enumerate(lines):
        m = ID.search(line)
        if line.startswith("/// ") and m:
            contract_id = m.group(1)
            continue
        m = CLASS.match(line)
        if m and contract_id is not None:
            classes.append((m.group(1), contract_id, []))
            contract_id = None
            continue
        m = re.match(r"^    /// " + doc + r".*\(function_id=(\d+)\)", line)
        if m:
            pending = int(m.group(1))
            continue
        if pending is not None and not line.startswith("    ///"):
            m = SIGNATURE.match(line)
            if not m or not classes:
                sys.exit("write_smoke.py: cannot read the method after line %d: %s" % (i, line))
            classes[-1][2].append((pending, m.group(1), m.group(2), split_params(m.group(3))))
            pending = None
    return classes


def enum_values(directory):
    """The smoke_enum overloads of the enums in DIRECTORY/types.hpp, found by
    argument-dependent lookup from quillmar_smoke::make: a plain enum's first
    variant, a bit set's value k + 1, 0 for an enum without variants."""
    lines = read(os.path.join(directory, "types.hpp"))
    out = []
    for i, line in enumerate(lines):
        m = re.match(r"^enum class (\S+) : \S+ \{$", line)
        if not m:
            continue
        name = m.group(1)
        first = re.match(r"^    (\S+) = ", lines[i + 1])
        bits = any(l.startswith("inline %s operator|(" % name) for l in lines[i:i + 200])
        value = ("static_cast<%s>(k + 1)" % name if bits else
                 "%s::%s" % (name, first.group(1)) if first else "static_cast<%s>(0)" % name)
        out.append("inline %s smoke_enum(%s*, [[maybe_unused]] int k) { return %s; }" % (name, name, value))
        variants = []
        for v in lines[i + 1:]:
            if v.startswith("};"):
                break
            vm = re.match(r"^    (\S+) = ", v)
            if vm:
                variants.append(vm.group(1))
        if variants and not bits:
            zero = " && ".join("%s::%s != static_cast<%s>(0)" % (name, v, name) for v in variants)
            out.append("constexpr bool smoke_zero_refused(%s*) { return %s; }" % (name, zero))
    out += record_fills(lines)
    if not out:
        return []
    return ["namespace quillmar_generated {"] + out + ["}  // namespace quillmar_generated", ""]


def record_fills(lines):
    """The smoke_fill overloads of the records of a types.hpp: each field
    goes through quillmar_smoke::fill, which sets enums and fills records.
    All are declared before any is defined, since records hold records."""
    records = []
    for i, line in enumerate(lines):
        # A schema's record is documented so; the header's own structs (the
        # finding of a value check) are not.
        m = re.match(r"^struct (\S+) \{$", line)
        if not m or i == 0 or not lines[i - 1].startswith("/// User-defined type "):
            continue
        fields = []
        for field in lines[i + 1:]:
            if field.startswith("};"):
                break
            f = re.match(r"^    .* (\S+);$", field)
            if f:
                fields.append(f.group(1))
        records.append((m.group(1), fields))
    out = ["inline void smoke_fill(%s& v);" % name for name, _ in records]
    for name, fields in records:
        if fields:
            refused = " || ".join("quillmar_smoke::zero_refused<decltype(%s::%s)>()" % (name, f) for f in fields)
            out.append("constexpr bool smoke_zero_refused(%s*) { return %s; }" % (name, refused))
    for name, fields in records:
        body = " ".join("quillmar_smoke::fill(v.%s);" % f for f in fields) or "(void)v;"
        out.append("inline void smoke_fill(%s& v) { %s }" % (name, body))
    return out


def implementation(name, base, functions, raw=False):
    """A class implementing `base`: function k checks its arguments and
    returns quillmar_smoke::make of its result type and k (make_raw with
    `raw`)."""
    out = ["class %s final : public %s {" % (name, base), "public:"]
    for index, (ret, fname, types) in enumerate(functions):
        params = ", ".join("%s p%d" % (t, k) for k, t in enumerate(types))
        body = ["quillmar_smoke::expect(p%d, %d);" % (k, k) for k in range(len(types))]
        if ret != "void":
            body.append("return quillmar_smoke::%s<%s>(%d);" % ("make_raw" if raw else "make", ret, index))
        out.append("    %s %s(%s) override { %s }" % (ret, fname, params, " ".join(body)))
    out += ["};", ""]
    return out


def calls(obj, cls, methods, how, indent, catch):
    """One statement per method: the call with default arguments, its result
    checked. With `catch`, a thrown AbiException counts as a failure."""
    out = []
    for index, ret, name, types in methods:
        what = '"%s.%s"' % (cls, name)
        call = "%s%s(%s)" % (obj, name, ", ".join("quillmar_smoke::Any{%d}" % k for k in range(len(types))))
        stmt = ("%s; t.done(%s, %s);" % (call, how, what) if ret == "void"
                else "t.result(%s, %s, %s, %d);" % (how, what, call, index))
        if catch:
            # With raw arguments (smoke.hpp, raw_args), a call that passes an
            # enum value no variant declares must be refused.
            refused = "quillmar_smoke::args_refused(&quillmar_generated::%s::%s)" % (cls, name)
            stmt = ("if (quillmar_smoke::raw_args() && (%s)) { try { %s t.fail(%s, %s, \"an enum value that no variant declares was taken\"); } "
                    "catch (const quillmar::AbiException& e) { t.refused(%s, %s, e.what()); } } else "
                    "try { %s } catch (const quillmar::AbiException& e) { t.fail(%s, %s, e.what()); }"
                    % (refused, call + ";", how, what, how, what, stmt, how, what))
        out.append(indent + stmt)
    return out


def guest_source(guest):
    contracts = abstract_classes(read(os.path.join(guest, "contracts.hpp")))
    factories = []
    for line in read(os.path.join(guest, "interfaces.hpp")):
        m = re.match(r"^(\S+)\* (quillmar_create_.+)\(const HostApi\* host\);$", line)
        if m and m.group(0) not in [f[2] for f in factories]:
            factories.append((m.group(1), m.group(2), m.group(0)))
    host_contracts = caller_classes(read(os.path.join(guest, "host_contracts.hpp")), "Call host contract function")
    peers = caller_classes(read(os.path.join(guest, "peer_callers.hpp")), "Call peer function")

    out = ["// Written by tests/compile/cpp/smoke/write_smoke.py for one schema.",
           '#include "smoke.hpp"', ""] + enum_values(guest) + ["namespace quillmar_plugin::smoke_impl {", ""]
    impl_of = {}
    for i, (cls, functions) in enumerate(contracts):
        impl_of[cls] = "Impl%d" % i
        out += implementation("Impl%d" % i, "quillmar_plugin::" + cls, functions, raw=True)
    out += ["}  // namespace quillmar_plugin::smoke_impl", ""]
    for cls, fn, _ in factories:
        out.append("quillmar_plugin::%s* quillmar_plugin::%s(const HostApi*) { return new quillmar_plugin::smoke_impl::%s(); }"
                   % (cls, fn, impl_of[cls]))
    out += ["",
            "// Every function of every host contract and of every peer that resolves,",
            "// through the plug-in's callers; the number of failures.",
            'extern "C" __attribute__((visibility("default"))) int quillmar_smoke_guest_calls(const HostApi* host) {',
            "    quillmar_smoke::Tally t;",
            '    const char* how = "guest";',
            "    (void)how;",
            "    (void)host;"]
    out.append("    t.kind = quillmar_smoke::Kind::Host;")
    for cls, cid, methods in host_contracts:
        out += ["    if (auto c = quillmar_plugin::%s::from_host(host)) {" % cls]
        out += calls("c->", cls, methods, "how", "        ", False)
        out += ["    } else {", '        t.fail(how, "%s", "from_host found no host contract");' % cls, "    }"]
    out.append("    t.kind = quillmar_smoke::Kind::Peer;")
    for cls, cid, methods in peers:
        out += ["    if (auto p = quillmar_plugin::%s::resolve(host)) {" % cls]
        out += calls("p->", cls, methods, "how", "        ", False)
        out += ["    } else if (host->resolve_guest_contract(host, host->find_guest_contract(host, 0x%sULL, 0)) != nullptr) {" % cid,
                '        t.fail(how, "%s", "resolve found no peer although the contract is registered");' % cls,
                "    }"]
    out += ['    std::printf("smoke: guest side: %d calls, %d failed\\n", t.calls, t.failures);',
            "    t.report();",
            "    std::fflush(stdout);",
            "    return t.failures;", "}", ""]
    return "\n".join(out)


def host_source(host):
    callers = caller_classes(read(os.path.join(host, "host_callers.hpp")), "Call `")
    contracts = abstract_classes(read(os.path.join(host, "host_contracts.hpp")))
    natives, vms = [], []
    for line in read(os.path.join(host, "interface_factories.hpp")):
        m = re.match(r"^const HostContractInterface\* (\S+)\(std::unique_ptr<T> impl\) noexcept \{$", line)
        if m:
            natives.append(m.group(1))
        m = re.match(r"^(?:inline )?const HostContractInterface\* (\S+)\($", line)
        if m:
            vms.append(m.group(1))
    if not (len(natives) == len(vms) == len(contracts)):
        sys.exit("write_smoke.py: %d host contract classes, %d native and %d VM factories"
                 % (len(contracts), len(natives), len(vms)))

    includes = [h for h in ("types.hpp", "host_callers.hpp", "host_contracts.hpp", "interface_factories.hpp")
                if os.path.exists(os.path.join(host, h))]
    out = ["// Written by tests/compile/cpp/smoke/write_smoke.py for one schema.",
           "//   host_smoke PATH/TO/libguest.so"]
    out += ['#include "%s"' % h for h in includes]
    out += ['#include "quillmar/error.hpp"', '#include "fake_runtime.hpp"', "", "#include <memory>", "#include <vector>", ""]
    out += enum_values(host)
    if contracts:
        out += ["namespace quillmar_host::smoke_impl {", ""]
        for i, (cls, functions) in enumerate(contracts):
            out += implementation("Impl%d" % i, "quillmar_host::" + cls, functions)
        out += ["}  // namespace quillmar_host::smoke_impl", ""]
    out += ["int main(int argc, char** argv) {",
            "    if (argc != 2) return 2;",
            "    FakeRuntime rt;",
            "    quillmar_smoke::Tally t;"]
    for i, (cls, _) in enumerate(contracts):
        out.append("    rt.add_host_contract(quillmar_host::%s(std::unique_ptr<quillmar_host::%s>(new quillmar_host::smoke_impl::Impl%d())), &quillmar_host::%s);"
                   % (natives[i], cls, i, vms[i]))
    out.append("    rt.load(argv[1]);")
    for i, (cls, cid, methods) in enumerate(callers):
        infos = ", ".join("quillmar_smoke::result_info<%s>()" % ret for _, ret, _, _ in sorted(methods))
        out += ["    rt.results[0x%sULL] = {%s};" % (cid, infos),
                "    std::vector<quillmar_generated::%s> callers%d;" % (cls, i),
                "    for (GuestContractHandle handle : rt.handles(0x%sULL)) {" % cid,
                "        auto c = quillmar_generated::%s::create(handle, &rt.api);" % cls,
                "        if (!c) {",
                '            t.fail("host", "%s", "create found no interface");' % cls,
                "            continue;",
                "        }",
                "        const GuestContractInterface* iface = rt.api.resolve_guest_contract(&rt.api, handle);",
                # A plug-in behind a VM loader (Lua, Python) has no function
                # table to count.
                "        if (iface->dispatch_type == DispatchType::Native && iface->dispatch.native.function_count != %dU) {" % len(methods),
                '            t.fail("host", "%s", "the plug-in registered another number of functions");' % cls,
                "        }",
                "        callers%d.push_back(std::move(*c));" % i,
                "    }"]
    out += ["    rt.check_claimed();",
            "    for (const char* how : {\"native\", \"vm\"}) {",
            '        if (std::string_view(how) == "vm") rt.switch_to_vm();']
    for i, (cls, cid, methods) in enumerate(callers):
        out += ["        for (auto& c : callers%d) {" % i]
        out += calls("c.", cls, methods, "how", "            ", True) or ["            (void)c;"]
        out += ["        }"]
    out += ["        if (rt.guest_calls != nullptr) t.failures += rt.guest_calls(&rt.api);",
            "    }"]
    out += ["    callers%d.clear();" % i for i in range(len(callers))]
    out += ['    if (rt.live_instances() != 0) rt.error("instances left after every caller was destroyed");',
            "    const size_t registrations = rt.registration_count();",
            "    rt.unload();",
            '    std::printf("smoke: %zu registrations, %d host-side calls, %d failures, %zu runtime errors\\n",',
            "                registrations, t.calls, t.failures, rt.errors.size());",
            "    t.report();",
            "    return t.failures == 0 && rt.errors.empty() ? 0 : 1;",
            "}", ""]
    return "\n".join(out)


def main(argv):
    if len(argv) != 4:
        sys.exit("usage: write_smoke.py HOST_DIR GUEST_DIR OUT_DIR")
    host, guest, out = argv[1:]
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "guest_smoke.cpp"), "w", encoding="utf-8") as f:
        f.write(guest_source(guest))
    with open(os.path.join(out, "host_smoke.cpp"), "w", encoding="utf-8") as f:
        f.write(host_source(host))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
