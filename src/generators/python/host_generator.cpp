// The host side of the Python bindings: the types module, the plug-in
// contract callers and, for an interface with host contracts, the abstract
// classes the host application implements and the factories that register
// such an implementation with the runtime.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "generators/python/python_generator.hpp"
#include "ir/naming.hpp"

namespace quill {

namespace {

std::string abstract_return(const IrFunction& f) {
    return f.ret ? python_host_annotation(*f.ret) : std::string("None");
}

// "def name(self, a: int) -> int" without the trailing colon.
std::string abstract_signature(const IrFunction& f, const std::vector<std::string>& names) {
    std::vector<std::string> items;
    for (std::size_t i = 0; i < f.params.size(); ++i) {
        items.push_back(fmt::format("{}: {}", names[i], python_host_annotation(f.params[i].ty)));
    }
    return fmt::format("    def {}(self{}{}) -> {}", f.name, f.params.empty() ? "" : ", ", fmt::join(items, ", "),
                       abstract_return(f));
}

// The record and enum names that the host contract functions use, in
// first-seen order.
std::vector<std::string> host_contract_named_types(const Ir& ir) {
    std::vector<std::string> used;
    for (const IrHostContract& c : ir.host_contracts) {
        for (const IrFunction& f : c.functions) {
            for (const IrParam& p : f.params) {
                if (p.ty.is_named()) push_unique_name(p.ty.name(), used);
            }
            if (f.ret && f.ret->is_named()) push_unique_name(f.ret->name(), used);
        }
    }
    return used;
}

// The dispatcher's locals carry no annotations: the branches of one
// function would declare the same names with different types.
void write_single_argument(std::string& out, const IrParam& p, const std::string& n, const std::vector<IrEnum>& enums) {
    if (p.ty.is(SpecialType::StringView)) {
        out += fmt::format("                {}_sv = ctypes.cast(args, ctypes.POINTER(StringView)).contents\n", n);
        out += fmt::format("                {0} = ctypes.string_at({0}_sv.ptr, {0}_sv.len).decode('utf-8')\n", n);
    } else if (p.ty.is(SpecialType::Buffer)) {
        out += fmt::format("                {}_buf = ctypes.cast(args, ctypes.POINTER(Buffer)).contents\n", n);
        out += fmt::format("                {0} = ctypes.string_at({0}_buf.ptr, {0}_buf.len)\n", n);
    } else if (const IrEnum* e = find_enum(p.ty, enums)) {
        out += fmt::format("                {}_raw = ctypes.cast(args, ctypes.POINTER({})).contents.value\n", n,
                           python_repr_ctypes(e->repr));
        out += fmt::format("                {0} = {1}({0}_raw)\n", n, e->name);
    } else if (p.ty.is_named()) {
        out += fmt::format("                {} = ctypes.cast(args, ctypes.POINTER({})).contents\n", n, p.ty.name());
    } else if (p.ty.is(SpecialType::Ptr)) {
        out += fmt::format("                {} = ctypes.cast(args, ctypes.POINTER(ctypes.c_void_p)).contents.value or 0\n", n);
    } else {
        out += fmt::format("                {} = ctypes.cast(args, ctypes.POINTER({})).contents.value\n", n,
                           python_ctypes_type(p.ty));
    }
}

void write_packed_arguments(std::string& out, std::string_view host_class, const IrFunction& f,
                            const std::vector<std::string>& names, const std::vector<IrEnum>& enums) {
    out += fmt::format("                packed = ctypes.cast(args, ctypes.POINTER({})).contents\n",
                       python_host_args_class_name(host_class, f.name));
    const std::vector<std::string> fields = python_param_field_names(f);
    for (std::size_t i = 0; i < f.params.size(); ++i) {
        const IrParam& p = f.params[i];
        const std::string& n = names[i];
        const std::string& m = fields[i];
        if (p.ty.is(SpecialType::StringView)) {
            out += fmt::format("                {0} = ctypes.string_at(packed.{1}.ptr, packed.{1}.len).decode('utf-8')\n", n, m);
        } else if (p.ty.is(SpecialType::Buffer)) {
            out += fmt::format("                {0} = ctypes.string_at(packed.{1}.ptr, packed.{1}.len)\n", n, m);
        } else if (const IrEnum* e = find_enum(p.ty, enums)) {
            out += fmt::format("                {} = {}(packed.{})\n", n, e->name, m);
        } else if (p.ty.is(SpecialType::Ptr)) {
            out += fmt::format("                {} = packed.{} or 0\n", n, m);
        } else {
            out += fmt::format("                {} = packed.{}\n", n, m);
        }
    }
}

// `retained_key` is the attribute under which a str or bytes result is kept
// for its function: an f-string of the dispatcher's fn_id, or the function's
// own key in a per-function body.
void write_call_and_result(std::string& out, const IrFunction& f, const std::vector<std::string>& names,
                           const std::vector<IrEnum>& enums, std::string_view retained_key) {
    const std::string args = fmt::format("{}", fmt::join(names, ", "));
    if (!f.ret) {
        out += fmt::format("                impl.{}({})\n", f.name, args);
        return;
    }
    out += fmt::format("                result = impl.{}({})\n", f.name, args);
    // Scalars come back from the implementation as Python values and are
    // copied out through their ctypes type. An enum member and a Ptr (an
    // int, as annotated) are scalars too: handing them to byref() as if they
    // were ctypes objects would fail every call.
    std::string scalar;
    if (f.ret->is_primitive()) scalar = fmt::format("{}(result)", python_primitive_ctypes(f.ret->primitive()));
    else if (f.ret->is(SpecialType::Ptr)) scalar = "ctypes.c_void_p(result)";
    else if (const IrEnum* e = find_enum(*f.ret, enums)) scalar = fmt::format("{}(int(result))", python_repr_ctypes(e->repr));
    else if (f.ret->is(SpecialType::StringView) || f.ret->is(SpecialType::Buffer)) {
        // A str or bytes result is handed over as a view of bytes that stay
        // alive until the next call of the same function on the same thread,
        // as on every host side.
        const bool text = f.ret->is(SpecialType::StringView);
        out += fmt::format("                result_bytes = {}\n", text ? "result.encode('utf-8')" : "bytes(result)");
        out += fmt::format("                setattr(retained, {}, result_bytes)\n", retained_key);
        // A Buffer carries its capacity too, the length of the bytes kept.
        scalar = text ? "StringView(ptr=ctypes.cast(ctypes.c_char_p(result_bytes), ctypes.c_void_p), len=len(result_bytes))"
                      : "Buffer(ptr=ctypes.cast(ctypes.c_char_p(result_bytes), ctypes.c_void_p), len=len(result_bytes), "
                        "cap=len(result_bytes))";
    }
    if (!scalar.empty()) {
        out += fmt::format("                result_c = {}\n", scalar);
        out += "                ctypes.memmove(out, ctypes.byref(result_c), ctypes.sizeof(result_c))\n";
    } else {
        out += "                ctypes.memmove(out, ctypes.byref(result), ctypes.sizeof(result))\n";
    }
}

bool returns_view(const IrHostContract& c) {
    for (const IrFunction& f : c.functions) {
        if (f.ret && (f.ret->is(SpecialType::StringView) || f.ret->is(SpecialType::Buffer))) return true;
    }
    return false;
}

// The lines that unpack the arguments of a host contract's function `k`,
// call the implementation and copy its result out, indented for a branch of
// the dispatcher.
std::string dispatch_body(const IrHostContract& c, std::size_t k, const std::set<std::string>& reserved,
                          const std::vector<IrEnum>& enums, std::string_view retained_key) {
    const IrFunction& f = c.functions[k];
    std::string body;
    const std::vector<std::string> names = python_param_names(f, reserved);
    if (f.params.size() == 1) write_single_argument(body, f.params.front(), names.front(), enums);
    else if (f.params.size() >= 2) write_packed_arguments(body, host_type_name(c.name), f, names, enums);
    write_call_and_result(body, f, names, enums, retained_key);
    return body;
}

// A type checker follows every path of one function at once and gives up on
// a function with too many (pyright: "Code is too complex to analyze"):
// inside the dispatcher's try, each call, assignment and condition is also a
// path to its except clause. What a branch costs is bounded from its text:
// one for each line and each call, four for each `or` (two conditions and
// the join), four for the branch's own test and return. Pyright's limit,
// measured against that bound, stays above the budget; below it the
// dispatcher holds every body, as usual.
constexpr std::size_t dispatch_budget = 640;

std::size_t dispatch_cost(const std::vector<std::string>& branches) {
    std::size_t cost = 0;
    for (const std::string& b : branches) {
        cost += 4;
        for (std::size_t at = 0; at < b.size(); ++at) {
            if (b[at] == '\n' || b[at] == '(') cost += 1;
            else if (b.compare(at, 4, " or ") == 0) cost += 4;
        }
    }
    return cost;
}

// A contract whose dispatcher would cost more: every function's body becomes
// a function of its own, and the dispatcher calls it through a table.
void write_split_dispatch(std::string& out, const IrHostContract& c, const std::set<std::string>& reserved,
                          const std::vector<IrEnum>& enums) {
    out += "    # One function per contract function, called through a table: a single\n"
           "    # dispatcher holding every body would be too large for a type checker.\n";
    for (std::size_t k = 0; k < c.functions.size(); ++k) {
        const std::string body = dispatch_body(c, k, reserved, enums, fmt::format("\"fn{}\"", k));
        out += fmt::format("    def _quillmar_call_{}(args: int, out: int) -> None:\n", k);
        // The bodies are written for the dispatcher's branches, 8 blanks deeper.
        for (std::size_t at = 0; at < body.size();) {
            const std::size_t end = body.find('\n', at);
            out.append(body, at + 8, end + 1 - (at + 8));
            at = end + 1;
        }
        out += "\n";
    }
    out += "    _quillmar_calls = (\n";
    for (std::size_t k = 0; k < c.functions.size(); ++k) out += fmt::format("        _quillmar_call_{},\n", k);
    out += "    )\n\n";
    out += "    @_HOST_DISPATCH_CALLBACK_CTYPE\n"
           "    def _dispatch(fn_id: int, args: int, out: int) -> int:\n"
           "        try:\n"
           "            if fn_id < len(_quillmar_calls):\n"
           "                _quillmar_calls[fn_id](args, out)\n"
           "                return AbiErrorCode.Ok\n"
           "            return AbiErrorCode.FunctionNotAvailable\n"
           "        except Exception:\n"
           "            return AbiErrorCode.Panic\n\n";
}

void write_factory(std::string& out, const IrHostContract& c, const std::set<std::string>& reserved,
                   const std::vector<IrEnum>& enums) {
    const std::string h = host_type_name(c.name);
    out += fmt::format("# Create a host contract interface for `{}` (VM dispatch via the python\n", c.name);
    out += "# loader's native trampoline). Native dispatch is impossible under ctypes,\n"
           "# whose callbacks cannot return records by value.\n"
           "#\n"
           "# Args:\n";
    out += fmt::format("#   impl: an instance of a class that inherits {}.\n", h);
    out += "#   python_bridge_lib: the ctypes.CDLL handle of the Python loader library\n"
           "#     (quillmar_loaders_python.bridge_lib()).\n"
           "#\n"
           "# Memory:\n"
           "#   The returned interface anchors the dispatcher and the bridge on its\n"
           "#   _keepalive attribute and must stay alive for the lifetime of the program.\n";
    out += fmt::format("def {}(impl: {}, python_bridge_lib: ctypes.CDLL) -> HostContractInterface:\n",
                       python_interface_factory_name(c.name), h);
    if (returns_view(c)) {
        out += "    # The bytes of a string or byte result, per function and per thread: a\n"
               "    # view stays valid until the next call of that function on that thread.\n"
               "    retained = _threading.local()\n\n";
    }
    std::vector<std::string> branches;
    for (std::size_t k = 0; k < c.functions.size(); ++k) {
        branches.push_back(dispatch_body(c, k, reserved, enums, "f\"fn{fn_id}\""));
    }
    if (dispatch_cost(branches) <= dispatch_budget) {
        out += "    @_HOST_DISPATCH_CALLBACK_CTYPE\n"
               "    def _dispatch(fn_id: int, args: int, out: int) -> int:\n"
               "        try:\n";
        for (std::size_t k = 0; k < branches.size(); ++k) {
            out += fmt::format("            if fn_id == {}:\n", k);
            out += branches[k];
            out += "                return AbiErrorCode.Ok\n";
        }
        out += "            return AbiErrorCode.FunctionNotAvailable\n"
               "        except Exception:\n"
               "            return AbiErrorCode.Panic\n\n";
    } else {
        write_split_dispatch(out, c, reserved, enums);
    }
    out += "    bridge = _QuillmarPythonHostDispatchBridge(callback=_dispatch)\n\n"
           "    interface = HostContractInterface()\n";
    out += fmt::format("    interface.contract_id = 0x{:016x}\n", c.id);
    out += fmt::format("    interface.contract_version = Version(major={}, minor={}, patch=0)\n", c.version.major,
                       c.version.minor);
    out += fmt::format("    interface.singleton = {}\n", c.singleton ? "True" : "False");
    out += R"(    interface.dispatch_type = DispatchType.VirtualMachine
    interface.runtime = 0  # Set by runtime during registration
    # The loader's create_instance stub hands out user_data as the instance;
    # pointing it at the bridge keeps that token non-null, since guest callers
    # treat a null instance as an unavailable contract.
    interface.user_data = ctypes.addressof(bridge)
    # ctypes cannot create callbacks that return records by value, so the
    # instance stubs and the VM trampoline are native functions of the loader
    # library.
    interface.create_instance = ctypes.cast(python_bridge_lib.quillmar_python_host_create_instance, type(interface.create_instance))
    interface.destroy_instance = ctypes.cast(python_bridge_lib.quillmar_python_host_destroy_instance, type(interface.destroy_instance))
    interface.dispatch.vm.call = ctypes.cast(python_bridge_lib.quillmar_python_host_vm_dispatch, type(interface.dispatch.vm.call))
    interface.dispatch.vm.loader_data.data = ctypes.addressof(bridge)
    # The bridge, the dispatcher and the implementation live as long as the
    # interface record, so the loader can call back for as long as it exists.
    interface._keepalive = (bridge, _dispatch, impl)

    return interface

)";
}

void write_named_type_import(std::string& out, const Ir& ir) {
    const std::vector<std::string> used = host_contract_named_types(ir);
    if (!used.empty()) out += fmt::format("from host.types import {}\n\n", fmt::join(used, ", "));
}

}  // namespace

std::string write_python_host_contracts(const Ir& ir) {
    std::string out(python_api_header);
    out += "from __future__ import annotations\n"
           "from abc import ABC, abstractmethod\n\n";
    write_named_type_import(out, ir);
    const std::set<std::string> reserved = python_reserved_locals(ir);
    for (const IrHostContract& c : ir.host_contracts) {
        out += fmt::format("# Host contract `{}` (id=0x{:016x})\n", c.name, c.id);
        out += fmt::format("class {}(ABC):\n", host_type_name(c.name));
        for (const IrFunction& f : c.functions) {
            out += fmt::format("    @abstractmethod\n{}:\n        pass\n\n",
                               abstract_signature(f, python_param_names(f, reserved)));
        }
        // A class statement needs a body.
        if (c.functions.empty()) out += "    pass\n";
        out += "\n";
    }
    out += "# Contract ID constants\n";
    for (const IrHostContract& c : ir.host_contracts) {
        out += fmt::format("{}: int = 0x{:016x}\n", python_host_contract_id_const(c.name), c.id);
    }
    return out;
}

std::string write_python_host_contracts_stub(const Ir& ir) {
    std::string out(python_api_header);
    out += "from __future__ import annotations\n"
           "from abc import ABC, abstractmethod\n\n";
    write_named_type_import(out, ir);
    const std::set<std::string> reserved = python_reserved_locals(ir);
    for (const IrHostContract& c : ir.host_contracts) {
        out += fmt::format("class {}(ABC):\n", host_type_name(c.name));
        for (const IrFunction& f : c.functions) {
            out += fmt::format("    @abstractmethod\n{}: ...\n", abstract_signature(f, python_param_names(f, reserved)));
        }
        if (c.functions.empty()) out += "    ...\n";
        out += "\n";
    }
    for (const IrHostContract& c : ir.host_contracts) out += fmt::format("{}: int\n", python_host_contract_id_const(c.name));
    return out;
}

std::string write_python_interface_factories(const Ir& ir) {
    std::string out(python_api_header);
    out += R"(from __future__ import annotations
import ctypes
)";
    bool any_view = false;
    for (const IrHostContract& c : ir.host_contracts) any_view = any_view || returns_view(c);
    if (any_view) out += "import threading as _threading\n";
    out += R"(from quillmar_abi import (
    AbiErrorCode,
    Buffer,
    DispatchType,
    HostContractInterface,
    StringView,
    Version,
)
)";
    std::vector<std::string> classes;
    for (const IrHostContract& c : ir.host_contracts) classes.push_back(host_type_name_step(c));
    out += fmt::format("from host.contracts import {}\n", fmt::join(classes, ", "));
    const std::vector<std::string> used = host_contract_named_types(ir);
    if (!used.empty()) out += fmt::format("from host.types import {}\n", fmt::join(used, ", "));
    out += R"(
# ctypes callbacks cannot return records by value, so host contracts are
# registered with VM dispatch: the runtime routes every call through the
# native trampoline that the Python loader library exports
# (quillmar_python_host_vm_dispatch), and the per-contract marshalling lives
# in a scalar-only ctypes dispatcher.
_HOST_DISPATCH_CALLBACK_CTYPE = ctypes.CFUNCTYPE(
    ctypes.c_uint32, ctypes.c_uint32, ctypes.c_void_p, ctypes.c_void_p
)


class _QuillmarPythonHostDispatchBridge(ctypes.Structure):
    """Mirrors the loader library's record QuillmarPythonHostDispatchBridge."""
    _fields_ = [("callback", _HOST_DISPATCH_CALLBACK_CTYPE)]


)";
    for (const IrHostContract& c : ir.host_contracts) {
        const std::string h = host_type_name(c.name);
        for (const IrFunction& f : c.functions) {
            if (f.params.size() < 2) continue;
            out += fmt::format("class {}(ctypes.Structure):\n", python_host_args_class_name(h, f.name));
            out += "    _fields_ = [\n";
            const std::vector<std::string> fields = python_param_field_names(f);
            for (std::size_t i = 0; i < f.params.size(); ++i) {
                out += fmt::format("        (\"{}\", {}),\n", fields[i], python_field_ctypes(f.params[i].ty, ir.enums));
            }
            out += "    ]\n\n\n";
        }
    }
    const std::set<std::string> reserved = python_reserved_locals(ir);
    for (const IrHostContract& c : ir.host_contracts) write_factory(out, c, reserved, ir.enums);
    return out;
}

GenerateResult python_generate_host(const Ir& schema, std::vector<GeneratedFile>& out) {
    const Ir ir = python_escape_type_names(schema);
    std::vector<GeneratedFile> files;
    files.push_back({"host/types.py", write_python_types_module(ir, PythonSide::Host), false});
    files.push_back({"host/types.pyi", write_python_types_stub(ir, PythonSide::Host), false});
    files.push_back({"host/callers.py", write_python_host_callers(ir), false});
    files.push_back({"host/callers.pyi", write_python_host_callers_stub(ir), false});
    if (!ir.host_contracts.empty()) {
        files.push_back({"host/contracts.py", write_python_host_contracts(ir), false});
        files.push_back({"host/contracts.pyi", write_python_host_contracts_stub(ir), false});
        files.push_back({"host/interface_factories.py", write_python_interface_factories(ir), false});
    }
    for (GeneratedFile& f : files) out.push_back(std::move(f));
    return {};
}

}  // namespace quill
